// Progress reports of a Mine group while its miners work, on demand and on the timer, and the group tick.

#include "FBEngine/Mine.hpp"
#include "FBEngine/MinePrompts.hpp"

#include "FBCore/HostError.hpp"
#include "FBCore/TaskStates.hpp"
#include "FBGit/GitGuard.hpp"
#include "FBGit/GitQueue.hpp"
#include "FBGit/GitSnapshot.hpp"

#include <algorithm>

#include <cmath>

namespace fb {

namespace {

// Asks the foreman for a progress report, either because the user wants one or because the group's
// interval has run out. Both ways lead to askProgress, which gathers a line per miner, counts
// changed files through Git, and sends the foreman the prompt. Counting suspends the coroutine, so
// group and task records are copied before it and the group's conditions are tested again after
// it. The reporting mark on the group keeps a second request from starting while one is open.
constexpr double changeTimeout = 10;

// The wording goes straight into the foreman's prompt. A halted task shows its note, or the label
// of its state when the note is empty.
std::string status(const TaskRecord& task) {
    switch (task.state) {
    case TaskState::queued:
    case TaskState::starting:
        return "starting";
    case TaskState::waitingApproval:
        return "waiting for the user to approve a step";
    case TaskState::stopped:
    case TaskState::failed:
    case TaskState::cancelled:
    case TaskState::attention:
        return "stopped: " + (task.note.empty() ? std::string(label(task.state)) : task.note);
    case TaskState::reviewReady:
        return "finished";
    default:
        return "working" + (task.activity.empty() ? std::string() : ", last seen: " + task.activity);
    }
}

std::string changeCount(std::size_t n) {
    if (n == 0) return "; no file changed yet";
    return "; " + std::to_string(n) + (n == 1 ? " file changed so far" : " files changed so far");
}

} // namespace

// Only the checks run before this returns, so the caller hears at once about a wrong phase or a
// busy foreman.
asio::awaitable<void> Mine::askReport(UUID id) {
    auto found = host->groups().find(id);
    if (found == host->groups().end()) throw HostError("That group no longer exists.");
    const MineGroup& group = found->second;
    if (group.phase != MinePhase::mining || group.paused || group.reporting)
        throw HostError("A progress report can be asked for while the miners are working.");
    if (seatState(group.foreman()).kind != MineSeatState::Kind::done)
        throw HostError("The foreman is busy. Try again in a moment.");
    // Counting the miners' changes waits on Git; the answer does not, so a failure after it is told in the
    // group's reports.
    host->spawn(askProgressAsked(id));
    co_return;
}

// Runs spawned, with no caller left to catch an exception, so a failure becomes a system report.
// When askProgress returns early because the group has moved on, nothing is reported.
asio::awaitable<void> Mine::askProgressAsked(UUID id) {
    std::optional<std::string> failure;
    try {
        co_await askProgress(id);
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (failure && host->groups().contains(id))
        addReport(id, MineReport::Kind::system, "",
                  "The foreman could not write a progress report: " + *failure);
}

asio::awaitable<void> Mine::askProgress(UUID id) {
    auto found = host->groups().find(id);
    if (found == host->groups().end()) co_return;
    const MineGroup group = found->second;
    auto foreman = group.foreman();
    if (!foreman || !foreman->task) co_return;
    const Project* project = host->project(group.projectID);
    std::string repo = project ? project->path : "";

    std::vector<std::string> lines;
    std::optional<Date> roundStart;
    for (const MineSeat& seat : group.miners()) {
        const TaskRecord* held = seat.task ? host->task(*seat.task) : nullptr;
        if (!held) continue;
        // Copied because the pointer belongs to the host and the record may change or go while the
        // Git count is awaited.
        const TaskRecord task = *held;
        if (!roundStart || task.createdAt < *roundStart) roundStart = task.createdAt;
        std::string line = "- MINER " + std::to_string(seat.number) + " (" + std::string(label(seat.agent)) +
                           "): " + status(task);
        if (!task.worktree.empty() && !task.baseSHA.empty() && task.state != TaskState::queued) {
            // The job captures its own copies of the paths and base commit, so it does not depend
            // on this loop's variables.
            auto count = [worktree = Worktree{repo, task.worktree, task.branch}, base = task.baseSHA] {
                return Git::changed(worktree, base, changeTimeout).size();
            };
            try {
                // If the count fails, the miner's line is still sent, just without a file count.
                line += changeCount(co_await host->git().run(count));
            } catch (const std::exception&) {
            }
        }
        lines.push_back(std::move(line));
    }

    // Looked up afresh, as the group may have been paused, finished or removed during the counts.
    // No suspension lies between this test and setting the mark, so of two overlapping requests
    // the later one stops here.
    found = host->groups().find(id);
    if (found == host->groups().end() || found->second.phase != MinePhase::mining || found->second.paused ||
        found->second.reporting || seatState(found->second.foreman()).kind != MineSeatState::Kind::done)
        co_return;
    double seconds = host->now().secondsSince(roundStart.value_or(host->now()));
    // Whole minutes since the earliest miner task was created, at least 1: 150 seconds gives 2, 20
    // seconds gives 1.
    auto minutes = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::floor(seconds / 60)));
    auto current = change(id, [](MineGroup& changed) { changed.reporting = true; });
    try {
        host->sendMessage(*foreman->task, MinePrompt::progress(*current, lines, minutes));
    } catch (const std::exception&) {
        // Left set, the mark would take the foreman's older reply for the report.
        change(id, [](MineGroup& changed) { changed.reporting = false; });
        throw;
    }
    host->schedule();
}

// Works from a snapshot of the groups because the loop suspends in askProgress, which tests the
// live record again before it sends anything.
asio::awaitable<void> Mine::tick(Date at) {
    const std::map<UUID, MineGroup> seen = host->groups();
    for (const auto& [id, group] : seen) {
        if (!group.isActive()) continue;
        // The interval counts from the last report, or from the group's creation if there is none:
        // 15 minutes means 900 seconds must have passed. An interval below 1 turns the timer off.
        bool due = group.phase == MinePhase::mining && group.reportMinutes >= 1 && !group.reporting &&
                   at.secondsSince(group.lastReportAt.value_or(group.createdAt)) >=
                       static_cast<double>(group.reportMinutes) * 60 &&
                   seatState(group.foreman()).kind == MineSeatState::Kind::done;
        if (due) {
            auto miners = group.miners();
            // At least one miner must be at work, or there is no progress to ask about.
            due = std::any_of(miners.begin(), miners.end(), [&](const MineSeat& seat) {
                const TaskRecord* task = seat.task ? host->task(*seat.task) : nullptr;
                return task && atWork(task->state);
            });
        }
        if (due) {
            try {
                // A failure is dropped so that this group still advances and the later groups get
                // their turn.
                co_await askProgress(id);
            } catch (const std::exception&) {
            }
        }
        host->spawn(advance(id));
    }
}

} // namespace fb
