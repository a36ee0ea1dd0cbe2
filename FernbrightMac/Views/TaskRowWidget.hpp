#pragma once
// One task's row: a clickable block of two to four lines with the task's context menu. It holds the row's
// view, never the task: a view equal to the shown one changes nothing. The clock follows the shared tick.

#include "FernbrightMac/Core/TaskRow.hpp"
#include "ListRow.hpp"

namespace fb {

class MiniFern;

class TaskRowWidget : public ListRow {
public:
    explicit TaskRowWidget(std::function<Date()> now, QWidget* parent = nullptr);

    void render(const TaskRowView& view);
    const std::optional<TaskRowView>& view() const { return view_; }

protected:
    void retranslate() override;

private:
    std::optional<TaskRowView> view_;

    QLabel* pin_;
    QLabel* archive_;
    MiniFern* fern_;
    QWidget* originLine_;
    ElidedLabel* origin_;
    ElidedLabel* added_;
    ElidedLabel* removed_;
    ElidedLabel* leftOut_;
    QWidget* detailLine_;
    ElidedLabel* branch_;
    ElidedLabel* facts_;
};

} // namespace fb
