// The user's commands on a Mine group: decide on its result, stop, resume and delete it.

#include "FBEngine/Mine.hpp"
#include "FBEngine/MinePrompts.hpp"
#include "FBEngine/MineRecords.hpp"

#include "FBCore/HostError.hpp"
#include "FBCore/ShellJob.hpp"
#include "FBCore/TaskStates.hpp"
#include "FBGit/GitMerge.hpp"
#include "FBGit/GitQueue.hpp"

#include <algorithm>

namespace fb {

namespace {

// Turns the user's verdicts and orders on a group into record changes and messages to its seats. A
// pass sends the foreman to its closing write-up, while a send-back returns the group to design
// and asks the lead again, after a rewind of the worktree when the user wants a start over. A stop
// records the pause before it stops the seats' tasks, and a resume lifts the pause before it
// revives them. Deleting is refused while a task of the group still occupies a slot.
constexpr std::size_t feedbackLimit = 50'000;

const MineGroup& existing(const std::map<UUID, MineGroup>& groups, const UUID& id) {
    auto found = groups.find(id);
    if (found == groups.end()) throw HostError("That group no longer exists.");
    return found->second;
}

/// The seats a resume brings back to work in each phase.
std::vector<MineSeat> waitedFor(const MineGroup& group) {
    // A seat that was never filled gives an empty list, so the caller's loop simply does nothing.
    auto one = [](const std::optional<MineSeat>& seat) {
        return seat ? std::vector<MineSeat>{*seat} : std::vector<MineSeat>{};
    };
    // Phases without a case here, such as userReview, wait for no seat, so a resume revives no
    // task in them.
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
    default:
        return {};
    }
}

} // namespace

asio::awaitable<void> Mine::decide(UUID id, bool pass, std::string feedback, bool redo) {
    const MineGroup& group = existing(host->groups(), id);
    auto lead = group.lead();
    auto foreman = group.foreman();
    // Both tasks are required whichever way the user decides: a pass messages the foreman's, a
    // send-back the lead's.
    if (group.phase != MinePhase::userReview || group.paused || !lead || !lead->task || !foreman ||
        !foreman->task)
        throw HostError("This group is not waiting for your review.");
    if (pass) {
        // The verdict is committed before the foreman hears of it: when the store refuses, commit
        // throws and no message goes out for a pass that was not recorded.
        MineGroup current = commit(id, [&](MineGroup& changed) {
            mine::report(changed, MineReport::Kind::system, "", "Passed by you.", host->now());
            changed.unread = false;
            mine::enterPhase(changed, MinePhase::wrapUp,
                             "The foreman is writing down where the project stands");
        });
        auto project = host->project(current.projectID);
        std::optional<std::string> progress;
        if (project) progress = project->progress;
        host->sendMessage(*foreman->task, MinePrompt::final(current, progress));
        host->schedule();
        if (current.result) co_await host->accepted(current.projectID, current.result->head);
        co_return;
    }

    std::string asked = mine::trimmed(feedback);
    // A pass needs no feedback, so the text is checked only on a send-back, and before the record
    // changes.
    if (asked.empty()) throw HostError("Say what should change.");
    if (asked.size() > feedbackLimit) throw HostError("That is too long.");
    UUID leadTask = *lead->task;
    MineGroup current = commit(id, [&](MineGroup& changed) {
        mine::report(changed, MineReport::Kind::user, "You",
                     (redo ? std::string(mine::startOverMark) : "") + asked, host->now());
        changed.round += 1;
        // Leaves room for a full roundStep of rounds counting the new one, and never lowers the
        // cap. Were roundStep 3, a send-back that makes the round 4 under a cap of 3 gives max(3,
        // 4 + 3 - 1) = 6, so rounds 4, 5 and 6 fit.
        changed.roundCap = std::max(changed.roundCap, changed.round + MineGroup::roundStep - 1);
        changed.nudged = false;
        // A start over throws the work away, so its result and check no longer describe anything;
        // a plain revision keeps both.
        if (redo) {
            changed.result.reset();
            changed.verification.reset();
        }
        // Remembers the request until askForRedesign has delivered it.
        changed.owed = MineRedesign{asked, redo};
        changed.unread = false;
        mine::enterPhase(changed, MinePhase::design, "The lead is revising the design");
    });
    std::string prompt = MinePrompt::redesign(current, asked, redo);
    if (redo) {
        // The answer does not wait for Git; the lead starts once the work is thrown away.
        runs[id].rewinding = true;
        host->spawn(startOver(id, leadTask, std::move(prompt), true));
        co_return;
    }
    askForRedesign(id, leadTask, prompt);
    host->schedule();
}

// The debt is cleared only after the message was taken. If sendMessage throws, owed stays set and
// the redesign can still be asked for later.
void Mine::askForRedesign(const UUID& id, const UUID& lead, const std::string& prompt) {
    host->sendMessage(lead, prompt);
    change(id, [](MineGroup& changed) { changed.owed.reset(); });
}

// Runs apart from the user's command, so failures end as a pause note on the group and not as a
// thrown refusal. Without redo the rewind is skipped and only the lead is asked.
asio::awaitable<void> Mine::startOver(UUID id, UUID lead, std::string prompt, bool redo) {
    std::optional<std::string> failure;
    if (auto found = host->groups().find(id); redo && found != host->groups().end()) {
        // Captures copies, because the group's record may change or go while Git works.
        auto rewind = [worktree = place(found->second), base = found->second.baseSHA] {
            Git::rewind(worktree, base);
        };
        // The error is held back until the rewinding flag is cleared; leaving early would keep the
        // group from ever stepping again.
        try {
            co_await host->git().run(rewind);
        } catch (const std::exception& error) {
            failure = error.what();
        }
    }
    runs[id].rewinding = false;
    dropIdle(id);
    // The group may have been stopped, deleted or moved on during the rewind. Then the lead is not
    // asked, and owed stays as it is.
    auto found = host->groups().find(id);
    if (found == host->groups().end() || found->second.paused || found->second.phase != MinePhase::design)
        co_return;
    if (failure) {
        pause(id, "The group could not go on: " + *failure);
        co_return;
    }
    try {
        askForRedesign(id, lead, prompt);
    } catch (const std::exception& error) {
        pause(id, "The group could not go on: " + std::string(error.what()));
        co_return;
    }
    host->schedule();
}

asio::awaitable<void> Mine::stop(UUID id) {
    // A copy, since the seats are walked across several waits during which the record may change.
    const MineGroup group = existing(host->groups(), id);
    if (!group.isActive()) throw HostError("This group is not running.");
    // The group's agents stop even when the store refuses the pause; the command then fails with its
    // sentence.
    std::optional<std::string> refused;
    try {
        commit(id, [](MineGroup& changed) { mine::pause(changed, "Stopped by you."); });
    } catch (const std::exception& error) {
        refused = error.what();
        pause(id, "Stopped by you.");
    }
    if (auto run = runs.find(id); run != runs.end() && run->second.check) run->second.check->cancel();
    for (const MineSeat& seat : group.seats) {
        if (!seat.task) continue;
        const TaskRecord* task = host->task(*seat.task);
        if (!task || !inProgress(task->state)) continue;
        // One seat that cannot be stopped must not keep the others running, so its exception is
        // dropped. Failures that are returned count, but only the first is reported, and a refused
        // pause comes before them all.
        try {
            auto failure = co_await host->stop(*seat.task);
            if (!refused) refused = std::move(failure);
        } catch (const std::exception&) {
        }
    }
    if (refused) throw HostError(*refused);
}

asio::awaitable<void> Mine::resume(UUID id) {
    const MineGroup group = existing(host->groups(), id);
    if (!group.paused || group.phase == MinePhase::done) throw HostError("This group is not stopped.");
    commit(id, [](MineGroup& changed) {
        changed.paused = false;
        changed.note.clear();
        changed.nudged = false;
        // A review already at its cap gets further rounds. Were roundStep 3, a group in round 3
        // with a cap of 3 would resume with a cap of 6.
        if (changed.phase == MinePhase::review && changed.round >= changed.roundCap)
            changed.roundCap = changed.round + MineGroup::roundStep;
        changed.revision += 1;
        // Asked after the pause is lifted, so the answer is for the group as it resumes.
        if (changed.needsYou()) changed.unread = true;
    });
    // A seat whose start was stopped while Git made its worktree starts afresh: its new start takes over
    // the branch and worktree the stopped one made.
    for (const MineSeat& seat : waitedFor(group))
        if (seat.task) co_await revive(*seat.task);
    host->schedule();
    // The group's next step may wait on Git; the answer does not.
    host->spawn(advance(id));
}

// A task whose worktree is still on disk resumes in place. Any other resumable task is queued
// again without a worktree, as if new.
asio::awaitable<void> Mine::revive(UUID id) {
    const TaskRecord* found = host->task(id);
    if (!found || !resumable(found->state)) co_return;
    std::error_code ignored;
    // With an error code, exists returns false instead of throwing, so a path that cannot be
    // checked leads to the fresh start.
    if (!found->worktree.empty() && std::filesystem::exists(found->worktree, ignored)) {
        try {
            co_await host->resume(id);
        } catch (const std::exception&) {
        }
        co_return;
    }
    TaskRecord task = *found;
    task.state = TaskState::queued;
    task.revision += 1;
    task.note.clear();
    task.worktree.clear();
    task.activity = mine::waitingToStart;
    // Messages still waiting are kept; only an empty queue gets the original prompt back, so the
    // agent has something to start on.
    if (task.queued.empty()) task.queued = {task.prompt};
    host->saveTask(std::move(task));
}

asio::awaitable<void> Mine::remove(UUID id, bool removeWorktrees) {
    auto found = host->groups().find(id);
    if (found == host->groups().end()) co_return;
    const MineGroup group = found->second;
    for (const UUID& member : group.taskIDs()) {
        const TaskRecord* task = host->task(member);
        // All tasks are looked at before anything is cancelled or removed, so a refusal leaves the
        // group untouched.
        if (task && occupiesSlot(task->state)) throw HostError("Stop the group before deleting it.");
    }
    if (auto run = runs.find(id); run != runs.end() && run->second.check) {
        // Moving the job out empties the run's check, which lets dropIdle see the run as idle; the
        // local pointer keeps the job alive for the cancel.
        auto job = std::move(run->second.check);
        dropIdle(id);
        job->cancel();
    }
    // Must come before removeGroup, since offload finds the worktrees and branches through the
    // task records that removeGroup deletes. Passing true deletes unmerged branches as well.
    if (removeWorktrees) co_await offload(group, true);
    host->removeGroup(group);
    host->schedule();
}

} // namespace fb
