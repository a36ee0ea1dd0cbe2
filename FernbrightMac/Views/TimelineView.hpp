#pragma once
// The task detail's timeline area: the scroll view that opens at its end and keeps the end in view while
// the user reads there, "Show earlier activity", the rows and the streaming reply; and the Expert filter
// bar above it. Only the rows near the viewport are built, through the keyed rows; the others take the
// height they measured when last built, or an estimate, and the reading position stays put while rows
// above it change.

#include "FernbrightMac/Core/TaskDetail.hpp"
#include "FernbrightMac/Core/TimelineWindow.hpp"
#include "TimelineItemRows.hpp"

#include <QWidget>

#include <functional>
#include <memory>

class QScrollArea;

namespace fb {

class Flow;
class KeyedRows;
class KitButton;
class TimelineColumn;

class TimelinePane : public QWidget {
public:
    /// `changed` is called after the pane changed the screen's state (an item opened or closed).
    TimelinePane(AppModel& model, TaskDetailState& state, std::function<void()> changed,
                 std::function<Date()> now, QWidget* parent = nullptr);
    ~TimelinePane() override;

    /// Shows the model's timeline under the filter in effect.
    void present(TimelineFilter filter);
    /// Brings the end into view at once.
    void showEnd();

    QScrollArea* scrollArea() const { return scroll_; }
    /// The rows built, in order.
    const KeyedRows& rows() const { return *rows_; }
    /// The geometry the following rules saw last.
    Reach reach() const { return reach_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    /// Takes the model's timeline as the column's entries.
    void take(TimelineFilter filter);
    /// Where the reader is in the column as it was placed last.
    ReadingPosition here() const;
    /// Builds the rows the viewport needs and sizes the column to the whole timeline: at the end while
    /// following it, else with `position` where it was.
    void place(const ReadingPosition& position);
    void placeOnce(const ReadingPosition& position);
    /// Names the rows of entries [first, last) to the keyed rows, in order; returns them.
    std::vector<QWidget*> build(std::size_t first, std::size_t last);
    void geometryChanged();

    AppModel& model_;
    TaskDetailState& state_;
    std::function<Date()> now_;
    RowActions actions_;
    QScrollArea* scroll_;
    QWidget* content_;
    TimelineColumn* column_;
    std::unique_ptr<KeyedRows> rows_;
    Reach reach_;

    TimelineFilter filter_ = TimelineFilter::all;
    TimelineContent view_;
    /// The model's items the view was made from, to tell when it is out of date.
    const TimelineItem* itemsData_ = nullptr;
    std::size_t itemsSize_ = 0;
    std::vector<ColumnEntry> entries_;
    RowHeights heights_;
    std::vector<double> sizes_;
    RowStack stack_;
    /// The entries built last: [first, last).
    std::pair<std::size_t, std::size_t> built_;
    /// What was built may no longer be what the entries need.
    bool dirty_ = true;
    bool placing_ = false, again_ = false;
};

/// The Expert filter bar: a chip a filter with its count, Expand All and Collapse All.
class TimelineFilterBar : public QWidget {
public:
    TimelineFilterBar(TaskDetailState& state, std::function<void()> changed, QWidget* parent = nullptr);

    void present(const std::vector<TimelineItem>& items);
    const std::vector<KitButton*>& chips() const { return chips_; }
    KitButton* expandAll() const { return expandAll_; }
    KitButton* collapseAll() const { return collapseAll_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

private:
    TaskDetailState& state_;
    std::function<void()> changed_;
    const std::vector<TimelineItem>* items_ = nullptr;
    std::vector<KitButton*> chips_;
    KitButton* expandAll_;
    KitButton* collapseAll_;
    Flow* flow_;
};

} // namespace fb
