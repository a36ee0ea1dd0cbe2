/*
 * Chooses the main window's page from the link's state and builds the commands of the delete and
 * rename dialogs. The order of the tests in rootPage() matters: a needed service wins even when
 * the Host's information is held, and a failed link shows its text only without that information.
 */
#include "RootView.hpp"

namespace fb {

RootPage rootPage(const AppModel& model) {
    const auto& link = model.link();
    if (auto* needs = std::get_if<Link::needsService>(&link.value))
        return {RootPage::Kind::onboarding, needs->approval, {}};
    if (link.is<Link::ready>() || model.host()) return {RootPage::Kind::workbench, false, {}};
    if (auto* failed = std::get_if<Link::failed>(&link.value))
        return {RootPage::Kind::unreachable, false, failed->text};
    return {RootPage::Kind::connecting, false, {}};
}

CommandOp deleteGroup(const MineGroup& group, bool removeWorktrees) {
    return CommandOp{CommandOp::groupDelete{group.id, removeWorktrees}};
}

// The one answer fills both flags, so worktree and branch go or stay together.
CommandOp deleteTask(const TaskRecord& task, bool removeWorktreeAndBranch) {
    return CommandOp{CommandOp::deleteTask{task.id, removeWorktreeAndBranch, removeWorktreeAndBranch}};
}

std::optional<CommandOp> renameTask(const AppModel& model) {
    if (!model.renaming()) return std::nullopt;
    return CommandOp{CommandOp::rename{model.renaming()->id, model.renameText()}};
}

} // namespace fb
