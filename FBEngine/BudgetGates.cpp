// The gates a session passes before it opens: the agent's usage, the usage, spending and output budgets,
// and the prompt that tells the first agent what happened while the task was away from it.

#include "FBEngine/Budgets.hpp"

namespace fb {

namespace {

constexpr double spendLeftover = 0.005;

} // namespace

asio::awaitable<bool> Budgets::mayOpen(UUID id, UUID generation) {
    // Each gate's answer is named before it is tested: g++ 12 miscompiled this coroutine with the awaits
    // inside the conditions and the return.
    bool open = co_await usageGate(id, generation);
    if (open) open = co_await spendGate(id, generation);
    if (open) open = co_await outputGate(id);
    if (open) open = co_await comebackPrompt(id, generation);
    co_return open;
}

asio::awaitable<std::optional<bool>> Budgets::handOffAtStart(UUID id, UUID generation,
                                                             Handoff::Reason reason) {
    // A hand-off lists the worktree through Git and so awaits: whatever changed meanwhile, a run that is no
    // longer starting is not this call's to continue.
    bool taken = co_await handOff(id, false, reason);
    if (!host.startingRun(id, generation)) co_return std::nullopt;
    co_return taken;
}

asio::awaitable<bool> Budgets::usageGate(UUID id, UUID generation) {
    TaskRecord task = record(id);
    if (const UsageLimit* limit = host.limitOf(task.agent); limit && limit->isOut(host.now())) {
        std::optional<bool> taken = co_await handOffAtStart(id, generation, Handoff::Reason::limit);
        if (!taken) co_return false;
        task = record(id);
    }
    if (!task.handoff && task.budget && task.budget->isSpent()) {
        UsageBudget budget = *task.budget;
        std::optional<bool> taken = co_await handOffAtStart(id, generation, Handoff::Reason::budget);
        if (!taken) co_return false;
        if (!*taken) {
            std::string note = budgetStop(record(id).agent, budget);
            co_await host.haltRun(id, TaskState::attention, std::move(note));
            co_return false;
        }
    }
    co_return true;
}

asio::awaitable<bool> Budgets::spendGate(UUID id, UUID generation) {
    TaskRecord task = record(id);
    if (!task.spend || !task.paidModel()) co_return true;
    SpendBudget spend = *task.spend;
    if (task.sessionID.empty() && spend.carried != spend.spent) spend.carried = spend.spent;
    if (spend.limit - spend.carried < spendLeftover && !spend.reachedAt) spend.reachedAt = host.now();
    if (spend != *task.spend) {
        task.spend = spend;
        host.saveTask(task);
    }
    if (!spend.isReached()) co_return true;
    bool taken = false;
    if (!task.handoff) {
        std::optional<bool> outcome = co_await handOffAtStart(id, generation, Handoff::Reason::budget);
        if (!outcome) co_return false;
        taken = *outcome;
    }
    if (taken) co_return true;
    std::string note = spendStop(record(id), spend);
    co_await host.haltRun(id, TaskState::attention, std::move(note));
    co_return false;
}

asio::awaitable<bool> Budgets::outputGate(UUID id) {
    TaskRecord task = record(id);
    if (task.agent != AgentKind::dsh || !task.output) co_return true;
    OutputBudget output = *task.output;
    if (task.sessionID.empty() && output.carried != output.used) output.carried = output.used;
    if (output.limit() >= 1 && output.used >= output.limit() && !output.reachedAt)
        output.reachedAt = host.now();
    if (output != *task.output) {
        task.output = output;
        host.saveTask(task);
    }
    if (!output.isReached()) co_return true;
    std::string note = outputStop(task, output);
    co_await host.haltRun(id, TaskState::attention, std::move(note));
    co_return false;
}

asio::awaitable<bool> Budgets::comebackPrompt(UUID id, UUID generation) {
    TaskRecord task = record(id);
    if (!task.comeback) co_return true;
    Comeback comeback = *task.comeback;
    if (task.turns > 0) {
        std::optional<std::string> next;
        if (!comeback.inFlight && !task.queued.empty()) {
            next = task.queued.front();
            task.queued.erase(task.queued.begin());
        }
        std::string prompt = co_await takeover(task, comeback.from, comeback.fromModel, next, Why::comeback);
        if (!host.startingRun(id, generation)) co_return false;
        task = record(id);
        // Messages only join the back of the queue meanwhile, so the front is still the one taken.
        if (next && !task.queued.empty()) task.queued.erase(task.queued.begin());
        task.queued.insert(task.queued.begin(), std::move(prompt));
    }
    task.comeback.reset();
    host.saveTask(task);
    co_return true;
}

} // namespace fb
