/*
 * Splits each rise of an agent kind's usage window among the tasks running on it. join sets a
 * task's mark, read compares current consumption with the marks and then moves them forward, and
 * leave turns a task's unread consumption into the meter's departed amount. All three work on one
 * Meter per kind. The first reading of a window only sets a baseline, so shares come from the
 * second reading at the earliest.
 */
#include "FBEngine/UsageLedger.hpp"

#include <algorithm>
#include <cmath>

namespace fb {

namespace {

double consumptionOf(const std::map<UUID, double>& consumed, const UUID& task, double otherwise) {
    auto found = consumed.find(task);
    return found == consumed.end() ? otherwise : found->second;
}

/// Every mark moves to the task's consumption now; a task missing from `consumed` keeps its mark.
void remark(UsageLedger::Meter& meter, const std::map<UUID, double>& consumed) {
    for (auto& [task, mark] : meter.marks)
        mark = consumptionOf(consumed, task, mark);
}

} // namespace

// For 1000 input tokens, 800 of them cached, and 100 output tokens the weight is 80 + 200 + 500 =
// 780. Capping the cached count at the input keeps the uncached part from going negative.
double UsageLedger::weight(const Usage& usage) {
    auto input = static_cast<double>(usage.inputTokens);
    double cached = std::min(static_cast<double>(usage.cachedInputTokens), input);
    return 0.1 * cached + (input - cached) + 5 * static_cast<double>(usage.outputTokens);
}

void UsageLedger::join(const UUID& task, AgentKind kind, double consumed, Date now) {
    Meter& meter = meters[kind];
    if (meter.marks.empty()) {
        // Example: a task marked at 100 leaves at 130, so departed is 30. Rejoining in time at 130
        // puts its mark back at 100, and the next reading counts those 30 as its own; departed is
        // zeroed so they are not counted twice.
        if (meter.last && meter.last->task == task && now.secondsSince(meter.last->at) <= rejoinGrace &&
            meter.fresh) {
            // Back before anyone else: what it consumed while away is still owed at the next reading.
            meter.marks[task] = consumed - meter.departed;
            meter.departed = 0;
            meter.last.reset();
            return;
        }
        // Nobody was counted since the last reading, so the window's rise since then is nobody's.
        meter.fresh = false;
        meter.departed = 0;
    }
    // Once another task joins, the one that left last can no longer resume its old mark.
    meter.last.reset();
    meter.marks[task] = consumed;
}

std::map<UUID, double> UsageLedger::read(const UsageWindow& window, AgentKind kind,
                                         const std::map<UUID, double>& consumed) {
    Meter& meter = meters[kind];
    // A window shorter than the followed one is ignored. A longer one passes, and its different id
    // makes it the new baseline below.
    if (!meter.window.empty() && window.minutes < meter.minutes) return {};

    // Only a reset time known on both sides can count as moved. Each accepted reading stores its
    // own time, so the shift is measured between neighbouring readings.
    bool resetMoved = window.resetsAt && meter.resetsAt &&
                      std::abs(window.resetsAt->secondsSince(*meter.resetsAt)) > resetShift;
    // In each of these cases the old `used` is no basis for a difference, so the reading becomes
    // the new baseline and nobody is charged for it.
    if (!meter.fresh || meter.window != window.id || window.used < meter.used - tolerance || resetMoved) {
        meter.window = window.id;
        meter.minutes = window.minutes;
        meter.used = window.used;
        meter.resetsAt = window.resetsAt;
        meter.fresh = true;
        meter.departed = 0;
        remark(meter, consumed);
        return {};
    }

    meter.resetsAt = window.resetsAt;
    double rise = window.used - meter.used;
    // Small rises are kept back until they add up to one that counts.
    if (rise <= tolerance) return {};

    std::map<UUID, double> fresh;
    // Starting from departed means the running tasks are not charged for those that left, so the
    // shares may add up to less than the rise.
    double pool = meter.departed;
    for (const auto& [task, mark] : meter.marks) {
        double since = std::max(0.0, consumptionOf(consumed, task, mark) - mark);
        fresh[task] = since;
        pool += since;
    }
    std::map<UUID, double> shares;
    // With a rise of 4, tasks at 30 and 10 and 40 departed, the pool is 80 and the shares are 1.5
    // and 0.5. When nobody consumed anything the rise is split evenly; with no marks that loop
    // does not run, so nothing is divided by zero.
    if (pool > 0) {
        for (const auto& [task, since] : fresh)
            if (since > 0) shares[task] = rise * since / pool;
    } else {
        for (const auto& [task, since] : fresh)
            shares[task] = rise / static_cast<double>(fresh.size());
    }

    meter.used = window.used;
    meter.departed = 0;
    remark(meter, consumed);
    return shares;
}

std::set<UUID> UsageLedger::running(AgentKind kind) const {
    std::set<UUID> tasks;
    auto found = meters.find(kind);
    if (found == meters.end()) return tasks;
    for (const auto& [task, mark] : found->second.marks)
        tasks.insert(task);
    return tasks;
}

// A task without a mark is ignored, so leaving twice adds its consumption only once.
void UsageLedger::leave(const UUID& task, AgentKind kind, double consumed, Date now) {
    auto found = meters.find(kind);
    if (found == meters.end()) return;
    Meter& meter = found->second;
    auto mark = meter.marks.find(task);
    if (mark == meter.marks.end()) return;
    meter.departed += std::max(0.0, consumed - mark->second);
    meter.marks.erase(mark);
    // Only the departure that empties the meter is remembered, which is what join needs to
    // recognise a quick return.
    if (meter.marks.empty()) {
        meter.last = Meter::Departure{task, now};
    } else {
        meter.last.reset();
    }
}

} // namespace fb
