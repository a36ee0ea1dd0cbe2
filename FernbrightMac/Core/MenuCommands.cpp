/*
 * Derives the menu titles and enabled states from the model, and picks the task that the next
 * command goes to. One reason, set while the service does not answer, turns off the commands that
 * need it.
 */
#include "MenuCommands.hpp"

#include "ColumnWidths.hpp"
#include "LastKnown.hpp"

namespace fb {

MenuCommandsView menuCommands(const AppModel& model) {
    MenuCommandsView view;
    view.newGroup = !model.projects->empty();
    view.taskList = model.showSidebar() ? Loc("Hide Task List") : Loc("Show Task List");
    view.changes = inspectorShown(model) ? Loc("Hide Changes") : Loc("Show Changes");
    const auto selected = model.selected();
    view.acceptResult = selected && selected->state == TaskState::reviewReady;
    view.next = model.needsYouCount() > 0;
    view.why = cutOffReason(model);
    // acceptResult stays true while the service is cut off; only canAccept turns false.
    view.canAccept = view.acceptResult && !view.why;
    view.combine = model.combineProject().has_value() && !view.why;
    view.queue = model.settings->queuePaused ? Loc("Resume Queue") : Loc("Pause Queue");
    view.canQueue = !view.why;
    view.stopAll = model.runningCount() != 0 && !view.why;
    return view;
}

void toggleChanges(AppModel& model) {
    // The flag alone may say shown while no task is on screen to show it beside.
    model.showInspector.set(!inspectorShown(model));
    model.refreshDiffIfNeeded(true);
}

std::optional<UUID> nextThatNeedsYou(const std::vector<TaskRecord>& needsYou,
                                     const std::optional<UUID>& selection) {
    if (needsYou.empty()) return std::nullopt;
    // Without a selection every id differs from it, so the first task is returned.
    for (const auto& task : needsYou)
        if (task.id != selection) return task.id;
    return needsYou.front().id;
}

} // namespace fb
