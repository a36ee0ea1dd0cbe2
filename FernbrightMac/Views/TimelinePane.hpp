#pragma once
// The task detail's timeline area: the scroll view that opens at its end and keeps the end in view while
// the user reads there, "Show earlier activity", the rows and the streaming reply. Only the rows near the
// viewport are built, through the keyed rows; the others take the height they measured when last built, or an
// estimate, and the reading position stays put while rows above it change.

#include "FernbrightMac/Core/TaskDetailView.hpp"
#include "FernbrightMac/Core/TimelineWindow.hpp"
#include "ItemRow.hpp"

#include <QWidget>

#include <functional>
#include <memory>

class QScrollArea;

namespace fb {

class KeyedRows;
class TimelineColumn;

class TimelinePane : public QWidget {
public:
    /// The pane keeps the screen's following of the end and opens and closes items in its `state`;
    /// `changed` is called after an item opened or closed, `loadEarlier` on "Show earlier activity".
    TimelinePane(TaskDetailState& state, std::function<void()> changed, std::function<void()> loadEarlier,
                 std::function<Date()> now, QWidget* parent = nullptr);
    ~TimelinePane() override;

    /// Shows the timeline `view` made of `items`, which the pane reads until the next render.
    void render(const TimelineContent& view, const std::vector<TimelineItem>& items);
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
    /// Takes the timeline as the column's entries.
    void take(const TimelineContent& view, const std::vector<TimelineItem>& items);
    /// The items changed since the last render, which is on its way: their rows wait for it.
    bool stale() const;
    /// Where the reader is in the column as it was placed last.
    ReadingPosition here() const;
    /// Builds the rows the viewport needs and sizes the column to the whole timeline: at the end while
    /// following it, else with `position` where it was.
    void place(const ReadingPosition& position);
    void placeOnce(const ReadingPosition& position);
    /// Names the rows of entries [first, last) to the keyed rows, in order; returns them.
    std::vector<QWidget*> build(std::size_t first, std::size_t last);
    void geometryChanged();

    TaskDetailState& state_;
    std::function<void()> loadEarlier_;
    std::function<Date()> now_;
    RowActions actions_;
    QScrollArea* scroll_;
    QWidget* content_;
    TimelineColumn* column_;
    std::unique_ptr<KeyedRows> rows_;
    Reach reach_;

    TimelineContent view_;
    /// The items the view was made from, and their storage and count then, to tell when it is out of date.
    const std::vector<TimelineItem>* items_ = nullptr;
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

} // namespace fb
