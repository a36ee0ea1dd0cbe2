/*
 * Owns a layout's items, deleting those still held when it is destroyed, and turns fractional
 * frames into whole pixels.
 */
#include "ItemLayout.hpp"

#include <cmath>

namespace fb {

ItemLayout::ItemLayout(QWidget* parent) : QLayout(parent) {
    setContentsMargins(0, 0, 0, 0);
}

ItemLayout::~ItemLayout() {
    while (auto* item = takeAt(0))
        delete item;
}

QLayoutItem* ItemLayout::takeAt(int index) {
    return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

QRect ItemLayout::pixels(const Frame& frame, QPoint origin) {
    // Each value rounds by itself: x 0.5 with width 10.5 gives 1 and 11.
    return QRect(origin.x() + int(std::lround(frame.x)), origin.y() + int(std::lround(frame.y)),
                 int(std::lround(frame.width)), int(std::lround(frame.height)));
}

} // namespace fb
