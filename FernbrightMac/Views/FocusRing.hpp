#pragma once
// The keyboard focus mark of the app's own buttons: a ring in the accent colour along the control's edge,
// shown as the desktop's style shows it, once the keyboard has moved the focus in the window.

#include <QPainterPath>

class QPainter;
class QWidget;

namespace fb {

/// How far a filled control stands in from its edge while the ring shows, so that the ring stays apart.
inline constexpr int focusInset = 3;

/// Whether `widget` shows the keyboard focus: it has the focus, and the keyboard moved the focus in its
/// window (a click alone shows none).
bool showsFocus(const QWidget& widget);

/// Draws the ring along the inside of `shape`.
void drawFocusRing(QPainter& painter, const QPainterPath& shape);

} // namespace fb
