// The user's commands on a Mine group: decide on its result, stop, resume and delete it.

#include "FBEngine/EngineMine.hpp"
#include "FBEngine/MinePrompts.hpp"

#include "FBGit/GitMerge.hpp"

#include <algorithm>

namespace fb {

namespace {

// Carries out what the user does with a Mine group: judge its result, stop it, bring it back or
// delete it. A command that does not fit the group's state throws a HostError, though deleting an
// unknown group does nothing. Decisions, pauses and resumes are committed through mineCommit
// before messages go out or seats are stopped or revived. The commands are coroutines, and
// `groups` and `tasks` may change at any co_await, so they keep copies or look entries up again
// afterwards.
constexpr std::size_t feedbackLimit = 50'000;

// The reference points into `groups`: copy the group when it is needed beyond a co_await, since it
// may be erased meanwhile.
const MineGroup& existing(const std::map<UUID, MineGroup>& groups, const UUID& id) {
    auto found = groups.find(id);
    if (found == groups.end()) throw HostError("That group no longer exists.");
    return found->second;
}

/// The seats a resume brings back to work in each phase.
std::vector<MineSeat> waitedFor(const MineGroup& group) {
    // A seat the group lacks gives an empty list, so callers can loop without a check.
    auto one = [](const std::optional<MineSeat>& seat) {
        return seat ? std::vector<MineSeat>{*seat} : std::vector<MineSeat>{};
    };
    switch (group.phase) {
    case MinePhase::design:
    case MinePhase::review:
        return one(group.lead());
    case MinePhase::dispatch:
    case MinePhase::report:
    case MinePhase::wrapUp:
        return one(group.foreman());
    case MinePhase::mining:
        return group.miners();
    // In the remaining phases, such as userReview, no seat has to be revived.
    default:
        return {};
    }
}

} // namespace

// Applies `change` to a copy, so a `change` that throws leaves the group in `groups` as it was.
// Callers get a value that stays valid after later changes to the map.
MineGroup Engine::mineCommit(const UUID& id, const std::function<void(MineGroup&)>& change) {
    MineGroup group = existing(groups, id);
    change(group);
    commit(group);
    return group;
}

// Passing moves the group on to wrapUp and ignores `feedback` and `redo`; otherwise the feedback
// opens a new design round, with `redo` first taking the worktree back to the group's base.
asio::awaitable<void> Engine::groupDecide(UUID id, bool pass, std::string feedback, bool redo) {
    const MineGroup& group = existing(groups, id);
    // Copies, unlike `group`: their task ids are still needed after the commit and the rewind.
    auto lead = group.lead();
    auto foreman = group.foreman();
    if (group.phase != MinePhase::userReview || group.paused || !lead || !lead->task || !foreman ||
        !foreman->task)
        throw HostError("This group is not waiting for your review.");
    if (pass) {
        MineGroup current = mineCommit(id, [&](MineGroup& changed) {
            mine::report(changed, MineReport::Kind::system, "", "Passed by you.", now());
            changed.unread = false;
            mine::enterPhase(changed, MinePhase::wrapUp,
                             "The foreman is writing down where the project stands");
        });
        auto project = projects.find(current.projectID);
        std::optional<std::string> progress;
        if (project != projects.end()) progress = project->second.progress;
        sendMessage(*foreman->task, MinePrompt::final(current, progress));
        schedule();
        co_return;
    }

    std::string asked = mine::trimmed(feedback);
    if (asked.empty()) throw HostError("Say what should change.");
    // Counts bytes after trimming: 50,000 pass, 50,001 do not.
    if (asked.size() > feedbackLimit) throw HostError("That is too long.");
    if (redo) {
        // Captures the place and the base by value, as the job runs while this coroutine is
        // suspended. It runs before the commit, so a rewind that throws leaves the group in
        // userReview.
        auto rewind = [worktree = mine::place(projects, group), base = group.baseSHA] {
            Git::rewind(worktree, base);
        };
        co_await git.run(rewind);
    }
    // The group may have been deleted or moved on during the rewind; the feedback is then dropped
    // silently.
    auto found = groups.find(id);
    if (found == groups.end() || found->second.phase != MinePhase::userReview) co_return;
    UUID leadTask = *lead->task;
    MineGroup current = mineCommit(id, [&](MineGroup& changed) {
        mine::report(changed, MineReport::Kind::user, "You", (redo ? "Start over. " : "") + asked, now());
        changed.round += 1;
        // Leaves at least roundStep rounds, the new one included, and never lowers the cap: going
        // from round 3 to 4 makes it at least 3 + roundStep.
        changed.roundCap = std::max(changed.roundCap, changed.round + MineGroup::roundStep - 1);
        changed.nudged = false;
        // Both describe work that the rewind has just taken out of the worktree.
        if (redo) {
            changed.result.reset();
            changed.verification.reset();
        }
        changed.unread = false;
        mine::enterPhase(changed, MinePhase::design, "The lead is revising the design");
    });
    sendMessage(leadTask, MinePrompt::redesign(current, asked, redo));
    schedule();
}

// Pauses the group first, then cancels its running check and stops its seats one by one. The first
// failure met is thrown only at the end, so it keeps no other seat running.
asio::awaitable<void> Engine::groupStop(UUID id) {
    const MineGroup group = existing(groups, id);
    if (!group.isActive()) throw HostError("This group is not running.");
    // The group's agents stop even when the store refuses the pause; the command then fails with its
    // sentence.
    std::optional<std::string> refused;
    try {
        mineCommit(id, [](MineGroup& changed) { mine::pause(changed, "Stopped by you."); });
    } catch (const std::exception& error) {
        refused = error.what();
        minePause(id, "Stopped by you.");
    }
    if (auto run = mineRuns.find(id); run != mineRuns.end() && run->second.check) run->second.check->cancel();
    for (const MineSeat& seat : group.seats) {
        if (!seat.task) continue;
        // Looked up anew for each seat, since a task may end or vanish while the one before it is
        // stopped.
        auto task = tasks.find(*seat.task);
        if (task == tasks.end() || !inProgress(task->second.state)) continue;
        try {
            auto failure = co_await stop(*seat.task);
            if (!refused) refused = std::move(failure);
        } catch (const std::exception&) {
        }
    }
    if (refused) throw HostError(*refused);
}

asio::awaitable<void> Engine::groupResume(UUID id) {
    const MineGroup stopped = existing(groups, id);
    if (!stopped.paused || stopped.phase == MinePhase::done) throw HostError("This group is not stopped.");
    // A seat's start stopped while its worktree was being made may still be making it: once every Git job
    // queued before this one has run, that worktree is on its task, to be resumed in, instead of a fresh
    // start that would ask for the same branch again. The group stays paused meanwhile, so that no step
    // taken in between finds the seat stopped and pauses the group again.
    const std::vector<MineSeat> seats = waitedFor(stopped);
    if (std::any_of(seats.begin(), seats.end(), [&](const MineSeat& seat) {
            auto task = seat.task ? tasks.find(*seat.task) : tasks.end();
            return task != tasks.end() && resumable(task->second.state) && task->second.worktree.empty();
        })) {
        co_await git.run([] {});
    }
    // Checked again because the wait above may have let another command resume, finish or delete
    // the group.
    const MineGroup group = existing(groups, id);
    if (!group.paused || group.phase == MinePhase::done) throw HostError("This group is not stopped.");
    mineCommit(id, [](MineGroup& changed) {
        changed.paused = false;
        changed.note.clear();
        changed.nudged = false;
        // A group paused at its cap gets roundStep more rounds: round 5 of 5 becomes round 5 of 5
        // + roundStep. With rounds left, the cap stays.
        if (changed.phase == MinePhase::review && changed.round >= changed.roundCap)
            changed.roundCap = changed.round + MineGroup::roundStep;
        changed.revision += 1;
        // Asked after `paused` is cleared, so the answer is that of the running group.
        if (changed.needsYou()) changed.unread = true;
    });
    for (const MineSeat& seat : waitedFor(group))
        if (seat.task) co_await mineRevive(*seat.task);
    schedule();
    co_await mineAdvance(id);
}

// Resumes the task in its worktree when that still exists, and otherwise queues it for a fresh
// start. A task that is gone or not resumable is left alone.
asio::awaitable<void> Engine::mineRevive(UUID id) {
    auto found = tasks.find(id);
    if (found == tasks.end() || !resumable(found->second.state)) co_return;
    std::error_code ignored;
    if (!found->second.worktree.empty() && std::filesystem::exists(found->second.worktree, ignored)) {
        try {
            // A failure here is not passed on, so groupResume still reaches the other seats.
            co_await resume(id);
        } catch (const std::exception&) {
        }
        co_return;
    }
    TaskRecord task = found->second;
    task.state = TaskState::queued;
    task.revision += 1;
    task.note.clear();
    // `launch` prepares a new worktree only when this is empty; with the old path kept it would
    // fail because the directory is gone.
    task.worktree.clear();
    task.activity = mine::waitingToStart;
    // Messages still waiting are kept; only an empty queue is refilled with the task's original
    // prompt.
    if (task.queued.empty()) task.queued = {task.prompt};
    save(std::move(task));
}

asio::awaitable<void> Engine::groupDelete(UUID id, bool removeWorktrees) {
    auto found = groups.find(id);
    if (found == groups.end()) co_return;
    const MineGroup group = found->second;
    // Every member is checked before anything is removed, so a refusal leaves the whole group in
    // place.
    for (const UUID& member : group.taskIDs()) {
        auto task = tasks.find(member);
        if (task != tasks.end() && occupiesSlot(task->second.state))
            throw HostError("Stop the group before deleting it.");
    }
    if (auto run = mineRuns.find(id); run != mineRuns.end() && run->second.check) {
        // Taken out first, so the job can still be cancelled whatever dropIdle does with the run's
        // entry.
        auto job = std::move(run->second.check);
        mine::dropIdle(mineRuns, id);
        job->cancel();
    }
    if (removeWorktrees) co_await mineOffload(group, true);
    // One version covers the whole deletion: a group with three existing tasks adds four entries
    // to `removed`, all with the same number.
    std::int64_t version = store.bump();
    for (const UUID& member : group.taskIDs()) {
        auto task = tasks.find(member);
        if (task == tasks.end()) continue;
        forget(task->second);
        removed.push_back({version, member});
    }
    store.deleteGroup(id);
    versions.groups.erase(groups, id);
    removed.push_back({version, id});
    schedule();
}

} // namespace fb
