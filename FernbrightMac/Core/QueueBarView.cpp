/*
 * Sets each control of the queue bar from the model's settings and state, then turns off those
 * that need the service when it is cut off.
 */
#include "QueueBarView.hpp"

#include "LastKnown.hpp"

#include <algorithm>

namespace fb {

QueueBarView queueBar(const AppModel& model) {
    QueueBarView view;
    view.paused = model.settings().queuePaused;
    view.pauseTitle = view.paused ? "Resume Queue" : "Pause Queue";
    view.pauseSymbol = view.paused ? "play.fill" : "pause.fill";
    view.canStopAll = model.runningCount() > 0;
    view.limit = model.settings().maxActive;
    // Within 1 to 3, a limit of 1 can only rise, 2 can go either way and 3 can only fall.
    view.canLower = view.limit >= 2;
    view.canRaise = view.limit <= 2;
    view.showArchived = model.showArchived();
    view.canCombine = model.combineProject().has_value();
    // The archived switch is the window's own; the others need the service.
    if ((view.why = cutOffReason(model)))
        view.canPause = view.canStopAll = view.canLower = view.canRaise = view.canCombine = false;
    return view;
}

// The settings are a copy, so only the command carries the new limit.
CommandOp setLimit(HostSettings settings, std::int64_t value) {
    settings.maxActive = std::clamp<std::int64_t>(value, 1, 3);
    return CommandOp{CommandOp::updateSettings{std::move(settings)}};
}

} // namespace fb
