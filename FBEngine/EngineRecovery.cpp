// Repairing what an engine that ended without an orderly stop left behind.

#include "FBEngine/EngineInternals.hpp"

#include "FBCore/ChildLedger.hpp"
#include "FBGit/GitLocks.hpp"

#include <set>

namespace fb {

namespace {

constexpr const char* cutOff = "The Host restarted while this task was in progress. Its worktree is intact. "
                               "Resume to continue the same agent session.";

} // namespace

void Engine::closeCutOffItems(const UUID& task) {
    std::vector<TimelineItem> open;
    try {
        open = store.openItems(task);
    } catch (const std::exception& error) {
        log(std::string("could not read a task's timeline: ") + error.what());
    }
    // As a halted run's items are closed: nothing will finish them now.
    for (TimelineItem& item : open) {
        item.status = ItemStatus::failed;
        add(std::move(item));
    }
}

void Engine::recover() {
    auto file = options.directory / "children.json";
    auto left = ChildLedger::left(file);
    auto ended = ChildLedger::reap(file);
    // The git children of the dead engine are gone now, so a lock one of them held in a task's worktree is
    // stale; a git that worked in the user's checkout left nothing there that is ours to remove.
    std::set<std::string> worktrees;
    for (const auto& [id, task] : tasks)
        if (!task.worktree.empty()) worktrees.insert(task.worktree);
    for (const auto& [id, group] : groups)
        if (!group.worktree.empty()) worktrees.insert(group.worktree);
    for (const auto& entry : left)
        if (entry.what == "git" && entry.folder && worktrees.contains(*entry.folder))
            Git::clearStaleLock(*entry.folder, entry.started);
    if (!ended.empty()) {
        std::string list;
        for (const auto& entry : ended) {
            list += (list.empty() ? "" : ", ") + entry.what + " (pid " + std::to_string(entry.pid) + ")";
        }
        log("Ended " + std::to_string(ended.size()) + " process(es) an earlier Host left running: " + list);
    }
    ChildLedger::shared().attach(file);

    std::vector<UUID> ids;
    for (const auto& [id, task] : tasks)
        ids.push_back(id);
    for (const UUID& id : ids) {
        TaskRecord task = tasks.at(id);
        bool pending = task.approval && task.approval->state == ApprovalState::pending;
        if (!occupiesSlot(task.state) && !pending) continue;
        if (pending) task.approval->state = ApprovalState::invalidated;
        TaskState old = task.state;
        if (occupiesSlot(old)) {
            closeCutOffItems(id);
            // Every git of the dead engine is gone now; one an agent or a check ran may have left its lock.
            if (!task.worktree.empty()) Git::clearAbandonedLock(task.worktree);
        }
        auto item = [&](ItemStatus status, const std::string& text) {
            add(TimelineItem::make(id, task.attempt, ItemKind::system, status, text, "", "", now()));
        };
        if (task.state == TaskState::starting && task.turns == 0 && task.worktree.empty()) {
            task.state = TaskState::queued;
            task.activity = "Waiting to start";
        } else if (task.state == TaskState::verifying) {
            task.state = TaskState::reviewReady;
            task.activity.clear();
            if (task.verification) {
                task.verification->state = VerificationState::cancelled;
                task.verification->finishedAt = now();
            }
            item(ItemStatus::info,
                 "Checks were cut short because the Host restarted. Run them again when ready.");
        } else if (occupiesSlot(task.state)) {
            task.state = TaskState::attention;
            task.activity.clear();
            task.note = cutOff;
            task.unread = true;
            item(ItemStatus::failed, cutOff);
        }
        if (task.state != old) task.revision += 1;
        save(std::move(task));
    }

    std::vector<UUID> groupIDs;
    for (const auto& [id, group] : groups)
        groupIDs.push_back(id);
    for (const UUID& id : groupIDs) {
        MineGroup group = groups.at(id);
        if (!group.isActive()) continue;
        group.paused = true;
        group.reporting = false;
        group.note = "The Host restarted while this group was working. Resume to continue.";
        group.activity.clear();
        group.unread = true;
        group.revision += 1;
        save(std::move(group));
    }
}

} // namespace fb
