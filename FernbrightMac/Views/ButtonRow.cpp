#include "ButtonRow.hpp"

#include "FernbrightMac/Core/Layout.hpp"
#include "StyledText.hpp"

#include <QWidget>

#include <algorithm>
#include <cmath>

namespace fb {

ButtonRow::ButtonRow(int spacing, QWidget* parent) : ItemLayout(parent), spacing_(spacing) {}

void ButtonRow::addLeading(QWidget* widget) {
    addChildWidget(widget);
    items_.insert(leading_++, new QWidgetItem(widget));
    invalidate();
}

QLayoutItem* ButtonRow::takeAt(int index) {
    if (index >= 0 && index < leading_) --leading_;
    return ItemLayout::takeAt(index);
}

QSize ButtonRow::natural(const QLayoutItem* item, int width) const {
    if (item->isEmpty()) return {0, 0};
    // A text's own hint is the width it has now; it is as wide as its longest line, and lower when wider.
    if (auto* text = dynamic_cast<const StyledText*>(item->widget())) {
        const int wide = std::min(text->naturalWidth(), std::max(width, 1));
        return {wide, text->heightForWidth(wide)};
    }
    // A button wider than the row takes the row's width and wraps its title to more lines.
    auto size = item->sizeHint();
    size.setWidth(std::min(size.width(), std::max(width, 1)));
    if (item->hasHeightForWidth()) size.setHeight(item->heightForWidth(size.width()));
    return size;
}

ButtonRow::Arranged ButtonRow::arrange(int width) const {
    Arranged out;
    std::vector<QSize> sizes;
    int total = 0, shown = 0, tallest = 0;
    bool leads = false, trails = false;
    for (qsizetype i = 0; i < items_.size(); ++i) {
        sizes.push_back(natural(items_[i], width));
        if (items_[i]->isEmpty()) continue;
        total += sizes.back().width() + (shown++ > 0 ? spacing_ : 0);
        tallest = std::max(tallest, sizes.back().height());
        (i < leading_ ? leads : trails) = true;
    }
    out.frames.resize(sizes.size());
    // The flexible space between the two groups is at least one more gap wide.
    if (total + (leads && trails ? spacing_ : 0) <= width) {
        // One row, every item centred on it: the leading ones from the start, the others from the end.
        int x = 0;
        for (int i = 0; i < leading_; ++i) {
            const auto& size = sizes[std::size_t(i)];
            out.frames[std::size_t(i)] = QRect(QPoint(x, (tallest - size.height()) / 2), size);
            if (!items_[i]->isEmpty()) x += size.width() + spacing_;
        }
        x = width;
        for (int i = int(items_.size()) - 1; i >= leading_; --i) {
            const auto& size = sizes[std::size_t(i)];
            if (!items_[i]->isEmpty()) x -= size.width();
            out.frames[std::size_t(i)] = QRect(QPoint(x, (tallest - size.height()) / 2), size);
            if (!items_[i]->isEmpty()) x -= spacing_;
        }
        out.height = tallest;
        return out;
    }
    // Rows: the leading items flowed from the start, then the others flowed and pushed to the end.
    int top = 0;
    const auto flow = [&](int from, int to, bool toEnd) {
        std::vector<Size> group;
        for (int i = from; i < to; ++i)
            group.push_back({double(sizes[std::size_t(i)].width()), double(sizes[std::size_t(i)].height())});
        const auto rows = flowRows(group, width, spacing_);
        if (rows.height <= 0) return;
        for (int i = from; i < to; ++i) {
            const auto& frame = rows.frames[std::size_t(i - from)];
            int shift = 0;
            if (toEnd) {
                // The right edge of this item's row.
                double right = 0;
                for (const auto& other : rows.frames)
                    if (other.y == frame.y) right = std::max(right, other.x + other.width);
                shift = int(std::lround(width - right));
            }
            out.frames[std::size_t(i)] = pixels(frame, QPoint(shift, top));
        }
        top += int(std::ceil(rows.height)) + spacing_;
    };
    flow(0, leading_, false);
    flow(leading_, int(items_.size()), true);
    out.height = std::max(0, top - spacing_);
    return out;
}

int ButtonRow::heightForWidth(int width) const {
    return arrange(width).height;
}

QSize ButtonRow::sizeHint() const {
    int width = 0, height = 0, shown = 0;
    for (auto* item : items_) {
        if (item->isEmpty()) continue;
        const auto size = natural(item, QWIDGETSIZE_MAX);
        width += size.width() + (shown++ > 0 ? spacing_ : 0);
        height = std::max(height, size.height());
    }
    return {width, height};
}

QSize ButtonRow::minimumSize() const {
    // Any width: a text wraps and a button wider than the row wraps its title; the height comes from
    // `heightForWidth`.
    return {0, sizeHint().height()};
}

void ButtonRow::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    const auto arranged = arrange(rect.width());
    for (qsizetype i = 0; i < items_.size(); ++i) {
        const auto frame = arranged.frames[std::size_t(i)].translated(rect.topLeft());
        // A widget item holds a fixed-height button to its hint; one whose title wraps is taller.
        if (auto* widget = items_[i]->widget(); widget && !items_[i]->isEmpty())
            widget->setGeometry(frame);
        else
            items_[i]->setGeometry(frame);
    }
}

} // namespace fb
