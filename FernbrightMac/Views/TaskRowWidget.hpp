#pragma once
// One task's row: a clickable block of two to four lines with the task's context menu. Changed parts
// alone are redrawn; the clock follows the shared tick.

#include "FernbrightMac/Core/TaskRow.hpp"
#include "ListRow.hpp"

namespace fb {

class MiniFern;

class TaskRowWidget : public ListRow {
public:
    TaskRowWidget(AppModel& model, Desktop& desktop, std::function<Date()> now, QWidget* parent = nullptr);

    void present(const TaskRecord& task, const TaskRowView& view);
    const TaskRecord& task() const { return task_; }
    void fillMenu(QMenu& menu) override;

protected:
    void retranslate() override;
    std::string clockAt(Date now) const override;

private:
    TaskRecord task_;
    std::optional<TaskRowView> view_;

    QLabel* pin_;
    QLabel* archive_;
    MiniFern* fern_ = nullptr;
    QWidget* originLine_;
    ElidedLabel* origin_;
    ElidedLabel* added_;
    ElidedLabel* removed_;
    QWidget* detailLine_;
    ElidedLabel* branch_;
    ElidedLabel* facts_;
};

} // namespace fb
