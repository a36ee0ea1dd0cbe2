#pragma once
// The task detail's header: the title, the status with its summary, Switch Back, Stop (Ctrl+.) and the
// "More actions" menu, drawn from the header's view model.

#include "FernbrightMac/Core/Desktop.hpp"
#include "FernbrightMac/Core/TaskDetailHeader.hpp"

#include <QWidget>

class QShortcut;

namespace fb {

class KitButton;
class StyledText;

class TaskHeaderWidget : public QWidget {
public:
    TaskHeaderWidget(AppModel& model, Desktop& desktop, QWidget* parent = nullptr);

    void present(const TaskRecord& task);

    StyledText* title() const { return title_; }
    StyledText* status() const { return status_; }
    StyledText* switchBack() const { return switchBack_; }
    KitButton* stopButton() const { return stop_; }
    KitButton* moreButton() const { return more_; }

private:
    void showMenu();

    AppModel& model_;
    Desktop& desktop_;
    UUID task_;
    std::optional<TaskHeaderView> shown_;
    StyledText* title_;
    StyledText* status_;
    StyledText* switchBack_;
    KitButton* stop_;
    KitButton* more_;
    QShortcut* stopKey_;
};

} // namespace fb
