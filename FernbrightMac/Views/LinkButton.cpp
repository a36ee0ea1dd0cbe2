/*
 * Draws a title as a link in one line of text, sized from the font's metrics and cut to the width
 * the layout gives it.
 */
#include "LinkButton.hpp"

#include "Theme.hpp"

#include <QPainter>

#include <algorithm>

namespace fb {

LinkButton::LinkButton(const QString& title, int points, QWidget* parent) : QAbstractButton(parent) {
    setText(title);
    setFont(Theme::shared().font(points));
    setCursor(Qt::PointingHandCursor);
    // Repaints on entering and leaving, for the underline.
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void LinkButton::setElideMode(Qt::TextElideMode mode) {
    elide_ = mode;
    // A repaint is enough, as neither size hint depends on where the title is cut.
    update();
}

QSize LinkButton::sizeHint() const {
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text()) + 2, metrics.height() + 2};
}

QSize LinkButton::minimumSizeHint() const {
    // A title with a hint of 200 may shrink to 40 and is then cut; one with a hint of 25 keeps its
    // 25.
    return {std::min(40, sizeHint().width()), sizeHint().height()};
}

void LinkButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    auto ink = isEnabled() ? Theme::shared().color(Palette::accent) : Theme::shared().secondaryText();
    if (isDown()) ink.setAlphaF(0.7);
    painter.setPen(ink);
    // The underline goes on a copy, because setFont() during painting would trigger another
    // update.
    auto font = this->font();
    font.setUnderline(isEnabled() && (underMouse() || hasFocus()));
    painter.setFont(font);
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     QFontMetrics(font).elidedText(text(), elide_, width()));
}

} // namespace fb
