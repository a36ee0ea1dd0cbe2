#include "LastKnown.hpp"

#include "DisplayRules.hpp"

namespace fb {

std::optional<Loc> cutOffReason(const AppModel& model) {
    if (!model.cutOff()) return std::nullopt;
    return Loc("Not available while the background service is not answering.");
}

ViewText shownStatus(const AppModel& model, const TaskRecord& task, Localizer& localizer) {
    std::string label(task.statusLabel());
    if (isLive(task) && model.cutOff()) return ViewText::app(Loc("%@ (last known)", localizer.trText(label)));
    return ViewText::engine(std::move(label));
}

} // namespace fb
