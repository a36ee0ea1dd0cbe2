/*
 * Lays out a chip for each timeline filter and two more that expand or collapse everything, and
 * passes presses on to callbacks its owner sets. It keeps no filter state: a press only calls out,
 * and the chips change when render is given a new view.
 */
#include "TimelineFilterBar.hpp"

#include "Chip.hpp"
#include "Flow.hpp"
#include "ReadingColumn.hpp"
#include "Text.hpp"
#include "Theme.hpp"

namespace fb {

TimelineFilterBar::TimelineFilterBar(QWidget* parent) : QWidget(parent) {
    auto* inner = new QWidget;
    flow_ = new Flow(Space::xs, inner);
    for (auto filter : allCases<TimelineFilter>()) {
        auto* chip = new Chip;
        connect(chip, &QAbstractButton::clicked, this, [this, filter] {
            // The callback is looked up at the press, so it may be set after construction; an
            // empty one is skipped.
            if (onFilter) onFilter(filter);
        });
        flow_->addWidget(chip);
        chips_.push_back(chip);
    }
    expandAll_ = new Chip({}, "arrow.up.left.and.arrow.down.right");
    connect(expandAll_, &QAbstractButton::clicked, this, [this] {
        if (onExpandAll) onExpandAll();
    });
    collapseAll_ = new Chip({}, "arrow.down.right.and.arrow.up.left");
    connect(collapseAll_, &QAbstractButton::clicked, this, [this] {
        if (onCollapseAll) onCollapseAll();
    });
    flow_->addWidget(expandAll_);
    flow_->addWidget(collapseAll_);
    auto* column = new ReadingColumn(this);
    column->addWidget(inner);
    inner->setContentsMargins(0, Space::m, 0, 0);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void TimelineFilterBar::render(const FilterBarView& view) {
    // Chips and views are paired by position, so view.chips has to follow the order of allCases. A
    // chip without a view keeps its last look.
    for (std::size_t i = 0; i < chips_.size() && i < view.chips.size(); ++i) {
        const auto& chip = view.chips[i];
        auto title = qs(chip.title);
        // An unchanged title costs no new layout; a changed one can alter the chip's width.
        if (chips_[i]->text() != title) {
            chips_[i]->setText(title);
            chips_[i]->updateGeometry();
        }
        chips_[i]->setActive(chip.active);
        chips_[i]->setEnabled(chip.enabled);
    }
    for (auto [button, title] :
         {std::pair{expandAll_, &view.expandAll}, std::pair{collapseAll_, &view.collapseAll}})
        if (button->text() != qs(*title)) {
            button->setText(qs(*title));
            button->updateGeometry();
        }
    collapseAll_->setEnabled(view.canCollapse);
}

int TimelineFilterBar::heightForWidth(int width) const {
    return layout()->totalHeightForWidth(width);
}

} // namespace fb
