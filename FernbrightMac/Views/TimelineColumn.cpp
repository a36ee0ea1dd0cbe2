/*
 * Stacks rows from top to bottom in a centred reading column, giving each the height it needs at
 * the column's width. It reports no height of its own to the parent, so rowWidth() and rowHeight()
 * are what a caller can measure rows with.
 */
#include "TimelineColumn.hpp"

#include "FernbrightMac/Core/Layout.hpp"

#include <QWidget>

#include <cmath>

namespace fb {

TimelineColumn::TimelineColumn(int gap, QWidget* parent) : QVBoxLayout(parent) {
    setSpacing(gap);
    setContentsMargins(0, 0, 0, 0);
    setSizeConstraint(QLayout::SetNoConstraint);
}

int TimelineColumn::rowWidth(int width) {
    return int(std::lround(readingColumn(width).width));
}

int TimelineColumn::rowHeight(const QWidget& row, int width) {
    const int height = row.heightForWidth(width);
    // A negative heightForWidth() means the height does not depend on the width, so the size hint
    // decides.
    return height >= 0 ? height : row.sizeHint().height();
}

QSize TimelineColumn::sizeHint() const {
    return {200, 0};
}

QSize TimelineColumn::minimumSize() const {
    return {0, 0};
}

QSize TimelineColumn::maximumSize() const {
    return {QLAYOUTSIZE_MAX, QLAYOUTSIZE_MAX};
}

void TimelineColumn::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    const auto column = readingColumn(rect.width());
    const int x = rect.x() + int(std::lround(column.x)), width = rowWidth(rect.width());
    int y = rect.y() + above_;
    for (int i = 0; i < count(); ++i) {
        auto* item = itemAt(i);
        if (!item->widget()) continue;
        const QRect place(x, y, width, rowHeight(*item->widget(), width));
        // Rows already in place are left alone. With a gap of 8, a 40-high row at y 0 puts the
        // next at 48.
        if (item->geometry() != place) item->setGeometry(place);
        y += place.height() + spacing();
    }
}

} // namespace fb
