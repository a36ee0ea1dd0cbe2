// The work that falls due because time has passed, done every two seconds.

#include "FBEngine/EngineInternals.hpp"

namespace fb {

// Does the periodic work in a fixed order: the remote, model and mine upkeep first, then pauses
// for sessions that are over budget or due to return, then overlong turns and expired approvals.
// Both loops walk a list gathered beforehand and look each session up again, because an await can
// change runs and tasks meanwhile.
asio::awaitable<void> Engine::tick(Date at) {
    remoteTick(at);
    co_await models.sweep(at);
    co_await mine.tick(at);

    std::vector<UUID> running;
    for (const auto& [id, run] : runs) {
        if (run.session) running.push_back(id);
    }
    for (const UUID& id : running) {
        const Run::Session* session = sessionOf(id);
        if (session && (session->overBudgetSince || session->returnSince)) budgets.pauseAtSafePoint(id, at);
    }

    std::vector<TaskRecord> list;
    for (const auto& [id, task] : tasks)
        list.push_back(task);
    for (const TaskRecord& task : list) {
        const Run::Session* session = sessionOf(task.id);
        // Minutes become seconds to match secondsSince, so 30 gives 1800.
        double limit = static_cast<double>(settings.turnTimeoutMinutes) * 60;
        if (task.state == TaskState::running && session && at.secondsSince(session->turnStarted) > limit) {
            add(TimelineItem::make(task.id, task.attempt, ItemKind::system, ItemStatus::failed,
                                   "Stopped after " + std::to_string(settings.turnTimeoutMinutes) +
                                       " minutes without the turn finishing.",
                                   "", "", now()));
            // A failed stop is swallowed so that the remaining tasks are still checked.
            try {
                co_await stop(task.id);
            } catch (const std::exception&) {
            }
        } else if (Approvals::expired(task, at)) {
            co_await settle(task.id, *task.approval, ApprovalState::expired, std::nullopt);
        }
    }
}

} // namespace fb
