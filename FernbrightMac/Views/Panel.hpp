#pragma once
// The kit's rounded shapes, with borders drawn as 1-point lines inside the shape's edge.

#include <QColor>
#include <QPainterPath>
#include <QRect>

class QPainter;

namespace fb {

/// The rounded rectangle inset by half a point, so that a 1-point stroke stays inside `rect`.
QPainterPath roundedInside(const QRect& rect, double radius);
/// Fills the rounded rectangle (unless `fill` is invalid) and borders it.
void paintPanel(QPainter& painter, const QRect& rect, double radius, const QColor& fill,
                const QColor& border);

} // namespace fb
