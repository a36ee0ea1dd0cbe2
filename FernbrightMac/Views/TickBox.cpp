/*
 * Draws the check box itself from the widget's palette, in a fixed 14-pixel square with no label
 * text beside it. State, toggling and keyboard handling stay with QCheckBox.
 */
#include "TickBox.hpp"

#include <QPainter>
#include <QPainterPath>

namespace fb {

namespace {

constexpr int side = 14;

} // namespace

QSize TickBox::sizeHint() const {
    return {side, side};
}

// The whole widget takes the click, not just the area the style would reserve for its own box.
bool TickBox::hitButton(const QPoint& point) const {
    return rect().contains(point);
}

void TickBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) painter.setOpacity(0.4);
    // Centred vertically, then inset by half a pixel so the 1-pixel border falls on whole pixels:
    // at height 20 the box runs from 3.5 to 16.5.
    const QRectF box = QRectF(0, (height() - side) / 2.0, side, side).adjusted(0.5, 0.5, -0.5, -0.5);
    const auto& colours = palette();
    const bool on = isChecked();
    painter.setPen(QPen(colours.color(on ? QPalette::Highlight : QPalette::Dark), 1));
    painter.setBrush(colours.color(on ? QPalette::Highlight : QPalette::Base));
    painter.drawRoundedRect(box, 3, 3);
    if (hasFocus()) {
        // The focus ring lies half a pixel outside the border, with its radius grown to match.
        painter.setPen(QPen(colours.color(QPalette::Highlight), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(box.adjusted(-0.5, -0.5, 0.5, 0.5), 3.5, 3.5);
    }
    if (!on) return;
    QPainterPath tick;
    tick.moveTo(box.left() + side * 0.24, box.top() + side * 0.52);
    tick.lineTo(box.left() + side * 0.42, box.top() + side * 0.70);
    tick.lineTo(box.left() + side * 0.76, box.top() + side * 0.32);
    painter.setPen(
        QPen(colours.color(QPalette::HighlightedText), 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(tick);
}

} // namespace fb
