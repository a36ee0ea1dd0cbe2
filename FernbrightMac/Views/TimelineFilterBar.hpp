#pragma once
// The Expert filter bar above the timeline: a chip a filter with its count, Expand All and Collapse All.

#include "FernbrightMac/Core/TimelineRows.hpp"

#include <QWidget>

#include <functional>
#include <vector>

namespace fb {

class Flow;
class Chip;

class TimelineFilterBar : public QWidget {
public:
    explicit TimelineFilterBar(QWidget* parent = nullptr);

    /// A filter's chip was pressed.
    std::function<void(TimelineFilter)> onFilter;
    std::function<void()> onExpandAll;
    std::function<void()> onCollapseAll;

    void render(const FilterBarView& view);
    const std::vector<Chip*>& chips() const { return chips_; }
    Chip* expandAll() const { return expandAll_; }
    Chip* collapseAll() const { return collapseAll_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

private:
    std::vector<Chip*> chips_;
    Chip* expandAll_;
    Chip* collapseAll_;
    Flow* flow_;
};

} // namespace fb
