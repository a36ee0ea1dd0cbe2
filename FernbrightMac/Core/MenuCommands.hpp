#pragma once
// What the menu bar's File, View and Task menus show for the model now: the titles that follow a state
// and the enabled states, and the Task menu's next task that needs the user.

#include "AppModel.hpp"

#include <optional>
#include <vector>

namespace fb {

struct MenuCommandsView {
    /// New Mine Group…: only with a project.
    bool newGroup = false;
    Loc taskList{""};
    Loc changes{""};
    /// The selected task's own "Accept Result", for a task ready for review.
    bool acceptResult = false;
    bool canAccept = false;
    bool next = false;
    bool combine = false;
    Loc queue{""};
    bool canQueue = true;
    bool stopAll = false;
    /// Why Accept Result, Combine Results…, the queue's item and Stop All Tasks, whose commands go to the
    /// service, are off while it does not answer.
    std::optional<Loc> why;
    bool operator==(const MenuCommandsView&) const = default;
};

MenuCommandsView menuCommands(const AppModel& model);
/// Show or Hide Changes, by what is on screen: hides the inspector shown beside a task; otherwise shows it,
/// for the task now on screen or the next one, and loads its diff afresh.
void toggleChanges(AppModel& model);
/// The first task of `needsYou` other than the selected one; the first task when it is the only one.
std::optional<UUID> nextThatNeedsYou(const std::vector<TaskRecord>& needsYou,
                                     const std::optional<UUID>& selection);

} // namespace fb
