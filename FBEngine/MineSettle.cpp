// Settling a Mine round: the miners' results merged into the group's branch, and the combined check.

#include "FBEngine/CheckRun.hpp"
#include "FBEngine/CommandCage.hpp"
#include "FBEngine/Mine.hpp"
#include "FBEngine/MinePrompts.hpp"
#include "FBEngine/MineRecords.hpp"

#include "FBCore/TextBound.hpp"
#include "FBCore/Unicode.hpp"
#include "FBGit/GitMerge.hpp"
#include "FBGit/GitQueue.hpp"
#include "FBGit/GitRepository.hpp"
#include "FBGit/GitWorktree.hpp"

#include <algorithm>

namespace fb {

namespace {

// Takes a finished mining round to the point where the foreman writes it up. Mine::settle goes
// through the miners one after another, lets settleMiner merge each result into the group's
// worktree and books the task on its seat. If the project has a test command, checkCombined then
// runs it on the merged tree. The outcome lines gathered on the way become the foreman's prompt.
// Git work is awaited on the host's queue, and other handlers may change the groups meanwhile, so
// the code works on copies and looks records up again by id.
constexpr std::size_t replyLimit = 1200;
constexpr std::size_t checkTail = 6000;
constexpr std::size_t conflictNames = 6;

std::string lineStart(const MineSeat& seat) {
    return "- MINER " + std::to_string(seat.number) + " (" + std::string(label(seat.agent)) + "): ";
}

std::string conflictStatus(const std::vector<std::string>& files, const std::string& branch) {
    std::string names;
    // Only the first six names are told: of eight conflicting files, the last two are left out of
    // the text.
    for (std::size_t i = 0; i < files.size() && i < conflictNames; ++i)
        names += (i == 0 ? "" : ", ") + files[i];
    return "its changes conflicted with work merged before it in " + names +
           ", so they were left out. They are on the branch " + branch;
}

/// The reply under the outcome line, each of its lines indented by two spaces.
std::string saidText(std::string_view reply) {
    std::string said = mine::trimmed(TextBound::tail(reply, replyLimit));
    if (said.empty()) return "";
    // The leading stop closes the outcome before it. settleSeat cuts the status at its first stop,
    // so the quoted reply normally stays out of the seat's note.
    std::string out = ". It said:\n  ";
    for (char c : said) {
        out += c;
        if (c == '\n') out += "  ";
    }
    return out;
}

} // namespace

asio::awaitable<void> Mine::settle(UUID id) {
    auto found = host->groups().find(id);
    if (found == host->groups().end() || !host->project(found->second.projectID)) co_return;
    // Copies, because the waits below let the map change, and a reference into it might not
    // outlive them.
    const MineGroup start = found->second;
    const Project project = *host->project(start.projectID);
    change(id, [](MineGroup& group) { group.activity = "Merging the miners' results"; });
    // A settle cut off by a crash starts over with all miners, from the group's last commit.
    Worktree into = place(start);
    auto undo = [into] { Git::undoUnfinishedMerge(into); };
    // The undo is awaited before the first merge, since git refuses to merge while an earlier
    // merge is unfinished.
    co_await host->git().run(undo);

    std::vector<std::string> outcomes;
    std::string unstarted;
    for (const MineSeat& seat : start.miners()) {
        const TaskRecord* held = seat.task ? host->task(*seat.task) : nullptr;
        if (!held) {
            // A miner without a task gets a line only if it has a note and no assignment. The note
            // was stored without its closing stop, so one is added.
            if (!seat.note.empty() && seat.assignment.empty())
                outcomes.push_back(lineStart(seat) + unicode::lowercased(seat.note) + ".");
            continue;
        }
        // settleMiner may save this task with its worktree and branch cleared; the copy keeps the
        // values that settleSeat reads afterwards.
        const TaskRecord task = *held;
        // A task that ended before its first turn has no result to merge. It goes into the group's
        // note instead of the outcomes, and its seat is not settled.
        if (task.turns == 0 && task.state != TaskState::reviewReady) {
            unstarted += (unstarted.empty() ? "" : "\n") + seat.name() + " did not start: " +
                         (task.note.empty() ? std::string(label(task.state)) : task.note);
        }
        std::string status = co_await settleMiner(start, project, seat, task);
        outcomes.push_back(lineStart(seat) + status);
        // The seat is found by id in the live record, because the one in the loop belongs to the
        // copy taken at the start.
        change(id, [&](MineGroup& group) {
            for (MineSeat& current : group.seats)
                if (current.id == seat.id) mine::settleSeat(current, task, status);
        });
    }

    found = host->groups().find(id);
    // A group deleted or paused during the merges stops here; the merges already made are not
    // undone.
    if (found == host->groups().end() || found->second.paused) co_return;
    // The round goes on without them; the group says so until the next round.
    if (!unstarted.empty()) change(id, [&](MineGroup& group) { group.note = unstarted; });
    // False means the group is gone or paused, not that the checks failed: a round with failed
    // checks is written up as well.
    if (!project.testCommand.empty() && !co_await checkCombined(id, start, project)) co_return;

    auto foreman = host->groups().at(id).foreman();
    if (!foreman || !foreman->task) co_return;
    MineGroup before = host->groups().at(id);
    // The phase moves before the message is sent, because step takes the foreman's reply as the
    // write-up only in the report phase.
    change(id, [](MineGroup& group) {
        mine::enterPhase(group, MinePhase::report, "The foreman is writing the round up");
    });
    host->sendMessage(*foreman->task, MinePrompt::roundUp(before, outcomes));
    host->schedule();
}

// Returns the outcome as a phrase without a closing stop. An unfinished task returns early and
// keeps its worktree and branch; an empty, merged or conflicting result goes on to have the
// miner's own reply added.
asio::awaitable<std::string> Mine::settleMiner(MineGroup start, Project project, MineSeat seat,
                                               TaskRecord task) {
    if (task.state != TaskState::reviewReady || !task.result)
        co_return "did not finish: " + (task.note.empty() ? std::string(label(task.state)) : task.note);
    std::string status;
    // Becomes true only when the miner's branch holds nothing that the group lacks: no changes, or
    // changes now merged. After a conflict the branch must stay, since the status points the
    // reader to it.
    bool removeOwn = false;
    if (task.result->isEmpty()) {
        status = "made no changes";
        removeOwn = true;
    } else {
        Worktree into = place(start);
        std::string head = task.result->head;
        std::string message = "Mine: " + seat.name();
        auto merge = [into, head, message]() -> MergeOutcome {
            GitPlace entered = Git::enter(into);
            // When a settle starts over, this head may already be in the group's branch. It then
            // counts as merged, with the current head, and no second merge is made.
            if (Git::isAncestor(head, "HEAD", entered)) return {MergeOutcome::merged{Git::head(entered)}};
            MergeOutcome outcome = Git::merge(into, head, message);
            // The abort belongs to the same queued job as the merge, so the next miner's merge
            // does not meet a half-finished one.
            if (std::holds_alternative<MergeOutcome::conflict>(outcome.value)) Git::abortMerge(into);
            return outcome;
        };
        MergeOutcome outcome = co_await host->git().run(merge);
        if (auto* conflict = std::get_if<MergeOutcome::conflict>(&outcome.value)) {
            status = conflictStatus(conflict->files, task.branch);
        } else {
            status = "merged: " + mine::counts(*task.result);
            removeOwn = true;
            co_await host->tookIn(start.projectID, start.worktree,
                                  std::get<MergeOutcome::merged>(outcome.value).head);
        }
    }
    status += saidText(reply(task));
    // An empty worktree path means there is nothing to remove, as when an earlier settle already
    // cleared it.
    if (!removeOwn || task.worktree.empty()) co_return status;

    std::string repo = project.path, path = task.worktree, branch = task.branch,
                prefix = host->settings().branchPrefix;
    auto cleanUp = [repo, path, branch, prefix] {
        try {
            // The worktree goes first, because git will not delete a branch that is still checked
            // out in one. A branch without the configured prefix is kept. An error here is
            // swallowed, so it cannot undo the outcome of the merge.
            Git::removeWorktree(repo, path, true);
            if (branch.starts_with(prefix)) Git::deleteBranch(repo, branch);
        } catch (const std::exception&) {
        }
    };
    co_await host->git().run(cleanUp);
    // The record is read again after the waits, so that saving does not overwrite newer changes
    // with the old copy, and a deleted task is not brought back.
    if (const TaskRecord* still = host->task(task.id)) {
        TaskRecord cleared = *still;
        cleared.worktree.clear();
        cleared.branch.clear();
        // Read before the record is moved into saveTask.
        std::int64_t attempt = cleared.attempt;
        host->saveTask(std::move(cleared));
        host->writeItem(TimelineItem::make(task.id, attempt, ItemKind::system, ItemStatus::info,
                                           "Merged into the group's branch " + start.branch +
                                               ". This miner's own worktree and branch were removed.",
                                           "", "", host->now()));
    }
    co_return status;
}

// Runs the test command on the merged tree and stores and reports the verdict. The returned value
// tells only whether the round may go on.
asio::awaitable<bool> Mine::checkCombined(UUID id, MineGroup start, Project project) {
    change(id, [](MineGroup& group) { group.activity = "Running checks on the combined result"; });
    Worktree worktree = place(host->groups().at(id));
    auto readHead = [worktree] { return Git::head(Git::enter(worktree)); };
    // The commit is read before the run, so the verification names exactly what was checked.
    std::string candidate = co_await host->git().run(readHead);
    auto check = Verification::make(project.testCommand, candidate,
                                    checkLogPath(host->dataDirectory(), "group-" + id.string(), host->now()),
                                    host->now());
    // On what confined seats wrote, the check runs in their cage; where none can be made it does not run.
    CommandCage::Setup caged;
    caged.directory = start.worktree;
    caged.branch = start.branch;
    caged.dataDirectory = host->dataDirectory().string();
    // Each agent kind enters the cage once: two codex miners and one claude miner give two
    // entries. With no confined work the list stays empty and the job gets a null cage.
    for (const UUID& member : start.taskIDs())
        for (AgentKind kind : host->cagedWork(member))
            if (std::none_of(caged.agents.begin(), caged.agents.end(),
                             [&](const auto& agent) { return agent.first == kind; }))
                caged.agents.emplace_back(kind, host->settings().config(kind));
    std::shared_ptr<CommandCage> cage;
    // These values stand as the check's outcome if the cage cannot be opened; the error text then
    // takes the place of the output tail.
    ShellJob::Outcome outcome{126, false, false, ""};
    bool runnable = true;
    if (!caged.agents.empty()) {
        try {
            cage = co_await CommandCage::open(std::move(caged));
        } catch (const std::exception& error) {
            outcome.tail = error.what();
            runnable = false;
        }
    }
    if (runnable) {
        auto job = CommandCage::job(cage, check.command, start.worktree, check.logPath, checkTail);
        // The running job is kept in runs while it is awaited. Afterwards the entry may be gone or
        // hold another job, so it is cleared only if it still holds this one.
        runs[id].check = job;
        outcome = co_await job->run(host->settings().verifyTimeoutMinutes * 60.0);
        if (auto run = runs.find(id); run != runs.end() && run->second.check == job) {
            run->second.check.reset();
            dropIdle(id);
        }
        if (cage) cage->close(outcome, check.logPath, checkTail);
    }
    check.state = judged(outcome);
    check.exitCode = outcome.status;
    check.tail = outcome.tail;
    check.finishedAt = host->now();
    // A test command may leave changed files behind. Going back to HEAD drops them and keeps the
    // merges, which are commits, so later git work starts from the committed state.
    auto rewind = [worktree] {
        try {
            if (Git::isDirty(Git::enter(worktree))) Git::rewind(worktree, "HEAD");
        } catch (const std::exception&) {
        }
    };
    co_await host->git().run(rewind);
    change(id, [&](MineGroup& group) { group.verification = check; });
    std::string said = check.state == VerificationState::passed
                           ? "Checks passed on the combined result: " + check.command
                           : "Checks did not pass on the combined result (" +
                                 std::string(check.state == VerificationState::cancelled ? "cancelled"
                                             : check.state == VerificationState::timedOut
                                                 ? "timedOut"
                                                 : "exit " + std::to_string(outcome.status)) +
                                 "): " + check.command;
    addReport(id, MineReport::Kind::system, "", said);
    auto found = host->groups().find(id);
    co_return found != host->groups().end() && !found->second.paused;
}

} // namespace fb
