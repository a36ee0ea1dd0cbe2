/*
 * Fills the stage track for one task: stage, tone and liveness come from the display rules, the
 * caption from the state alone, and the accessibility text joins the stage with the task's status.
 */
#include "FernTrackView.hpp"

namespace fb {

Loc stageCaption(TaskState state) {
    using S = TaskState::Value;
    switch (state.value) {
    case S::queued:
        return "Queued";
    case S::starting:
    case S::running:
    case S::finalizing:
    case S::verifying:
        return "In progress";
    case S::waitingApproval:
        return "Your decision";
    case S::stopping:
        return "Stopping";
    case S::stopped:
        return "Stopped";
    case S::reviewReady:
        return "Your review";
    case S::accepted:
        return "Accepted";
    case S::failed:
        return "Failed";
    case S::cancelled:
        return "Cancelled";
    // Shares the caption after the switch, which also covers a value outside the listed cases.
    case S::attention:
        break;
    }
    return "Needs you";
}

FernTrackView fernTrack(const TaskRecord& task, Localizer& localizer) {
    FernTrackView view;
    view.stage = stage(task);
    view.tone = tone(task);
    view.live = isLive(task);
    view.caption = stageCaption(task.state);
    // The stage counts from 0 to index the names, but is spoken from 1: stage 2 becomes "Stage 3
    // of 4".
    const auto& name = view.names[std::size_t(view.stage)];
    view.accessibility = Loc("Stage %@ of 4, %@: %@", view.stage + 1, localizer.tr(name),
                             localizer.trText(task.statusLabel()));
    return view;
}

} // namespace fb
