// Handing out a Mine group's work: the foreman's request for assignments and the start of a round.

#include "FBEngine/Mine.hpp"
#include "FBEngine/MinePrompts.hpp"
#include "FBEngine/MineRecords.hpp"

#include "FBGit/GitGuard.hpp"
#include "FBGit/GitQueue.hpp"
#include "FBGit/GitRepository.hpp"

#include <algorithm>

namespace fb {

// Opens a round in two halves. The first asks the foreman for assignments, creating its task on
// the first request and messaging that same task afterwards; the second takes the answer as text
// blocks keyed by miner number and makes a new task for each miner that has one. The phase moves
// to dispatch with the request and to mining with the start, and the start gives up if the group
// left dispatch or was paused while Git was read.
void Mine::dispatch(const UUID& id, const std::optional<std::string>& feedback) {
    auto found = host->groups().find(id);
    if (found == host->groups().end()) return;
    MineGroup group = found->second;
    auto foreman = group.foreman();
    if (!foreman) return;
    auto miners = group.miners();
    // Also true for a group without miners, which therefore pauses here too.
    if (std::all_of(miners.begin(), miners.end(), [](const MineSeat& seat) { return seat.benched; })) {
        pause(id,
              "Every miner has used up its budget. Delete the group, or start a new one with more to spend.");
        return;
    }
    std::string roster = MinePrompt::roster(group, host->settings());
    if (foreman->task && host->task(*foreman->task)) {
        host->sendMessage(*foreman->task, MinePrompt::dispatch(group, roster, feedback, false));
    } else {
        TaskRecord task = mine::seatTask(group, *foreman, group.title + " \u00B7 Foreman",
                                         MinePrompt::dispatch(group, roster, feedback, true),
                                         AccessMode::readOnly, host->now());
        // The foreman gets no worktree of its own: it reads in the group's, where the combined
        // work is.
        task.worktree = group.worktree;
        task.branch = group.branch;
        task.baseSHA = group.baseSHA;
        UUID taskID = task.id;
        enterSeat(std::move(task));
        change(id, [&](MineGroup& current) {
            for (MineSeat& seat : current.seats)
                if (seat.id == foreman->id) seat.task = taskID;
        });
    }
    // Reached only once the request was queued; if sendMessage throws, the group keeps its phase.
    change(id, [](MineGroup& current) {
        current.nudged = false;
        mine::enterPhase(current, MinePhase::dispatch, "The foreman is assigning the work");
    });
    host->schedule();
}

asio::awaitable<void> Mine::startRound(UUID id, std::map<std::int64_t, std::string> blocks) {
    auto found = host->groups().find(id);
    if (found == host->groups().end()) co_return;
    Worktree worktree = place(found->second);
    // Read through the Git queue, so it does not run in the middle of another queued step.
    std::string head = co_await host->git().run([&worktree] { return Git::head(Git::enter(worktree)); });

    found = host->groups().find(id);
    if (found == host->groups().end() || found->second.paused || found->second.phase != MinePhase::dispatch)
        co_return;
    MineGroup group = found->second;
    std::vector<TaskRecord> made;
    for (MineSeat& seat : group.seats) {
        if (seat.role != MineRole::miner) continue;
        // The last round's task moves to past even when the miner sits this round out, so the seat
        // never shows old work as current.
        if (seat.task) seat.past.push_back(*seat.task);
        seat.task.reset();
        seat.assignment.clear();
        auto block = blocks.find(seat.number);
        // A benched miner gets no task even if the foreman wrote a block for it.
        if (!seat.benched && block != blocks.end()) {
            std::string title = group.title + " \u00B7 " + seat.name();
            if (group.round >= 2) title += " \u00B7 round " + std::to_string(group.round);
            TaskRecord task = mine::seatTask(group, seat, title, MinePrompt::work(group, seat, block->second),
                                             group.access, host->now());
            // Every miner of the round starts from the same commit, whatever happens to the
            // group's branch later.
            task.baseRef = head;
            seat.task = task.id;
            seat.assignment = block->second;
            seat.note.clear();
            made.push_back(std::move(task));
        } else {
            seat.note = seat.benched ? "Out of budget" : "Not used this round";
        }
    }
    // Counts the tasks made, not the seats: with three miners and blocks for 1 and 3 only, the
    // activity begins "2 of 2".
    auto n = static_cast<std::int64_t>(made.size());
    group.phase = MinePhase::mining;
    group.revision += 1;
    group.nudged = false;
    group.reporting = false;
    group.lastReportAt = host->now();
    group.verification.reset();
    group.note.clear();
    group.activity = std::to_string(n) + " of " + std::to_string(n) + " miner" + mine::plural(n) + " working";
    // The group is saved first, so each seat already names its task by the time enterSeat saves
    // it.
    host->saveGroup(std::move(group));
    for (TaskRecord& task : made)
        enterSeat(std::move(task));
    host->schedule();
}

} // namespace fb
