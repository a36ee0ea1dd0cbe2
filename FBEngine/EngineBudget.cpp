// What happens once a task's budget is used up: the notes that say so, the hand-off or stop during a run,
// and the pause at a safe point that lets a turn stop without cutting a command off.

#include "FBEngine/EngineInternals.hpp"

#include <asio/redirect_error.hpp>

#include <chrono>

namespace fb {

namespace {

/// How long a running command or file change may hold a due pause back.
constexpr double safePointWait = 120;
/// How long the pause waits for the interrupted turn to end before changing agent anyway.
constexpr auto pauseFallback = std::chrono::seconds(15);

bool holdsPause(const TimelineItem& item) {
    return (item.kind == ItemKind::command || item.kind == ItemKind::fileChange) &&
           item.status == ItemStatus::running;
}

} // namespace

std::string Engine::budgetReachedText(AgentKind agent, const std::optional<UsageBudget>& budget) const {
    std::string window = "weekly";
    if (auto limit = limits.find(agent); limit != limits.end()) {
        if (auto longest = limit->second.budgetWindow()) window = longest->name;
    }
    return std::string(label(agent)) + " reached this task's usage budget (" +
           UsageBudget::figure(budget ? budget->points : 0) + "%" + " of its " + window + " allowance).";
}

std::string Engine::spendReachedText(const TaskRecord& task) const {
    return std::string(label(task.agent)) + " reached this task's spending budget (" +
           SpendBudget::label(task.spend ? task.spend->limit : 0) + " on " +
           settings.modelLabel(task.model, task.agent) + ").";
}

std::string Engine::budgetStop(AgentKind agent, const UsageBudget& budget) const {
    return budgetReachedText(agent, budget) + " Resume to give it another " +
           UsageBudget::figure(budget.points) + "%" +
           (settings.fallback ? ", or set up " + std::string(label(settings.fallbackAgent)) +
                                    " in Settings so tasks carry on by themselves."
                              : ".");
}

std::string Engine::spendStop(const TaskRecord& task, const SpendBudget& spend) const {
    return spendReachedText(task) + " Resume to give it another " + SpendBudget::label(spend.step) +
           (settings.fallback && !task.handoff
                ? ", or set a model on this Mac for the fallback in Settings so tasks carry on by themselves."
                : ".");
}

std::string Engine::outputStop(const TaskRecord& task, const OutputBudget& output) const {
    return std::string(label(task.agent)) + " reached this task's output limit (" + output.limitLabel() +
           " on " + settings.modelLabel(task.model, task.agent) + "). " +
           "Resume to let it write as much again.";
}

asio::awaitable<void> Engine::overBudget(UUID id, UUID generation, bool inFlight) {
    if (!current(id, generation)) co_return;
    const TaskRecord& task = tasks.at(id);
    if (!task.budget || !task.budget->isSpent()) co_return;
    // Once on the fallback agent, the first agent's allowance no longer matters.
    if (task.handoff) co_return;
    std::string note = budgetStop(task.agent, *task.budget);
    bool handedOff = co_await handOff(id, inFlight, Handoff::Reason::budget);
    co_await carryOn(id, generation, handedOff, std::move(note));
}

asio::awaitable<void> Engine::overSpend(UUID id, UUID generation) {
    if (!current(id, generation)) co_return;
    const TaskRecord& task = tasks.at(id);
    if (!task.spend || !task.spend->isReached()) co_return;
    std::string note = spendStop(task, *task.spend);
    bool handedOff = false;
    // On the fallback agent already: no second hand-off.
    if (!task.handoff) handedOff = co_await handOff(id, true, Handoff::Reason::budget);
    co_await carryOn(id, generation, handedOff, std::move(note));
}

asio::awaitable<void> Engine::carryOn(UUID id, std::optional<UUID> generation, bool handedOff,
                                      std::string note) {
    // The user may have stopped the run while the hand-off listed the changed files.
    if (generation && !current(id, *generation)) co_return;
    if (!handedOff) {
        co_await halt(id, TaskState::attention, std::move(note));
    } else if (tasks.contains(id)) {
        TaskRecord fallback = tasks.at(id);
        co_await switchAgent(id, std::move(fallback));
    }
}

void Engine::pauseAtSafePoint(const UUID& id, Date at) {
    Run* run = runOf(id);
    if (!run || !run->session) return;
    Run::Session& running = *run->session;
    std::optional<Date> cause = running.overBudgetSince ? running.overBudgetSince : running.returnSince;
    if (!cause || running.pausing) return;
    auto task = tasks.find(id);
    if (task == tasks.end()) return;
    if (task->second.state != TaskState::running && task->second.state != TaskState::waitingApproval) return;

    // A card waiting for the user is the safest point of all; otherwise a command or file change in
    // progress holds the pause back, but not forever.
    bool waitsForUser = task->second.approval && task->second.approval->state == ApprovalState::pending;
    if (!waitsForUser && at.secondsSince(*cause) <= safePointWait) {
        for (const auto& [native, item] : run->open)
            if (holdsPause(item)) return;
    }

    running.pausing = true;
    if (running.overBudgetSince) activity(id, "Reached its usage budget");
    spawn(pauseTurn(running.agent, id, run->generation));
}

asio::awaitable<void> Engine::pauseTurn(std::shared_ptr<AgentSession> session, UUID id, UUID generation) {
    bool interrupted = true;
    try {
        co_await session->interrupt();
    } catch (const std::exception&) {
        interrupted = false;
    }
    if (!interrupted) co_await afterPause(id, generation);
    // The interrupted turn's end normally changes the agent; this covers an agent that never reports it.
    asio::basic_waitable_timer<BootClock> timer(executor());
    timer.expires_after(pauseFallback);
    std::error_code ignored;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    co_await afterPause(id, generation);
}

asio::awaitable<void> Engine::afterPause(UUID id, UUID generation) {
    const Run::Session* running = sessionOf(id);
    if (running && !running->overBudgetSince && running->returnSince) {
        co_await returnNow(id, generation);
    } else {
        co_await overBudget(id, generation, true);
    }
}

} // namespace fb
