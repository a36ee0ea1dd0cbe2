// Moving a handed-off task back to the agent it started with.

#include "FBEngine/Budgets.hpp"

#include "FBCore/HostError.hpp"

#include <algorithm>

namespace fb {

// Every refusal is thrown before anything changes. A working turn is only asked to pause, and
// `returnNow` completes the move later; otherwise the record changes at once and the scheduler
// picks it up.
asio::awaitable<void> Budgets::switchBack(UUID id) {
    const TaskRecord* found = host.taskRecord(id);
    if (!found) throw HostError("That task no longer exists.");
    TaskRecord task = *found;
    if (task.kind != TaskKind::agent || !task.handoff)
        throw HostError("This task is on the agent it started with.");
    if (task.state == TaskState::starting || task.state == TaskState::stopping)
        throw HostError("The task is busy right now. Try again in a moment.");
    AgentKind first = task.handoff->from;
    const std::vector<AgentStatus>& agents = host.agentStatuses();
    auto status = std::find_if(agents.begin(), agents.end(),
                               [&](const AgentStatus& each) { return each.kind == first; });
    if (status == agents.end()) throw HostError(std::string(label(first)) + " is not available.");
    if (status->problem) throw HostError(*status->problem);
    Date at = host.now();
    // If the hand-off changed only the model, the agent is already in use and its allowance is no
    // reason to refuse.
    if (first != task.agent) {
        if (const UsageLimit* limit = host.limitOf(first); limit && limit->isOut(at))
            throw HostError(usageOutText(first) + ". Switch back once it resets.");
    }

    Run::Session* running = host.liveSession(id);
    if (running && (task.state == TaskState::running || task.state == TaskState::waitingApproval)) {
        // The agent is working: let it reach a safe point first.
        if (running->returnSince) co_return;
        // Must be set before `pauseAtSafePoint`, which does nothing without a cause and measures
        // its 120 second wait from this time. Asking twice does not restart that wait.
        running->returnSince = at;
        host.setActivity(id, "Switching back to " + task.handoffSource().value_or("") + " after this step");
        pauseAtSafePoint(id, at);
        co_return;
    }
    std::string text = decision.comeBack(task, false);
    // A failure to store throws here, so no note claims a move that was not saved.
    host.commitTask(std::move(task));
    host.writeNote(id, text, ItemKind::system, ItemStatus::info);
    host.scheduleTasks();
}

asio::awaitable<void> Budgets::returnNow(UUID id, UUID generation) {
    // The run is checked first because `record` throws for a task that is gone.
    if (!host.currentRun(id, generation) || !record(id).handoff) co_return;
    TaskRecord task = record(id);
    std::string text = decision.comeBack(task, true);
    host.saveTask(std::move(task));
    host.writeNote(id, text, ItemKind::system, ItemStatus::info);
    // Read again because `task` was moved away and saving gives the record a new change version.
    TaskRecord back = record(id);
    co_await host.changeAgent(id, std::move(back));
}

} // namespace fb
