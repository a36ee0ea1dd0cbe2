#include "PanelPlacement.hpp"

#include <algorithm>
#include <array>

namespace fb {

namespace {

constexpr int gap = 4;

/// The value moved into [low, high - length], or to low when the length does not fit.
int within(int value, int length, int low, int high) {
    return std::max(low, std::min(value, high - length));
}

} // namespace

QPoint panelPlacement(const QRect& icon, const QSize& panel, const QRect& screen, const QRect& available) {
    const QPoint centre = icon.center();
    enum Edge { top, bottom, left, right };
    // The tray's bar is the strip the available area leaves out; a tray that reserves none lies along the
    // screen edge nearest to its icon.
    Edge edge;
    if (icon.top() > available.bottom())
        edge = bottom;
    else if (icon.bottom() < available.top())
        edge = top;
    else if (icon.right() < available.left())
        edge = left;
    else if (icon.left() > available.right())
        edge = right;
    else {
        const std::array<int, 4> distance = {centre.y() - screen.top(), screen.bottom() - centre.y(),
                                             centre.x() - screen.left(), screen.right() - centre.x()};
        edge = Edge(std::min_element(distance.begin(), distance.end()) - distance.begin());
    }
    QPoint at;
    switch (edge) {
    case top:
        at = {centre.x() - panel.width() / 2, icon.bottom() + 1 + gap};
        break;
    case bottom:
        at = {centre.x() - panel.width() / 2, icon.top() - gap - panel.height()};
        break;
    case left:
        at = {icon.right() + 1 + gap, centre.y() - panel.height() / 2};
        break;
    case right:
        at = {icon.left() - gap - panel.width(), centre.y() - panel.height() / 2};
        break;
    }
    return keptInside({at, panel}, available);
}

QPoint keptInside(const QRect& frame, const QRect& available) {
    return {within(frame.left(), frame.width(), available.left(), available.left() + available.width()),
            within(frame.top(), frame.height(), available.top(), available.top() + available.height())};
}

} // namespace fb
