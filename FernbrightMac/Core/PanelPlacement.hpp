#pragma once
// Where the tray panel opens: beside the tray icon, on the side away from the screen edge the tray sits
// on, and kept inside the screen's available area.

#include <QPoint>
#include <QRect>
#include <QSize>

namespace fb {

/// The panel's top-left corner for an icon at `icon` (global coordinates) on a screen whose whole area is
/// `screen` and whose area free of panels and docks is `available`.
QPoint panelPlacement(const QRect& icon, const QSize& panel, const QRect& screen, const QRect& available);

} // namespace fb
