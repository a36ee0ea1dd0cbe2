// What happens once a task's budget is used up: the notes that say so, the hand-off or stop during a run,
// and the pause at a safe point that lets a turn stop without cutting a command off.

#include "FBEngine/Budgets.hpp"

#include "FBEngine/Clock.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/basic_waitable_timer.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <stdexcept>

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

const TaskRecord& Budgets::record(const UUID& id) const {
    const TaskRecord* task = host.taskRecord(id);
    if (!task) throw std::out_of_range("no such task");
    return *task;
}

std::optional<UUID> Budgets::generationOf(const UUID& task) {
    const Run* run = host.liveRun(task);
    if (!run) return std::nullopt;
    return run->generation;
}

std::string Budgets::budgetReachedText(AgentKind agent, const std::optional<UsageBudget>& budget) const {
    std::string window = "weekly";
    if (const UsageLimit* limit = host.limitOf(agent)) {
        if (auto longest = limit->budgetWindow()) window = longest->name;
    }
    return std::string(label(agent)) + " reached this task's usage budget (" +
           UsageBudget::figure(budget ? budget->points : 0) + "%" + " of its " + window + " allowance).";
}

std::string Budgets::spendReachedText(const TaskRecord& task) const {
    return std::string(label(task.agent)) + " reached this task's spending budget (" +
           SpendBudget::label(task.spend ? task.spend->limit : 0) + " on " +
           host.hostSettings().modelLabel(task.model, task.agent) + ").";
}

std::string Budgets::budgetStop(AgentKind agent, const UsageBudget& budget) const {
    return budgetReachedText(agent, budget) + " Resume to give it another " +
           UsageBudget::figure(budget.points) + "%" +
           (host.hostSettings().fallback
                ? ", or set up " + std::string(label(host.hostSettings().fallbackAgent)) +
                      " in Settings so tasks carry on by themselves."
                : ".");
}

std::string Budgets::spendStop(const TaskRecord& task, const SpendBudget& spend) const {
    return spendReachedText(task) + " Resume to give it another " + SpendBudget::label(spend.step) +
           (host.hostSettings().fallback && !task.handoff
                ? ", or set a model on this Mac for the fallback in Settings so tasks carry on by themselves."
                : ".");
}

std::string Budgets::outputStop(const TaskRecord& task, const OutputBudget& output) const {
    return std::string(label(task.agent)) + " reached this task's output limit (" + output.limitLabel() +
           " on " + host.hostSettings().modelLabel(task.model, task.agent) + "). " +
           "Resume to let it write as much again.";
}

asio::awaitable<void> Budgets::overBudget(UUID id, UUID generation, bool inFlight) {
    if (!host.currentRun(id, generation)) co_return;
    const TaskRecord& task = record(id);
    if (!task.budget || !task.budget->isSpent()) co_return;
    // Once on the fallback agent, the first agent's allowance no longer matters.
    if (task.handoff) co_return;
    std::string note = budgetStop(task.agent, *task.budget);
    bool handedOff = co_await handOff(id, inFlight, Handoff::Reason::budget);
    co_await carryOn(id, generation, handedOff, !inFlight, std::move(note));
}

asio::awaitable<void> Budgets::overSpend(UUID id, UUID generation, bool finished) {
    if (!host.currentRun(id, generation)) co_return;
    const TaskRecord& task = record(id);
    if (!task.spend || !task.spend->isReached()) co_return;
    std::string note = spendStop(task, *task.spend);
    bool handedOff = false;
    // On the fallback agent already: no second hand-off.
    if (!task.handoff) handedOff = co_await handOff(id, true, Handoff::Reason::budget);
    co_await carryOn(id, generation, handedOff, finished, std::move(note));
}

asio::awaitable<void> Budgets::carryOn(UUID id, std::optional<UUID> generation, bool handedOff, bool finished,
                                       std::string note) {
    // The user may have stopped the run while the hand-off listed the changed files.
    if (generation && !host.currentRun(id, *generation)) co_return;
    if (!handedOff) {
        // A finished turn's work is the user's to review or resume from, whatever the budget says.
        if (finished && generation) {
            bool kept = co_await host.saveWork(id, *generation);
            if (!kept) co_return;
        }
        co_await host.haltRun(id, TaskState::attention, std::move(note));
    } else if (const TaskRecord* task = host.taskRecord(id)) {
        TaskRecord fallback = *task;
        co_await host.changeAgent(id, std::move(fallback));
    }
}

void Budgets::pauseAtSafePoint(const UUID& id, Date at) {
    Run* run = host.liveRun(id);
    if (!run || !run->session) return;
    Run::Session& running = *run->session;
    std::optional<Date> cause = running.overBudgetSince ? running.overBudgetSince : running.returnSince;
    if (!cause || running.pausing) return;
    const TaskRecord* task = host.taskRecord(id);
    if (!task) return;
    if (task->state != TaskState::running && task->state != TaskState::waitingApproval) return;

    // A card waiting for the user is the safest point of all; otherwise a command or file change in
    // progress holds the pause back, but not forever.
    bool waitsForUser = task->approval && task->approval->state == ApprovalState::pending;
    if (!waitsForUser && at.secondsSince(*cause) <= safePointWait) {
        for (const auto& [native, item] : run->open)
            if (holdsPause(item)) return;
    }

    running.pausing = true;
    if (running.overBudgetSince) host.setActivity(id, "Reached its usage budget");
    host.spawnWork(pauseTurn(running.agent, id, run->generation));
}

asio::awaitable<void> Budgets::pauseTurn(std::shared_ptr<AgentSession> session, UUID id, UUID generation) {
    bool interrupted = true;
    try {
        co_await session->interrupt();
    } catch (const std::exception&) {
        interrupted = false;
    }
    if (!interrupted) co_await afterPause(id, generation);
    // The interrupted turn's end normally changes the agent; this covers an agent that never reports it.
    asio::any_io_executor engine = co_await asio::this_coro::executor;
    asio::basic_waitable_timer<BootClock> timer(engine);
    timer.expires_after(pauseFallback);
    std::error_code ignored;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    co_await afterPause(id, generation);
}

asio::awaitable<void> Budgets::afterPause(UUID id, UUID generation) {
    const Run::Session* running = host.liveSession(id);
    if (running && !running->overBudgetSince && running->returnSince) {
        co_await returnNow(id, generation);
    } else {
        co_await overBudget(id, generation, true);
    }
}

} // namespace fb
