/*
 * Assembles a task's header: title, status, a line of facts and the buttons with the commands they
 * carry. The line of facts depends on the view mode, and the buttons on the task's state, the
 * inspector and whether the service can be reached. Everything is worked out afresh from the model
 * and the task on each call.
 */
#include "TaskHeaderView.hpp"

#include "DisplayRules.hpp"
#include "LastKnown.hpp"

namespace fb {

namespace {

// No title means no stop button. A task already stopping is offered the stronger wording, though
// the command sent is the same.
std::optional<Loc> stopTitle(TaskState state) {
    switch (state) {
    case TaskState::starting:
    case TaskState::running:
    case TaskState::waitingApproval:
    case TaskState::verifying:
        return Loc("Stop");
    case TaskState::stopping:
        return Loc("Force Stop");
    default:
        return std::nullopt;
    }
}

/// "Claude Code (Opus)": the agent and, when one is chosen, its model's short name.
std::string agentText(const AppModel& model, const TaskRecord& task, Localizer& localizer) {
    std::string text = agentName(task.agent, localizer);
    if (!task.model.empty()) text += " (" + model.settings->modelLabel(task.model, task.agent) + ")";
    return text;
}

// Adds, in order, the agent, its access, and then the budget, spend and output where they apply.
void addAgentParts(std::vector<std::string>& parts, const AppModel& model, const TaskRecord& task,
                   Localizer& localizer) {
    auto agent = agentText(model, task, localizer);
    // A takeover replaces the plain agent text with a whole translated sentence, so that each
    // language can order the two names itself. Without a handoff source, the name of the agent it
    // came from stands in.
    if (task.handoff) {
        auto source = task.handoffSource().value_or(agentName(task.handoff->from, localizer));
        agent = localizer.tr(task.handoff->overBudget()
                                 ? Loc("%@, took over from %@ at its budget", agent, source)
                                 : Loc("%@, took over from %@", agent, source));
    }
    parts.push_back(std::move(agent));
    parts.push_back(localizer.trText(label(task.access)));
    // Left out after a handoff, even when the task has a budget.
    if (task.budget && !task.handoff)
        parts.push_back(localizer.tr(Loc("budget %@", localizer.trText(task.budget->summary()))));
    if (task.spend && task.paidModel())
        parts.push_back(localizer.tr(Loc("budget %@", localizer.trText(task.spend->summary()))));
    if (task.agent == AgentKind::dsh && task.output && (task.output->used > 0 || task.output->limit() >= 1))
        parts.push_back(localizer.trText(task.output->summary()));
}

} // namespace

std::string taskMeta(const AppModel& model, const TaskRecord& task, Localizer& localizer) {
    std::vector<std::string> parts;
    auto project = model.project(task.projectID);
    parts.push_back(project ? project->name : localizer.tr("Unknown project"));
    if (model.mode() == ViewMode::simple) {
        // Simple mode tells of a takeover but leaves out access, budgets, attempt and branch. The
        // lines below read the handoff unchecked, relying on a source being present only with one.
        if (auto source = task.handoffSource()) {
            // When the agent did not change, its model's label names the one that took over.
            auto runner = task.handoff->from == task.agent
                              ? model.settings->modelLabel(task.model, task.handoff->from)
                              : agentName(task.agent, localizer);
            parts.push_back(localizer.tr(task.handoff->overBudget()
                                             ? Loc("%@ took over from %@ at its budget", runner, *source)
                                             : Loc("%@ took over from %@", runner, *source)));
        }
    } else {
        if (task.kind == TaskKind::agent) addAgentParts(parts, model, task, localizer);
        if (task.attempt > 1) parts.push_back(localizer.tr(Loc("attempt %@", task.attempt)));
        if (!task.branch.empty()) parts.push_back(task.branch);
    }
    std::string text;
    // The separator goes before a part only once there is text, so the line never starts with one:
    // "Fern" and "attempt 2" give "Fern · attempt 2".
    for (const auto& part : parts)
        text += (text.empty() ? "" : " \u00B7 ") + part;
    return text;
}

TaskHeaderView taskHeader(const AppModel& model, const TaskRecord& task, Localizer& localizer) {
    TaskHeaderView view;
    view.title = shownTitle(task, localizer);
    view.status = shownStatus(model, task, localizer).resolve(localizer);
    view.statusInk = ink(tone(task));
    view.meta = taskMeta(model, task, localizer);
    if (auto source = task.handoffSource(); source && canSwitchBack(task))
        view.switchBack = HeaderButton{
            localizer.tr(Loc("Switch Back to %@", *source)),
            localizer.tr(
                Loc("Give the task back to %@, in the same worktree. A budget that was used up is granted "
                    "once more.",
                    *source)),
            CommandOp{CommandOp::switchBack{task.id}}};
    // Expert mode with the inspector open drops the stop button and the further actions. The
    // switch back, set above, remains in the view.
    view.buttons = !(model.mode() == ViewMode::expert && model.showInspector());
    if (!view.buttons) return view;
    if (auto title = stopTitle(task.state)) {
        // While cut off, the button stays but is disabled, and the reason takes the place of its
        // usual explanation.
        const auto why = cutOffReason(model);
        view.stop = HeaderButton{
            localizer.tr(*title),
            localizer.tr(why.value_or("Ask the agent to stop. Shown as stopping until it confirms.")),
            CommandOp{CommandOp::stop{task.id}}, !why};
    }
    if (!task.group) view.moreActions = localizer.tr("More actions");
    return view;
}

} // namespace fb
