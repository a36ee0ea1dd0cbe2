// Turns: sending the next queued message, taking in the session's events, and what follows a turn's end.

#include "FBEngine/EngineInternals.hpp"

#include <exception>
#include <utility>
#include <vector>

namespace fb {

asio::awaitable<void> Engine::nextTurn(UUID id, UUID generation) {
    auto task = tasks.find(id);
    Run::Session* running = current(id, generation) ? sessionOf(id) : nullptr;
    if (task == tasks.end() || !running) co_return;
    if (task->second.queued.empty()) {
        co_await finalize(id, generation);
        co_return;
    }
    // The message, the turn count and the running state are stored together before the send awaits.
    std::string message = task->second.queued.front();
    task->second.queued.erase(task->second.queued.begin());
    // Only a follow-up sent during a turn was stored as queued.
    if (task->second.turns >= 1) delivered(id, task->second.attempt, message);
    task->second.turns += 1;
    running->turnStarted = now();
    std::shared_ptr<AgentSession> session = running->agent;
    move(id, TaskState::running, "Working");
    co_await session->send(std::move(message));
}

void Engine::delivered(const UUID& task, std::int64_t attempt, const std::string& message) {
    std::vector<TimelineItem> items;
    try {
        items = store.items(task, 0);
    } catch (const std::exception& error) {
        // The label is stale, but the turn goes on.
        log(std::string("could not read the timeline: ") + error.what());
        return;
    }
    for (TimelineItem& item : items) {
        if (item.kind == ItemKind::user && item.attempt == attempt && item.detail == "Queued" &&
            item.text == message) {
            item.detail.clear();
            add(std::move(item));
            return;
        }
    }
}

asio::awaitable<void> Engine::ingest(UUID id, UUID generation, AgentEvent event) {
    co_await absorb(id, generation, std::move(event));
    retryPause(id);
}

void Engine::ingestNow(const UUID& id, const UUID& generation, AgentEvent event) {
    absorbNow(id, generation, event);
    retryPause(id);
}

void Engine::retryPause(const UUID& id) {
    Run::Session* running = sessionOf(id);
    if (running && (running->overBudgetSince || running->returnSince)) budgets.pauseAtSafePoint(id, now());
}

asio::awaitable<void> Engine::turnEnded(UUID id, UUID generation, TurnOutcome outcome, std::string message) {
    if (Run* run = runOf(id)) {
        closeOpenItems(std::exchange(run->open, {}),
                       outcome == TurnOutcome::completed ? ItemStatus::ok : ItemStatus::failed);
        run->live = {};
        // Requests still waiting behind a card belong to the turn that ended; they are never answered.
        run->backlog.clear();
    }
    auto found = tasks.find(id);
    if (found == tasks.end()) co_return;
    // Every decision below is taken on the task as the turn left it.
    const TaskRecord snapshot = found->second;

    if (snapshot.approval && snapshot.approval->state == ApprovalState::pending)
        co_await settle(id, *snapshot.approval, ApprovalState::invalidated, std::nullopt);

    auto running = [&]() -> const Run::Session* { return sessionOf(id); };
    if (snapshot.state == TaskState::stopping) {
        co_await halt(id, TaskState::stopped, "Stopped by you.");
    } else if (snapshot.budget && snapshot.budget->isSpent() && !snapshot.handoff &&
               (outcome != TurnOutcome::completed || !snapshot.queued.empty())) {
        co_await budgets.overBudget(id, generation, outcome != TurnOutcome::completed);
    } else if (running() && running()->returnSince && snapshot.handoff) {
        co_await budgets.returnNow(id, generation);
    } else if (snapshot.spend && snapshot.spend->isReached() && snapshot.paidModel()) {
        co_await budgets.overSpend(id, generation, outcome == TurnOutcome::completed);
    } else if (snapshot.output && snapshot.output->isReached() && snapshot.agent == AgentKind::dsh) {
        if (outcome == TurnOutcome::completed) {
            // The finished turn's work is saved before the task waits at its limit.
            bool kept = co_await keepWork(id, generation);
            if (!kept) co_return;
        }
        co_await halt(id, TaskState::attention, budgets.outputStop(snapshot, *snapshot.output));
    } else if (outcome == TurnOutcome::failed) {
        if (running() && running()->limitReached) {
            bool takenOver = co_await budgets.outOfUsage(id, message);
            if (takenOver) co_return;
        }
        // g++ 12 mishandles a temporary made by a conditional inside an awaited call: name it first.
        std::string note = message.empty() ? "The agent reported a failure." : message;
        co_await halt(id, TaskState::failed, std::move(note));
    } else if (outcome == TurnOutcome::interrupted) {
        co_await halt(id, TaskState::stopped, "The agent's turn was interrupted.");
    } else if (auto fresh = tasks.find(id); fresh != tasks.end() && !fresh->second.queued.empty()) {
        std::optional<std::string> failure;
        try {
            co_await nextTurn(id, generation);
        } catch (const std::exception& error) {
            failure = error.what();
        }
        if (failure && current(id, generation)) co_await halt(id, TaskState::failed, *failure);
    } else {
        co_await finalize(id, generation);
    }
}

} // namespace fb
