/*
 * Draws one symbol from the symbol font as a button in its ink's colour, with a focus ring when
 * showsFocus() asks for it.
 */
#include "SymbolButton.hpp"

#include "FocusRing.hpp"
#include "Inks.hpp"
#include "Panel.hpp"
#include "Theme.hpp"

#include <QPainter>

namespace fb {

SymbolButton::SymbolButton(std::string symbol, double size, Ink ink, QWidget* parent)
    : QAbstractButton(parent), symbol_(std::move(symbol)), size_(size), ink_(ink) {
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::ArrowCursor);
}

void SymbolButton::setSymbol(std::string symbol) {
    if (symbol == symbol_) return;
    symbol_ = std::move(symbol);
    update();
}

void SymbolButton::setFrame(int side) {
    frame_ = side;
    updateGeometry();
}

QSize SymbolButton::sizeHint() const {
    // A set frame wins over the glyph. Without one, size 10 gives a side of at least 14 + 4 = 18,
    // more if the font is taller than 14.
    if (frame_ > 0) return {frame_, frame_};
    QFontMetrics metrics(Theme::shared().symbolFont(size_));
    const int side = std::max(metrics.height(), int(size_ * 1.4)) + 4;
    return {side, side};
}

void SymbolButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    auto color = inkColor(ink_);
    // Disabled wins over pressed, and scales the ink's own alpha instead of replacing it.
    if (!isEnabled())
        color.setAlphaF(color.alphaF() * 0.4);
    else if (isDown())
        color = color.darker(130);
    painter.setPen(color);
    painter.setFont(Theme::shared().symbolFont(size_));
    painter.drawText(rect(), Qt::AlignCenter, symbolText(symbol_));
    if (showsFocus(*this)) drawFocusRing(painter, roundedInside(rect(), 6));
}

} // namespace fb
