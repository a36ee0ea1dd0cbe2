/*
 * A layout for a single item that places it by readingColumn, measured over the scroll area's
 * whole width and not just the part beside the scroll bar. Both heightForWidth and setGeometry add
 * underBar to the width they get, and must go on doing so together, or the height would be worked
 * out for another column than the one drawn.
 */
#include "ReadingColumn.hpp"

#include "FernbrightMac/Core/Layout.hpp"

#include <QAbstractScrollArea>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace fb {

namespace {

constexpr int padding = 32;

} // namespace

ReadingColumn::ReadingColumn(QWidget* parent) : QLayout(parent) {
    setContentsMargins(0, 0, 0, 0);
}

ReadingColumn::~ReadingColumn() {
    delete item_;
}

// The layout owns one item at most: a second one replaces and deletes the first.
void ReadingColumn::addItem(QLayoutItem* item) {
    delete item_;
    item_ = item;
}

QLayoutItem* ReadingColumn::takeAt(int index) {
    if (index != 0 || !item_) return nullptr;
    return std::exchange(item_, nullptr);
}

// With contents 800 wide and a viewport of 785, the bar takes 15; without a scroller it is 0.
int ReadingColumn::underBar() const {
    if (!scroller_) return 0;
    return std::max(scroller_->contentsRect().width() - scroller_->viewport()->width(), 0);
}

// Needs an item; hasHeightForWidth is false without one.
int ReadingColumn::heightForWidth(int width) const {
    return item_->heightForWidth(int(readingColumn(width + underBar()).width));
}

QSize ReadingColumn::sizeHint() const {
    if (!item_) return {2 * padding, 0};
    auto hint = item_->sizeHint();
    return {std::min(hint.width(), 780) + 2 * padding, hint.height()};
}

QSize ReadingColumn::minimumSize() const {
    if (!item_) return {2 * padding, 0};
    auto minimum = item_->minimumSize();
    return {minimum.width() + 2 * padding, minimum.height()};
}

void ReadingColumn::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    if (!item_) return;
    auto column = readingColumn(rect.width() + underBar());
    const int x = int(std::lround(column.x));
    // The column was computed for a width that may include the bar, so it is cut where the real
    // rectangle ends.
    item_->setGeometry(QRect(rect.x() + x, rect.y(),
                             std::min(int(std::lround(column.width)), rect.width() - x), rect.height()));
}

QWidget* onColumn(QWidget* content, const QAbstractScrollArea* scroller) {
    auto* column = new QWidget;
    auto* layout = new ReadingColumn(column);
    layout->setScroller(scroller);
    layout->addWidget(content);
    return column;
}

} // namespace fb
