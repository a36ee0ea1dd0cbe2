#pragma once
// The one run of per-task menu items that the task rows, the detail header and the Task menu share.

#include "AppModel.hpp"
#include "Desktop.hpp"
#include "Loc.hpp"

#include <optional>
#include <string>
#include <vector>

namespace fb {

struct TaskMenuItem {
    enum class Action : std::uint8_t {
        command,
        divider,
        showInFileManager,
        openInTerminal,
        openInEditor,
        copyBranch,
        rename,
        remove
    };
    Action action = Action::divider;
    Loc label{""};
    /// What `command` sends.
    std::optional<CommandOp> op;
    /// The editor's program, for `openInEditor`.
    std::string program;

    bool destructive() const { return action == Action::remove; }
    bool operator==(const TaskMenuItem&) const = default;
};

/// The items that apply to `task`, in menu order; items that do not apply are left out, never disabled.
std::vector<TaskMenuItem> taskMenu(const AppModel& model, const TaskRecord& task,
                                   const std::vector<Editor>& editors);

/// Carries out one item for the task it was built from.
void perform(const TaskMenuItem& item, const TaskRecord& task, AppModel& model, Desktop& desktop);

} // namespace fb
