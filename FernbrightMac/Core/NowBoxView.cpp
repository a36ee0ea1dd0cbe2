/*
 * Builds the box afresh from the task and the model on each call, with nothing at all for a task
 * that is not live.
 */
#include "NowBoxView.hpp"

#include "DisplayRules.hpp"

namespace fb {

std::optional<NowBoxView> nowBox(const AppModel& model, const TaskRecord& task, Localizer& localizer) {
    if (!isLive(task)) return std::nullopt;
    NowBoxView view;
    view.label = localizer.tr("Now");
    view.what = localizer.trText(task.activity.empty() ? label(task.state) : task.activity);
    // A task that is itself still queued shows no count, even when follow-ups wait behind it.
    if (!task.queued.empty() && task.state != TaskState::queued)
        view.queued = localizer.tr(Loc("%@ queued", std::int64_t(task.queued.size())));
    if (model.mode() != ViewMode::simple && !model.live->output.empty()) view.output = model.live->output;
    view.pulse = true;
    return view;
}

} // namespace fb
