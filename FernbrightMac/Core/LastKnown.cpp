/*
 * Words what a window cut off from the service shows: the reason for disabled controls and the
 * mark on live statuses.
 */
#include "LastKnown.hpp"

#include "DisplayRules.hpp"

namespace fb {

std::optional<Loc> cutOffReason(const AppModel& model) {
    if (!model.cutOff()) return std::nullopt;
    return Loc("Not available while the background service is not answering.");
}

ViewText shownStatus(const AppModel& model, const TaskRecord& task, Localizer& localizer) {
    return markedStatus(model, task, ViewText::engine(std::string(task.statusLabel())), localizer);
}

ViewText markedStatus(const AppModel& model, const TaskRecord& task, ViewText status, Localizer& localizer) {
    // A task that is not live keeps its plain status. The status is resolved first because it
    // becomes an argument of the marked text.
    if (isLive(task) && model.cutOff())
        return ViewText::app(Loc("%@ (last known)", status.resolve(localizer)));
    return status;
}

} // namespace fb
