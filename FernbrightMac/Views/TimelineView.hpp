#pragma once
// The task detail's timeline area: the scroll view that opens at its end and keeps the end in view while
// the user reads there, the rows kept by id in the reading column, "Show earlier activity", the streaming
// reply; and the Expert filter bar above it.

#include "FernbrightMac/Core/TaskDetail.hpp"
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
    const KeyedRows& rows() const { return *rows_; }
    /// The geometry the following rules saw last.
    Reach reach() const { return reach_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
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
