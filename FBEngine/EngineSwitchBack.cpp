// Moving a handed-off task back to the agent it started with, and replacing a live session by one of
// another agent inside the same run.

#include "FBEngine/EngineInternals.hpp"

#include "FBCore/HostError.hpp"

#include <algorithm>

namespace fb {

asio::awaitable<void> Engine::switchBack(UUID id) {
    auto found = tasks.find(id);
    if (found == tasks.end()) throw HostError("That task no longer exists.");
    TaskRecord task = found->second;
    if (task.kind != TaskKind::agent || !task.handoff)
        throw HostError("This task is on the agent it started with.");
    if (task.state == TaskState::starting || task.state == TaskState::stopping)
        throw HostError("The task is busy right now. Try again in a moment.");
    AgentKind first = task.handoff->from;
    auto status = std::find_if(agents.begin(), agents.end(),
                               [&](const AgentStatus& each) { return each.kind == first; });
    if (status == agents.end()) throw HostError(std::string(label(first)) + " is not available.");
    if (status->problem) throw HostError(*status->problem);
    Date at = now();
    if (first != task.agent) {
        if (auto limit = limits.find(first); limit != limits.end() && limit->second.isOut(at))
            throw HostError(usageOutText(first) + ". Switch back once it resets.");
    }

    Run::Session* running = sessionOf(id);
    if (running && (task.state == TaskState::running || task.state == TaskState::waitingApproval)) {
        // The agent is working: let it reach a safe point first.
        if (running->returnSince) co_return;
        running->returnSince = at;
        activity(id, "Switching back to " + task.handoffSource().value_or("") + " after this step");
        pauseAtSafePoint(id, at);
        co_return;
    }
    std::string text = handoffs.comeBack(task, false);
    commit(std::move(task));
    note(id, text, ItemKind::system, ItemStatus::info);
    schedule();
}

asio::awaitable<void> Engine::returnNow(UUID id, UUID generation) {
    if (!current(id, generation) || !tasks.at(id).handoff) co_return;
    TaskRecord task = tasks.at(id);
    std::string text = handoffs.comeBack(task, true);
    save(std::move(task));
    note(id, text, ItemKind::system, ItemStatus::info);
    TaskRecord back = tasks.at(id);
    co_await switchAgent(id, std::move(back));
}

asio::awaitable<void> Engine::switchAgent(UUID id, TaskRecord to) {
    std::optional<Run> old = endRun(id);
    // Every continuation of the old session stops at its next generation check.
    UUID generation = beginRun(id);
    if (old) closeOpenItems(std::move(old->open), ItemStatus::failed);
    if (auto found = tasks.find(id); found != tasks.end() && found->second.approval &&
                                     found->second.approval->state == ApprovalState::pending) {
        found->second.approval->state = ApprovalState::invalidated;
    }
    move(id, TaskState::starting, "Switching to " + std::string(label(to.agent)));
    if (old && old->session) co_await old->session->agent->shutdown();
    // A local model the old agent used must not stay held by the task; the new session acquires its own.
    co_await models.release(id);

    std::optional<std::string> failure;
    if (isStarting(id, generation)) {
        try {
            co_await openSession(id, generation);
        } catch (const std::exception& error) {
            failure = error.what();
        }
    }
    if (!failure && isStarting(id, generation)) {
        try {
            co_await nextTurn(id, generation);
        } catch (const std::exception& error) {
            failure = error.what();
        }
    }
    if (failure && current(id, generation)) co_await halt(id, TaskState::failed, std::move(*failure));
}

} // namespace fb
