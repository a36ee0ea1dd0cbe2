// Usage metering: token, allowance, spending and output reports of a task's session, and charging the rise
// of a subscription window to the usage budgets of the tasks that caused it.

#include "FBEngine/Metering.hpp"

#include <cmath>

namespace fb {

namespace {

/// A spending report that moves the figure by no more than this is not worth a save.
constexpr double spendingTolerance = 0.0000005;

} // namespace

void Metering::report(const UUID& id, const TaskRecord& snapshot, const AgentEvent::usage& report) {
    const TaskRecord* found = host.taskRecord(id);
    if (!found) return;
    if (Run::Session* running = host.liveSession(id)) {
        // A smaller figure than the last one means the agent started counting again.
        double weight = UsageLedger::weight(report._0);
        running->consumed += weight >= running->lastReport ? weight - running->lastReport : weight;
        running->lastReport = weight;
    }
    if (snapshot.usage != report._0) {
        TaskRecord task = *found;
        task.usage = report._0;
        host.saveTask(std::move(task));
    }
}

void Metering::report(const UUID& id, const TaskRecord& snapshot, const AgentEvent::limit& report) {
    if (!host.taskRecord(id)) return;
    UsageLimit limit = report._0;
    if (Run::Session* running = host.liveSession(id)) {
        charge(limit, running->kind);
        if (limit.reached) running->limitReached = true;
    }
    std::map<AgentKind, UsageLimit>& limits = host.usageLimits();
    auto kept = limits.find(snapshot.agent);
    if (kept != limits.end() && kept->second.reached && limit.reached) {
        // A later report of the same exhaustion may leave out what an earlier one said.
        if (!limit.resetsAt && kept->second.resetsAt && *kept->second.resetsAt > host.now())
            limit.resetsAt = kept->second.resetsAt;
        if (!limit.usedPercent) limit.usedPercent = kept->second.usedPercent;
        if (limit.window.empty()) limit.window = kept->second.window;
    }
    if (kept != limits.end()) {
        UsageLimit compared = limit;
        compared.observedAt = kept->second.observedAt;
        if (compared == kept->second) return;
    }
    limits[snapshot.agent] = limit;
    std::map<std::string, UsageLimit> stored;
    for (const auto& [kind, each] : limits)
        stored[std::string(rawValue(kind))] = each;
    try {
        host.storeLimits(stored);
    } catch (const std::exception&) {
        // Kept in memory; the next change stores the whole map again.
    }
}

void Metering::report(const UUID& id, const TaskRecord& snapshot, const AgentEvent::spend& report) {
    const TaskRecord* found = host.taskRecord(id);
    if (!found) return;
    TaskRecord task = *found;
    SpendBudget budget = snapshot.spend.value_or(SpendBudget::make(report.limit));
    double soFar = report.spent + budget.carried;
    if (report.reached && !budget.reachedAt) {
        budget.spent = soFar;
        budget.reachedAt = host.now();
        task.spend = budget;
        host.saveTask(std::move(task));
        if (!report.summary.empty()) host.writeNote(id, report.summary, ItemKind::agent, ItemStatus::ok);
    } else if (!snapshot.spend || std::abs(soFar - budget.spent) > spendingTolerance) {
        budget.spent = soFar;
        task.spend = budget;
        host.saveTask(std::move(task));
    }
}

void Metering::report(const UUID& id, const TaskRecord& snapshot, const AgentEvent::output& report) {
    const TaskRecord* found = host.taskRecord(id);
    if (!found || !snapshot.output) return;
    OutputBudget budget = *snapshot.output;
    std::int64_t soFar = report.used + budget.carried;
    if (report.reached && !budget.reachedAt) {
        budget.reachedAt = host.now();
    } else if (budget.used == soFar && (report.answer < 1 || report.answer == budget.answer)) {
        return;
    }
    budget.used = soFar;
    if (report.answer > 0) budget.answer = report.answer;
    TaskRecord task = *found;
    task.output = budget;
    host.saveTask(std::move(task));
}

void Metering::charge(const UsageLimit& limit, AgentKind from) {
    auto window = limit.budgetWindow();
    if (!window) return;
    UsageLedger& ledger = host.usageLedger();
    std::map<UUID, double> totals;
    for (const UUID& id : ledger.running(from)) {
        const Run::Session* session = host.liveSession(id);
        totals[id] = session ? session->consumed : 0;
    }
    for (const auto& [id, share] : ledger.read(*window, from, totals)) {
        const TaskRecord* found = host.taskRecord(id);
        // A task on its fallback agent is not spending its first agent's allowance.
        if (!found || !found->budget || found->agent != from || found->handoff) continue;
        TaskRecord task = *found;
        bool spentBefore = task.budget->isSpent();
        task.budget->spent += share;
        if (task.budget->isSpent()) {
            if (!spentBefore) task.budget->reachedAt = host.now();
            Run::Session* running = host.liveSession(id);
            if (running && !running->overBudgetSince) running->overBudgetSince = host.now();
        }
        host.saveTask(std::move(task));
    }
}

} // namespace fb
