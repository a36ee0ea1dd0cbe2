#include "TimelineColumn.hpp"

#include <QWidget>

namespace fb {

TimelineColumn::TimelineColumn(int gap, QWidget* parent) : QVBoxLayout(parent) {
    setSpacing(gap);
    setContentsMargins(0, 0, 0, 0);
    setSizeConstraint(QLayout::SetNoConstraint);
}

int TimelineColumn::rowHeight(QLayoutItem* item, int width) const {
    // A widget item keeps its answers until its widget's geometry changes.
    return item->hasHeightForWidth() ? item->heightForWidth(width) : item->sizeHint().height();
}

int TimelineColumn::heightForWidth(int width) const {
    const auto margins = contentsMargins();
    const int inner = width - margins.left() - margins.right();
    int height = 0, rows = 0;
    for (int i = 0; i < count(); ++i) {
        auto* item = itemAt(i);
        if (item->isEmpty()) continue;
        height += rowHeight(item, inner);
        ++rows;
    }
    return height + std::max(rows - 1, 0) * spacing() + margins.top() + margins.bottom();
}

QSize TimelineColumn::sizeHint() const {
    return {200, heightForWidth(200)};
}

QSize TimelineColumn::minimumSize() const {
    return {0, 0};
}

QSize TimelineColumn::maximumSize() const {
    return {QLAYOUTSIZE_MAX, QLAYOUTSIZE_MAX};
}

void TimelineColumn::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    const auto area = rect.marginsRemoved(contentsMargins());
    int y = area.y();
    for (int i = 0; i < count(); ++i) {
        auto* item = itemAt(i);
        if (item->isEmpty()) continue;
        const QRect place(area.x(), y, area.width(), rowHeight(item, area.width()));
        if (item->geometry() != place) item->setGeometry(place);
        y += place.height() + spacing();
    }
}

} // namespace fb
