// The hand-off decision: the fallback target of a stopped task, and the move back to the first agent.

#include "FBEngine/HandoffDecision.hpp"

#include "FBCore/Agents.hpp"

namespace fb {

// Decides whether a stopped task can go on with the fallback agent, and rewrites its record when
// the user moves it back. target starts from the configured fallback and narrows it by the reason
// for stopping, while comeBack restores what the hand-off had kept. Nothing is saved here: the
// host is only read, and comeBack changes the caller's record.
bool spentOut(const TaskRecord& task, Handoff::Reason reason) {
    return reason == Handoff::Reason::budget && task.spend && task.spend->isReached() && task.paidModel();
}

bool isLocalModel(const std::string& model) {
    auto choice = ModelChoice::parse(model);
    return choice && !choice->isPaid();
}

// There is no target without a configured model, when the agent reports a problem, or when no
// status is known for it.
std::optional<HandoffDecision::Target> HandoffDecision::fallback() const {
    const HostSettings& settings = host.hostSettings();
    auto model = settings.fallbackChoice();
    if (!model) return std::nullopt;
    for (const AgentStatus& status : host.agentStatuses()) {
        if (status.kind != settings.fallbackAgent) continue;
        if (status.problem) return std::nullopt;
        return Target{settings.fallbackAgent, *model};
    }
    return std::nullopt;
}

std::optional<HandoffDecision::Target> HandoffDecision::target(const TaskRecord& task,
                                                               Handoff::Reason reason) const {
    if (task.kind != TaskKind::agent || task.group) return std::nullopt;
    auto target = fallback();
    if (!target) return std::nullopt;
    // After a spent budget the same agent is allowed, but only with a different, local model. For
    // any other reason the agent itself must differ.
    if (spentOut(task, reason)) {
        // A R-Odez task on a paid provider may go on with R-Odez on a local model.
        if (!isLocalModel(target->model)) return std::nullopt;
        if (target->agent == task.agent && target->model == task.model) return std::nullopt;
    } else if (target->agent == task.agent) {
        return std::nullopt;
    }
    return target;
}

std::string HandoffDecision::comeBack(TaskRecord& task, bool inFlight) const {
    if (!task.handoff) return "";
    // The current agent and model are read before they are overwritten, since the comeback entry
    // records them.
    AgentKind fallback = task.agent;
    std::string fallbackModel = task.model;
    task.agent = task.handoff->from;
    task.model = task.handoff->fromModel;
    task.sessionID = task.handoff->fromSession.value_or("");
    task.handoff.reset();
    task.comeback = Comeback{fallback, fallbackModel, inFlight};

    std::optional<std::string> granted;
    if (task.budget && task.budget->isSpent()) {
        task.budget = UsageBudget{task.budget->points, 0, std::nullopt};
        granted = UsageBudget::figure(task.budget->points) + "%";
    }
    if (task.spend) {
        // This tests the restored agent and model, so the fields above must be set first. A spend
        // budget not yet reached stays as it is.
        if (task.paidModel() && !isSubscription(task.agent)) {
            if (task.spend->isReached()) {
                task.spend->grant();
                granted = SpendBudget::label(task.spend->step);
            }
        } else {
            // A subscription or a free model is not billed by the request.
            task.spend.reset();
        }
    }
    // If both sides use the same agent, its name would not tell them apart, so the model is named
    // instead.
    std::string who = task.agent == fallback ? host.hostSettings().modelLabel(task.model, task.agent)
                                             : std::string(label(task.agent));
    return "Switched back to " + who + " by you" +
           (granted ? ", with another " + *granted + " budget." : ".");
}

} // namespace fb
