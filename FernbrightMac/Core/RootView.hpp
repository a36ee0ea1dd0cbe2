#pragma once
// What fills the main window for the connection's state, and the commands of its dialogs.

#include "AppModel.hpp"

#include <string>

namespace fb {

struct RootPage {
    enum class Kind : std::uint8_t { onboarding, unreachable, connecting, workbench };
    Kind kind = Kind::connecting;
    /// For the onboarding page: the launch agent waits for the user's approval.
    bool waitingForApproval = false;
    /// For the unreachable page: the failure text.
    std::string failure;
    bool operator==(const RootPage&) const = default;
};

/// Once the model holds the Host's information, a lost connection keeps the workbench.
RootPage rootPage(const AppModel& model);

CommandOp deleteGroup(const MineGroup& group, bool removeWorktrees);
CommandOp deleteTask(const TaskRecord& task, bool removeWorktreeAndBranch);
/// The rename alert's command: the title exactly as typed; none without a task to rename.
std::optional<CommandOp> renameTask(const AppModel& model);

} // namespace fb
