/*
 * Paints a line edit's rounded box by hand beneath the text that Qt draws, and tells an optional
 * callback of focus changes. Each focus event goes to Qt first, then to the callback, and last
 * asks for a repaint, which picks the border colour from hasFocus.
 */
#include "DigitField.hpp"

#include "Theme.hpp"

#include <QPainter>

namespace fb {

DigitField::DigitField(QWidget* parent) : QLineEdit(parent) {
    setFrame(false);
    setFixedSize(132, 36);
    setTextMargins(12, 0, 12, 0);
    setFont(Theme::shared().font(TextSize::pageTitle, QFont::DemiBold, true));
    setAttribute(Qt::WA_MacShowFocusRect, false);
    // The rounded background is painted here; the line edit's own stays clear.
    setStyleSheet("background: transparent;");
}

void DigitField::paintEvent(QPaintEvent* event) {
    {
        // The inner block ends this painter before the base class opens its own, as a widget takes
        // one active painter at a time.
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        auto& theme = Theme::shared();
        // A pen is centred on its path: half a pixel in, the one-pixel border fills the outermost
        // pixels instead of being cut in half.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(QPen(theme.color(hasFocus() ? Palette::warn : Palette::line), 1));
        painter.setBrush(theme.color(Palette::code));
        painter.drawRoundedRect(box, 8, 8);
    }
    QLineEdit::paintEvent(event);
}

void DigitField::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    if (focusChanged) focusChanged(true);
    update();
}

void DigitField::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    if (focusChanged) focusChanged(false);
    update();
}

} // namespace fb
