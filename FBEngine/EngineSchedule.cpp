// Starting queued tasks: free agent slots, dependency gates, and the hand-over to the launch.

#include "FBEngine/EngineInternals.hpp"

#include <algorithm>

namespace fb {

void Engine::schedule() {
    if (settings.queuePaused) return;
    std::int64_t used = slotsInUse();

    std::vector<std::pair<Date, UUID>> waiting;
    for (const auto& [id, task] : tasks) {
        if (task.state == TaskState::queued && !task.archived) waiting.emplace_back(task.createdAt, id);
    }
    // Ties keep the order of the ids, so a pass is the same every time.
    std::stable_sort(waiting.begin(), waiting.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });

    for (const auto& [createdAt, id] : waiting) {
        auto found = tasks.find(id);
        if (found == tasks.end() || found->second.state != TaskState::queued) continue;
        const TaskRecord& task = found->second;
        bool seat = task.group.has_value();
        if (!seat && used >= settings.maxActive) continue;
        if (std::optional<std::string> gate = blocker(task)) {
            if (*gate != task.activity) {
                TaskRecord changed = task;
                changed.activity = std::move(*gate);
                save(std::move(changed));
            }
            continue;
        }
        if (!seat) used += 1;

        // The generation exists before the launch does, so the launch always finds itself current
        // unless a stop or halt replaced it in between.
        UUID generation = beginRun(id);
        Date at = now();
        move(id, TaskState::starting, "Preparing", "", [at](TaskRecord& record) {
            if (!record.startedAt) record.startedAt = at;
            record.endedAt.reset();
        });
        spawn(launch(id, generation));
    }
}

std::optional<std::string> Engine::blocker(const TaskRecord& task) const {
    for (const UUID& id : task.dependsOn) {
        auto found = tasks.find(id);
        if (found == tasks.end()) return "Blocked: a task it depends on was deleted";
        const TaskRecord& dependency = found->second;
        std::string waiting = "Waiting for \u201C" + dependency.title + "\u201D";
        std::string blocked = "Blocked: \u201C" + dependency.title + "\u201D did not finish";
        switch (dependency.state) {
        case TaskState::reviewReady:
            if (!dependency.result) return waiting;
            break;
        case TaskState::accepted:
            if (!dependency.result) return blocked;
            break;
        case TaskState::stopped:
        case TaskState::failed:
        case TaskState::cancelled:
            return blocked;
        default:
            return waiting;
        }
    }
    return std::nullopt;
}

} // namespace fb
