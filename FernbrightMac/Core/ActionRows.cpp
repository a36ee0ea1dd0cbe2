/*
 * Turns one task's record into rows of chips, and turns a chosen chip back into a command, a
 * desktop action or a dialog. actionBar sets each chip's enabled flag from the record, then a last
 * pass disables the rows that need the service when the model is cut off. perform goes by the
 * chip's action and takes ids, paths and flags from the record it is given, so both calls need the
 * same task. It does not test enabled: the caller must not pass on a disabled chip.
 */
#include "ActionRows.hpp"

#include "DisplayRules.hpp"
#include "LastKnown.hpp"

namespace fb {

namespace {

// Help and program start empty; actionBar fills them in afterwards for the few chips that have
// them.
ActionChip chip(ActionChip::Action action, std::string key, std::string title, std::string symbol,
                bool enabled) {
    return {action, std::move(key), std::move(title), std::move(symbol), enabled, {}, {}};
}

/// Checks can run again on a reviewed or accepted result of a project with a check command.
bool checksAllowed(const AppModel& model, const TaskRecord& task) {
    // The state is tested first, so the project is looked up only for a finished result. A project
    // the model does not know counts as having no check command.
    if (task.state != TaskState::reviewReady && task.state != TaskState::accepted) return false;
    auto project = model.project(task.projectID);
    return project && !project->testCommand.empty();
}

} // namespace

std::vector<ActionRow> actionBar(const AppModel& model, const TaskRecord& task,
                                 const std::vector<Editor>& editors, Localizer& localizer) {
    using enum ActionChip::Action;
    auto tr = [&](Loc loc) { return localizer.tr(loc); };
    const bool slot = occupiesSlot(task.state);
    const bool worktree = !task.worktree.empty();

    ActionRow run{tr("Run"), {}};
    // A task already stopping keeps the same action and key and changes only its title, so
    // pressing it again sends the same stop command.
    run.chips.push_back(chip(stop, "stop", tr(task.state == TaskState::stopping ? "Force Stop" : "Stop"),
                             "stop.fill", canStop(task)));
    run.chips.push_back(chip(resume, "resume", tr("Resume"), "play.fill", canResume(task)));
    // A fresh retry needs at least one turn behind it: with turns at 0 the chip is disabled, with
    // 1 it is enabled unless the task occupies a slot or is an integration.
    run.chips.push_back(chip(retry, "retry", tr("Retry Fresh"), "arrow.counterclockwise",
                             task.kind != TaskKind::integration && !slot && task.turns >= 1));
    // Unlike the other chips of this row, this one is left out altogether when the task has no
    // handoff source, since its title needs the name.
    if (auto source = task.handoffSource()) {
        auto back = chip(switchBack, "switchBack", tr(Loc("Back to %@", *source)), "arrow.uturn.backward",
                         canSwitchBack(task));
        back.help =
            tr(Loc("Give the task back to %@, in the same worktree. A budget that was used up is granted "
                   "once more.",
                   *source));
        run.chips.push_back(std::move(back));
    }
    run.chips.push_back(chip(verify, "verify", tr("Run Checks"), "checklist", checksAllowed(model, task)));
    run.chips.push_back(
        chip(accept, "accept", tr("Accept"), "checkmark", task.state == TaskState::reviewReady));

    ActionRow open{tr("Open"), {}};
    open.chips.push_back(chip(showFolder, "finder", tr("Finder"), "folder", worktree));
    open.chips.push_back(chip(terminal, "terminal", tr("Terminal"), "terminal", worktree));
    for (const auto& editor : editors) {
        // The enumerator is written in full because the loop variable of the same name hides the
        // one brought in by using enum.
        auto opens = chip(ActionChip::Action::editor, "editor " + editor.name, editor.name,
                          "chevron.left.forwardslash.chevron.right", worktree);
        // perform hands this program to the desktop, so the editor list is not needed again when
        // the chip is pressed.
        opens.program = editor.program;
        open.chips.push_back(std::move(opens));
    }
    open.chips.push_back(
        chip(copyBranch, "copyBranch", tr("Copy Branch"), "arrow.triangle.branch", !task.branch.empty()));
    open.chips.push_back(chip(copyPath, "copyPath", tr("Copy Path"), "doc.on.doc", worktree));
    open.chips.push_back(chip(copyID, "copyID", tr("Copy ID"), "number", true));

    ActionRow manage{tr("Manage"), {}};
    manage.chips.push_back(
        chip(pin, "pin", tr(task.pinned ? "Unpin" : "Pin"), task.pinned ? "pin.slash" : "pin", true));
    manage.chips.push_back(chip(rename, "rename", tr("Rename"), "pencil", true));
    // Archiving and deleting wait until the task has left its slot; pinning and renaming have no
    // such condition.
    manage.chips.push_back(
        chip(archive, "archive", tr(task.archived ? "Unarchive" : "Archive"), "archivebox", !slot));
    manage.chips.push_back(chip(remove, "delete", tr("Delete"), "trash", !slot));
    // The Open row works on the worktree alone; the Run and Manage rows need the service.
    if (auto why = cutOffReason(model))
        for (auto* row : {&run, &manage})
            for (auto& needs : row->chips) {
                // This overrides the conditions set above and replaces the switch-back chip's
                // help, so it has to run after both rows are filled.
                needs.enabled = false;
                needs.help = tr(*why);
            }
    return {std::move(run), std::move(open), std::move(manage)};
}

void perform(const ActionChip& chip, const TaskRecord& task, AppModel& model, Desktop& desktop) {
    using enum ActionChip::Action;
    switch (chip.action) {
    case stop:
        return model.run(CommandOp{CommandOp::stop{task.id}});
    case resume:
        return model.run(CommandOp{CommandOp::resume{task.id}});
    case retry:
        return model.run(CommandOp{CommandOp::retry{task.id}});
    case switchBack:
        return model.run(CommandOp{CommandOp::switchBack{task.id}});
    case verify:
        return model.run(CommandOp{CommandOp::verify{task.id}});
    // Goes through the model's own accept instead of a plain run, because that also moves the
    // selection on once the command is sent.
    case accept:
        return model.accept(task);
    case showFolder:
        return desktop.showFolder(task.worktree);
    case terminal:
        return desktop.openTerminal(task.worktree);
    case editor:
        return desktop.openWith(task.worktree, chip.program);
    case copyBranch:
        return desktop.copy(task.branch);
    case copyPath:
        return desktop.copy(task.worktree);
    case copyID:
        return desktop.copy(task.id.string());
    // Only the pin flag carries a value, the opposite of the record's: a pinned task sends false.
    // The archive case fills the next field in the same way.
    case pin:
        return model.run(CommandOp{CommandOp::flag{task.id, !task.pinned, std::nullopt, std::nullopt}});
    // Nothing is sent yet. The text is set before the task, so whoever reacts to renaming finds
    // the current title in place.
    case rename:
        model.renameText.set(task.title);
        model.renaming.set(task);
        return;
    case archive:
        return model.run(CommandOp{CommandOp::flag{task.id, std::nullopt, !task.archived, std::nullopt}});
    // Only marks the task for deletion in the model; no delete command is sent from here.
    case remove:
        model.deleting.set(task);
        return;
    }
}

} // namespace fb
