/*
 * Draws rounded panels; the antialiasing, pen and brush that paintPanel sets stay on the caller's
 * painter.
 */
#include "Panel.hpp"

#include <QPainter>

namespace fb {

QPainterPath roundedInside(const QRect& rect, double radius) {
    QPainterPath shape;
    // A rect 100 wide at 0 gets edges at 0.5 and 99.5, so the stroke covers 0 to 100.
    shape.addRoundedRect(QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    return shape;
}

void paintPanel(QPainter& painter, const QRect& rect, double radius, const QColor& fill,
                const QColor& border) {
    painter.setRenderHint(QPainter::Antialiasing);
    auto shape = roundedInside(rect, radius);
    if (fill.isValid()) painter.fillPath(shape, fill);
    painter.setPen(QPen(border, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(shape);
}

} // namespace fb
