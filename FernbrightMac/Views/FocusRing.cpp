/*
 * Decides whether a widget shows keyboard focus and strokes the ring for it, leaving the painter's
 * state as it was.
 */
#include "FocusRing.hpp"

#include "Theme.hpp"

#include <QPainter>
#include <QWidget>

namespace fb {

bool showsFocus(const QWidget& widget) {
    return widget.hasFocus() && widget.window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

void drawFocusRing(QPainter& painter, const QPainterPath& shape) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(1);
    painter.setBrush(Qt::NoBrush);
    // Two points wide, all of it inside the shape.
    painter.setClipPath(shape, Qt::IntersectClip);
    // The pen is centred on the path, so of its width of 4 the outer 2 fall to the clip.
    painter.setPen(QPen(Theme::shared().color(Palette::accent), 4));
    painter.drawPath(shape);
    painter.restore();
}

} // namespace fb
