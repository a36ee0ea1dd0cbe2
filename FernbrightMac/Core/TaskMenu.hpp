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
    /// Why the item is disabled: it needs the service, which does not answer. None: enabled.
    std::optional<Loc> why;

    bool destructive() const { return action == Action::remove; }
    bool operator==(const TaskMenuItem&) const = default;
};

/// The items that apply to `task`, in menu order; items that do not apply are left out. While the service
/// does not answer, those that need it are disabled with the reason.
std::vector<TaskMenuItem> taskMenu(const AppModel& model, const TaskRecord& task,
                                   const std::vector<Editor>& editors);

/// Carries out one item for the task it was built from.
void perform(const TaskMenuItem& item, const TaskRecord& task, AppModel& model, Desktop& desktop);

} // namespace fb
