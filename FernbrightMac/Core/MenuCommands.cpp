#include "MenuCommands.hpp"

namespace fb {

MenuCommandsView menuCommands(const AppModel& model) {
    MenuCommandsView view;
    view.newGroup = !model.projects->empty();
    view.taskList = model.showSidebar() ? Loc("Hide Task List") : Loc("Show Task List");
    view.changes = model.showInspector() ? Loc("Hide Changes") : Loc("Show Changes");
    const auto selected = model.selected();
    view.acceptResult = selected && selected->state == TaskState::reviewReady;
    view.next = model.needsYouCount() > 0;
    view.combine = model.combineProject().has_value();
    view.queue = model.settings->queuePaused ? Loc("Resume Queue") : Loc("Pause Queue");
    view.stopAll = model.runningCount() != 0;
    return view;
}

std::optional<UUID> nextThatNeedsYou(const std::vector<TaskRecord>& needsYou,
                                     const std::optional<UUID>& selection) {
    if (needsYou.empty()) return std::nullopt;
    for (const auto& task : needsYou)
        if (task.id != selection) return task.id;
    return needsYou.front().id;
}

} // namespace fb
