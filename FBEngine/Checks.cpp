// The checks' bookkeeping around the command the engine runs: the record, the item, the outcome and the move.

#include "FBEngine/Checks.hpp"

#include "FBEngine/CheckRun.hpp"

#include <system_error>

namespace fb {

namespace {

constexpr const char* missingWorktree = "The worktree no longer exists, so the checks could not run.";

// The cast cuts off what is left below a millisecond: 1.2345 seconds become 1234.
std::int64_t millisecondsSince(Date start, Date now) {
    return static_cast<std::int64_t>(now.secondsSince(start) * 1000);
}

} // namespace

std::optional<Checks::Pending> Checks::begin(const UUID& id, const UUID& generation) {
    // A live run implies an existing task, which is why the record is dereferenced below without a
    // null check.
    if (!host.currentRun(id, generation)) return std::nullopt;
    const TaskRecord* found = host.taskRecord(id);
    const Project* project = host.projectRecord(found->projectID);
    if (found->state != TaskState::verifying || !project || !found->result) return std::nullopt;
    if (project->testCommand.empty()) {
        // The command was taken out of the project's settings after the run moved on to the checks.
        review(id);
        return std::nullopt;
    }

    TaskRecord task = *found;
    const Date now = host.now();
    Pending pending{Verification::make(project->testCommand, task.result->head,
                                       checkLogPath(host.dataDirectory(), id.string(), now), now),
                    TimelineItem::make(id, task.attempt, ItemKind::verification, ItemStatus::running,
                                       project->testCommand, "", "", now),
                    Worktree{project->path, task.worktree, task.branch}};
    // The check and its running item are recorded before the worktree is looked at, so a missing
    // worktree also leaves a failed check and item behind.
    task.verification = pending.check;
    host.saveTask(std::move(task));
    // The returned item carries the sequence number it was given. Keeping it makes the later write
    // in conclude rewrite this entry; the old copy, still at 0, would add a second one.
    pending.item = host.writeItem(std::move(pending.item));

    // The overload with an error code does not throw: a path that cannot be examined reads as
    // missing and fails the checks.
    std::error_code ignored;
    if (!std::filesystem::exists(pending.place.path, ignored)) {
        pending.check.state = VerificationState::failed;
        pending.check.tail = missingWorktree;
        pending.item.status = ItemStatus::failed;
        pending.item.detail = missingWorktree;
        conclude(id, generation, std::move(pending));
        return std::nullopt;
    }
    return pending;
}

void Checks::finish(const UUID& id, const UUID& generation, Pending pending, const ShellJob::Outcome& outcome,
                    const Look& look) {
    Verification& check = pending.check;
    check.exitCode = outcome.status;
    check.tail = outcome.tail;
    check.state = judged(outcome);

    std::string notes;
    if (outcome.timedOut)
        notes +=
            "\n\nStopped after " + std::to_string(host.hostSettings().verifyTimeoutMinutes) + " minutes.";
    if (look.dirty)
        notes +=
            "\n\nThe checks left uncommitted changes in the worktree. They are not part of the saved result.";
    if (!look.refusal.empty()) notes += "\n\n" + look.refusal;
    // The item knows only ok and failed here, so a cancelled or timed-out check shows as failed,
    // while check.state keeps the difference.
    pending.item.status = check.state == VerificationState::passed ? ItemStatus::ok : ItemStatus::failed;
    pending.item.exitCode = outcome.status;
    // The notes go into the timeline item alone; the tail saved on the task stays the command's
    // own output.
    pending.item.detail = check.tail + notes;
    conclude(id, generation, std::move(pending));
}

// Shared ending of begin, for a missing worktree, and of finish. The item is written even when the
// run was superseded, so it does not stay shown as running; the second guard then keeps this
// outcome off a task that a newer run owns.
void Checks::conclude(const UUID& id, const UUID& generation, Pending pending) {
    // A task deleted while its checks ran keeps no item.
    if (!host.taskRecord(id)) return;
    Verification& check = pending.check;
    check.finishedAt = host.now();
    pending.item.durationMs = millisecondsSince(check.startedAt, *check.finishedAt);
    host.writeItem(std::move(pending.item));
    if (!host.currentRun(id, generation) || host.taskRecord(id)->state != TaskState::verifying) return;
    review(id, [&](TaskRecord& task) { task.verification = check; });
}

void Checks::review(const UUID& id, const std::function<void(TaskRecord&)>& edit) {
    const TaskRecord* task = host.taskRecord(id);
    if (!task) return;
    if (task->kind == TaskKind::agent && !task->queued.empty()) {
        // The user wrote while the result was saved or checked: the next run sends it.
        host.moveTask(id, TaskState::queued, "Waiting to start", edit);
    } else {
        // An empty `edit` is passed on as it is, so moveTask has to accept a function without a
        // target.
        host.moveTask(id, TaskState::reviewReady, "", edit);
    }
}

} // namespace fb
