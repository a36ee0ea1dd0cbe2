/*
 * Builds the menu for one task from its state and carries out the item that was picked. taskMenu
 * appends items in display order, then a last pass puts the cut-off reason on those that need the
 * service, and perform ignores an item that carries such a reason. Commands go to the model,
 * worktree and clipboard items go to the desktop, and rename and delete only set model fields that
 * start their dialogs.
 */
#include "TaskMenu.hpp"

#include "DisplayRules.hpp"
#include "LastKnown.hpp"

namespace fb {

namespace {

TaskMenuItem sends(Loc label, CommandOp::Cases op) {
    return {TaskMenuItem::Action::command, std::move(label), CommandOp{std::move(op)}, {}, {}};
}

TaskMenuItem plain(TaskMenuItem::Action action, Loc label) {
    return {action, std::move(label), std::nullopt, {}, {}};
}

/// Renaming and deleting open a dialog whose answer is a command.
bool needsService(const TaskMenuItem& item) {
    using enum TaskMenuItem::Action;
    return item.action == command || item.action == rename || item.action == remove;
}

} // namespace

std::vector<TaskMenuItem> taskMenu(const AppModel& model, const TaskRecord& task,
                                   const std::vector<Editor>& editors) {
    using enum TaskMenuItem::Action;
    std::vector<TaskMenuItem> items;
    // A task that occupies a slot is offered neither a retry nor archiving nor deletion.
    const bool slot = occupiesSlot(task.state);
    if (canStop(task)) items.push_back(sends("Stop", CommandOp::stop{task.id}));
    if (canResume(task)) items.push_back(sends("Resume", CommandOp::resume{task.id}));
    // Retry also needs at least one turn, so an agent task with turns at 0 does not get it.
    if (task.kind == TaskKind::agent && !slot && task.turns >= 1)
        items.push_back(sends("Retry in a Fresh Worktree", CommandOp::retry{task.id}));
    if (auto source = task.handoffSource(); source && canSwitchBack(task))
        items.push_back(sends(Loc("Switch Back to %@", *source), CommandOp::switchBack{task.id}));
    if (finished(task.state))
        if (auto project = model.project(task.projectID); project && !project->testCommand.empty())
            items.push_back(sends("Run Checks Again", CommandOp::verify{task.id}));
    items.push_back(plain(divider, ""));
    // The worktree items bring their own closing divider, so a task without a worktree does not
    // end up with two dividers in a row.
    if (!task.worktree.empty()) {
        items.push_back(plain(showInFileManager, "Show Worktree in Finder"));
        items.push_back(plain(openInTerminal, "Open Worktree in Terminal"));
        for (const auto& editor : editors)
            items.push_back({openInEditor, Loc("Open in %@", editor.name), std::nullopt, editor.program, {}});
        items.push_back(plain(copyBranch, "Copy Branch Name"));
        items.push_back(plain(divider, ""));
    }
    // Sends the opposite of the present flag and leaves the other flags empty: a pinned task gets
    // "Unpin" with false.
    items.push_back(sends(task.pinned ? "Unpin" : "Pin",
                          CommandOp::flag{task.id, !task.pinned, std::nullopt, std::nullopt}));
    items.push_back(plain(rename, "Rename…"));
    if (!slot) {
        items.push_back(sends(task.archived ? "Unarchive" : "Archive",
                              CommandOp::flag{task.id, std::nullopt, !task.archived, std::nullopt}));
        items.push_back(plain(remove, "Delete…"));
    }
    // Runs after the last item is added, so that none is missed. Items that only use the desktop
    // stay enabled during a cut-off.
    if (auto why = cutOffReason(model))
        for (auto& item : items)
            if (needsService(item)) item.why = why;
    return items;
}

void perform(const TaskMenuItem& item, const TaskRecord& task, AppModel& model, Desktop& desktop) {
    using enum TaskMenuItem::Action;
    if (item.why) return;
    switch (item.action) {
    case command:
        if (item.op) model.run(*item.op);
        return;
    case divider:
        return;
    case showInFileManager:
        desktop.showFolder(task.worktree);
        return;
    case openInTerminal:
        desktop.openTerminal(task.worktree);
        return;
    case openInEditor:
        desktop.openWith(task.worktree, item.program);
        return;
    case copyBranch:
        desktop.copy(task.branch);
        return;
    case rename:
        // The text is filled in before renaming is set, so anything that reacts to renaming
        // already finds the current title.
        model.renameText.set(task.title);
        model.renaming.set(task);
        return;
    case remove:
        model.deleting.set(task);
        return;
    }
}

} // namespace fb
