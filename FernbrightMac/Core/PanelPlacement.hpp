#pragma once
// Where the tray panel opens: beside the tray icon, on the side away from the screen edge the tray sits
// on, and kept inside the screen's available area; and how any window is kept inside that area.

#include <QPoint>
#include <QRect>
#include <QSize>

namespace fb {

/// The panel's top-left corner for an icon at `icon` (global coordinates) on a screen whose whole area is
/// `screen` and whose area free of panels and docks is `available`.
QPoint panelPlacement(const QRect& icon, const QSize& panel, const QRect& screen, const QRect& available);

/// The top-left corner of `frame` moved as little as it takes to lie inside `available`; a frame larger
/// than the area starts at its top left.
QPoint keptInside(const QRect& frame, const QRect& available);

} // namespace fb
