/*
 * Paints the logo by joining the strokes of logoOutline() into one path and filling it with a
 * single gradient, so the colours run across the whole mark instead of starting again in each
 * stroke.
 */
#include "Mark.hpp"

#include "FernbrightMac/Core/Layout.hpp"
#include "Theme.hpp"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace fb {

Mark::Mark(double size, QWidget* parent) : QWidget(parent) {
    // Rounded to whole units, as a width of 20.6 becomes 21. The outline is later fitted to this
    // rounded size.
    setFixedSize(int(std::lround(size)), int(std::lround(markHeight(size))));
}

void Mark::paintEvent(QPaintEvent*) {
    const auto& theme = Theme::shared();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath outline;
    for (const auto& stroke : logoOutline({0, 0, double(width()), double(height())})) {
        QPolygonF polygon;
        for (auto point : stroke)
            polygon << QPointF(point.x, point.y);
        outline.addPolygon(polygon);
        outline.closeSubpath();
    }
    // From the bottom-leading corner (darkest) to the top-trailing one (lightest).
    QLinearGradient gradient(QPointF(0, height()), QPointF(width(), 0));
    for (const auto& stop : logoGradient)
        gradient.setColorAt(stop.location, theme.color(stop.color));
    painter.fillPath(outline, gradient);
}

} // namespace fb
