/*
 * Wraps items into rows, with flowRows working out every answer: the height at a width, the ideal
 * size and the final places. All of them start from the same ideal sizes and spacing, so the
 * height promised for a width agrees with the rows placed at it. The width passed in leaves out
 * the margins, which are added back to the result.
 */
#include "Flow.hpp"

#include "FernbrightMac/Core/Layout.hpp"

#include <cmath>
#include <limits>

namespace fb {

namespace {

std::vector<Size> idealSizes(const QList<QLayoutItem*>& items) {
    std::vector<Size> sizes;
    for (auto* item : items) {
        // A hidden item counts as 0 by 0 and is not skipped, because setGeometry matches frames to
        // items by index.
        auto hint = item->isEmpty() ? QSize(0, 0) : item->sizeHint();
        sizes.push_back({double(hint.width()), double(hint.height())});
    }
    return sizes;
}

} // namespace

Flow::Flow(double spacing, QWidget* parent) : ItemLayout(parent), spacing_(spacing) {}

int Flow::heightForWidth(int width) const {
    auto margins = contentsMargins();
    double inner = width - margins.left() - margins.right();
    // Rows 47.2 high between margins of 4 above and below give 48 + 8 = 56.
    return int(std::ceil(flowRows(idealSizes(items_), inner, spacing_).height)) + margins.top() +
           margins.bottom();
}

QSize Flow::sizeHint() const {
    // An open width: one row.
    auto margins = contentsMargins();
    constexpr double open = std::numeric_limits<double>::infinity();
    auto rows = flowRows(idealSizes(items_), open, spacing_);
    return QSize(int(std::ceil(rows.reportedWidth(open))), int(std::ceil(rows.height))) +
           QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

QSize Flow::minimumSize() const {
    // As narrow as the widest item and as low as one row: the real height comes from `heightForWidth`.
    int widest = 0;
    // Items 40, 90 and 60 wide make 90, so that each of them still fits on a row alone.
    for (const auto& size : idealSizes(items_))
        widest = std::max(widest, int(std::ceil(size.width)));
    auto margins = contentsMargins();
    return {widest + margins.left() + margins.right(), sizeHint().height()};
}

void Flow::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    auto inner = rect.marginsRemoved(contentsMargins());
    auto rows = flowRows(idealSizes(items_), inner.width(), spacing_);
    for (qsizetype i = 0; i < items_.size(); ++i) {
        // Frames count from the corner inside the margins, hence the offset by the inner
        // rectangle's top left.
        const auto& frame = rows.frames[std::size_t(i)];
        items_[i]->setGeometry(pixels(frame, inner.topLeft()));
    }
}

} // namespace fb
