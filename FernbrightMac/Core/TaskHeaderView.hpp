#pragma once
// The task detail's header: the title, the status with its one-line summary, Switch Back, and the task
// buttons (Stop or Force Stop, and "More actions").

#include "AppModel.hpp"
#include "ViewText.hpp"

#include <optional>
#include <string>

namespace fb {

/// A button that sends one command about the task.
struct HeaderButton {
    std::string title;
    std::string tooltip;
    CommandOp op;
    /// Off while the service cannot take the command; the tooltip then says why.
    bool enabled = true;
    bool operator==(const HeaderButton&) const = default;
};

struct TaskHeaderView {
    std::string title;
    std::string status;
    Ink statusInk = Ink::secondary;
    /// What follows the status after "  ·  ".
    std::string meta;
    std::optional<HeaderButton> switchBack;
    /// The task buttons are left out in Expert mode while the inspector shows (its action bar has them).
    bool buttons = true;
    /// "Stop" or "Force Stop" (Ctrl+.), where the state has one.
    std::optional<HeaderButton> stop;
    /// "More actions", for a task of no Mine group; its label for accessibility.
    std::optional<std::string> moreActions;

    bool operator==(const TaskHeaderView&) const = default;
};

TaskHeaderView taskHeader(const AppModel& model, const TaskRecord& task,
                          Localizer& localizer = Localizer::shared());
/// The summary: the project, then by mode the takeover, or the agent, access, budgets, attempt and branch.
std::string taskMeta(const AppModel& model, const TaskRecord& task,
                     Localizer& localizer = Localizer::shared());

} // namespace fb
