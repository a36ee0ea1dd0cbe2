#pragma once
// Containers of the view kit: a window fitted to its content and scroll views.

#include <QWidget>

class QScrollArea;

namespace fb {

/// Resizes a window to its content at once, also smaller: every layout in it first takes in rows just
/// taken away, else the window's minimum size from before keeps it as high as it was.
void fitWindowToContent(QWidget& window);
/// The content in a vertical scroll view when `on`, else the content itself.
QWidget* maybeScroll(bool on, QWidget* content);
/// A frameless scroll view on its column's own colour, with thin scroll bars and no arrows.
QScrollArea* plainScrollArea();

} // namespace fb
