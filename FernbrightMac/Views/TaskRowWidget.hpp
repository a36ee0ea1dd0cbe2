#pragma once
// One task's row: a clickable block of two to four lines with the task's context menu. Changed parts
// alone are redrawn; the clock follows the shared tick.

#include "FernbrightMac/Core/AppModel.hpp"
#include "FernbrightMac/Core/Desktop.hpp"
#include "FernbrightMac/Core/TaskRow.hpp"
#include "RowFill.hpp"

#include <functional>

class QHBoxLayout;
class QLabel;

namespace fb {

class ElidedLabel;
class MiniFern;

class TaskRowWidget : public RowFill {
public:
    TaskRowWidget(AppModel& model, Desktop& desktop, std::function<Date()> now, QWidget* parent = nullptr);

    void present(const TaskRecord& task, const TaskRowView& view);
    const TaskRecord& task() const { return task_; }
    QString clockText() const;
    /// The menu the row offers for its task, built afresh.
    void fillMenu(QMenu& menu);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void tick();
    void retranslate();

    AppModel& model_;
    Desktop& desktop_;
    std::function<Date()> now_;
    TaskRecord task_;
    std::optional<TaskRowView> view_;

    QLabel* pin_;
    ElidedLabel* title_;
    QLabel* archive_;
    QHBoxLayout* statusLine_;
    MiniFern* fern_ = nullptr;
    ElidedLabel* status_;
    ElidedLabel* clock_;
    QWidget* originLine_;
    ElidedLabel* origin_;
    ElidedLabel* added_;
    ElidedLabel* removed_;
    QWidget* detailLine_;
    ElidedLabel* branch_;
    ElidedLabel* facts_;
};

} // namespace fb
