// Handing out a Mine group's work: the foreman's request for assignments and the start of a round.

#include "FBEngine/EngineMine.hpp"
#include "FBEngine/MinePrompts.hpp"

#include "FBGit/GitGuard.hpp"
#include "FBGit/GitRepository.hpp"

namespace fb {

// Stops quietly when the group or its foreman is gone. Otherwise it either continues the foreman's
// existing task with a message or opens a new task for the seat, then puts the group into the
// dispatch phase. The foreman's reply is read later by mineStep, which passes the parsed blocks to
// mineStart.
void Engine::mineDispatch(const UUID& id, const std::optional<std::string>& feedback) {
    auto found = groups.find(id);
    if (found == groups.end()) return;
    MineGroup group = found->second;
    auto foreman = group.foreman();
    if (!foreman) return;
    auto miners = group.miners();
    // With no miners at all this is true as well, so such a group is paused too.
    if (std::all_of(miners.begin(), miners.end(), [](const MineSeat& seat) { return seat.benched; })) {
        minePause(
            id,
            "Every miner has used up its budget. Delete the group, or start a new one with more to spend.");
        return;
    }
    std::string roster = MinePrompt::roster(group, settings);
    if (foreman->task && tasks.contains(*foreman->task)) {
        sendMessage(*foreman->task, MinePrompt::dispatch(group, roster, feedback, false));
    } else {
        TaskRecord task =
            mine::seatTask(group, *foreman, group.title + " \u00B7 Foreman",
                           MinePrompt::dispatch(group, roster, feedback, true), AccessMode::readOnly, now());
        // The foreman works in the group's own worktree and branch, which mineStep copied from the
        // lead's task once the design was in.
        task.worktree = group.worktree;
        task.branch = group.branch;
        task.baseSHA = group.baseSHA;
        UUID taskID = task.id;
        enterSeat(std::move(task));
        mine(id, [&](MineGroup& current) {
            for (MineSeat& seat : current.seats)
                if (seat.id == foreman->id) seat.task = taskID;
        });
    }
    // Clearing nudged gives this phase its own second ask; a value left over from the design would
    // make mineStep take the fallback on the first unreadable reply.
    mine(id, [](MineGroup& current) {
        current.nudged = false;
        mine::enterPhase(current, MinePhase::dispatch, "The foreman is assigning the work");
    });
    schedule();
}

asio::awaitable<void> Engine::mineStart(UUID id, std::map<std::int64_t, std::string> blocks) {
    auto found = groups.find(id);
    if (found == groups.end()) co_return;
    auto project = projects.find(found->second.projectID);
    Worktree place{project == projects.end() ? "" : project->second.path, found->second.worktree,
                   found->second.branch};
    std::string head = co_await git.run([&place] { return Git::head(Git::enter(place)); });

    // The group may have been deleted, paused or moved on while Git ran, so it is looked up again
    // and the copy changed below is taken only now.
    found = groups.find(id);
    if (found == groups.end() || found->second.paused || found->second.phase != MinePhase::dispatch)
        co_return;
    MineGroup group = found->second;
    std::vector<TaskRecord> made;
    for (MineSeat& seat : group.seats) {
        if (seat.role != MineRole::miner) continue;
        // The last round's task moves to past before the seat is reset, so the seat keeps its id.
        if (seat.task) seat.past.push_back(*seat.task);
        seat.task.reset();
        seat.assignment.clear();
        auto block = blocks.find(seat.number);
        if (!seat.benched && block != blocks.end()) {
            std::string title = group.title + " \u00B7 " + seat.name();
            if (group.round >= 2) title += " \u00B7 round " + std::to_string(group.round);
            TaskRecord task = mine::seatTask(group, seat, title, MinePrompt::work(group, seat, block->second),
                                             group.access, now());
            // Each miner of the round starts from the same commit, the head of the group's branch,
            // which holds what earlier rounds merged.
            task.baseRef = head;
            seat.task = task.id;
            seat.assignment = block->second;
            seat.note.clear();
            made.push_back(std::move(task));
        } else {
            // A note next to an empty assignment is how mineSettle recognises a seat that sat the
            // round out and lists it with this reason.
            seat.note = seat.benched ? "Out of budget" : "Not used this round";
        }
    }
    auto n = static_cast<std::int64_t>(made.size());
    group.phase = MinePhase::mining;
    group.revision += 1;
    group.nudged = false;
    group.reporting = false;
    group.lastReportAt = now();
    group.verification.reset();
    group.activity = std::to_string(n) + " of " + std::to_string(n) + " miner" + mine::plural(n) + " working";
    // Nothing is awaited between this save and the enterSeat calls: a mining group whose tasks are
    // not entered yet counts zero miners working, and mineStep would settle it.
    save(std::move(group));
    for (TaskRecord& task : made)
        enterSeat(std::move(task));
    schedule();
}

} // namespace fb
