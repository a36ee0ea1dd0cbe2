#pragma once
// The task detail's header: the title, the status with its summary, Switch Back, Stop (Ctrl+.) and the
// "More actions" menu, drawn from the header's view model.

#include "FernbrightMac/Core/Desktop.hpp"
#include "FernbrightMac/Core/TaskHeaderView.hpp"

#include <QWidget>

class QShortcut;

namespace fb {

class KitButton;
class StyledText;

class TaskHeaderWidget : public QWidget {
public:
    explicit TaskHeaderWidget(QWidget* parent = nullptr);

    /// Sends a button's command (Switch Back, Stop).
    std::function<void(const CommandOp&)> onCommand;
    /// Fills the "More actions" menu as it opens; an empty menu does not open.
    std::function<void(QMenu&)> onMenu;

    void render(const TaskHeaderView& view);

    StyledText* title() const { return title_; }
    StyledText* status() const { return status_; }
    StyledText* switchBack() const { return switchBack_; }
    KitButton* stopButton() const { return stop_; }
    KitButton* moreButton() const { return more_; }

private:
    void showMenu();

    void send(const std::optional<HeaderButton>& button);

    std::optional<TaskHeaderView> shown_;
    StyledText* title_;
    StyledText* status_;
    StyledText* switchBack_;
    KitButton* stop_;
    KitButton* more_;
    QShortcut* stopKey_;
};

} // namespace fb
