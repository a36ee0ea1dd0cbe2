// Settling a Mine round: the miners' results merged into the group's branch, and the combined check.

#include "FBEngine/CheckRun.hpp"
#include "FBEngine/EngineMine.hpp"
#include "FBEngine/MinePrompts.hpp"

#include "FBCore/Subprocess.hpp"
#include "FBCore/TextBound.hpp"
#include "FBCore/Unicode.hpp"
#include "FBGit/GitMerge.hpp"
#include "FBGit/GitRepository.hpp"
#include "FBGit/GitWorktree.hpp"

namespace fb {

namespace {

constexpr std::size_t replyLimit = 1200;
constexpr std::size_t checkTail = 6000;
// Conflicting files named in a status; with eight files the first six appear.
constexpr std::size_t conflictNames = 6;

std::string lineStart(const MineSeat& seat) {
    return "- MINER " + std::to_string(seat.number) + " (" + std::string(label(seat.agent)) + "): ";
}

std::string conflictStatus(const std::vector<std::string>& files, const std::string& branch) {
    std::string names;
    for (std::size_t i = 0; i < files.size() && i < conflictNames; ++i)
        names += (i == 0 ? "" : ", ") + files[i];
    return "its changes conflicted with work merged before it in " + names +
           ", so they were left out. They are on the branch " + branch;
}

/// The reply under the outcome line, each of its lines indented by two spaces.
std::string saidText(std::string_view reply) {
    // The end of the reply is kept, where an agent usually sums up. The result opens with a full
    // stop to close the status before it, so "Done.\nTests pass" follows as ". It said:" and two
    // indented lines.
    std::string said = mine::trimmed(TextBound::tail(reply, replyLimit));
    if (said.empty()) return "";
    std::string out = ". It said:\n  ";
    for (char c : said) {
        out += c;
        if (c == '\n') out += "  ";
    }
    return out;
}

} // namespace

// Merges the miners' work one by one into the group's branch, runs the project's test command on
// the sum, then asks the foreman for the round up. The phase stays mining until the very end, so a
// pause or an error on the way makes a later mineStep run the whole settling again.
asio::awaitable<void> Engine::mineSettle(UUID id) {
    auto found = groups.find(id);
    if (found == groups.end() || !projects.contains(found->second.projectID)) co_return;
    // Copies, because the loop waits for Git many times and the maps can change meanwhile.
    const MineGroup start = found->second;
    const Project project = projects.at(start.projectID);
    mine(id, [](MineGroup& group) { group.activity = "Merging the miners' results"; });

    std::vector<std::string> outcomes;
    for (const MineSeat& seat : start.miners()) {
        auto taskFound = seat.task ? tasks.find(*seat.task) : tasks.end();
        if (taskFound == tasks.end()) {
            // Seats that mineStart left out have a note and no assignment, giving a line that ends
            // in "out of budget." or "not used this round."
            if (!seat.note.empty() && seat.assignment.empty())
                outcomes.push_back(lineStart(seat) + unicode::lowercased(seat.note) + ".");
            continue;
        }
        const TaskRecord task = taskFound->second;
        std::string status;
        bool removeOwn = false;
        // Unfinished work is not merged, and its worktree and branch stay where they are.
        if (task.state != TaskState::reviewReady || !task.result) {
            status = "did not finish: " + (task.note.empty() ? std::string(label(task.state)) : task.note);
        } else {
            if (task.result->isEmpty()) {
                status = "made no changes";
                removeOwn = true;
            } else {
                Worktree into = mine::place(projects, start);
                std::string head = task.result->head;
                std::string message = "Mine: " + seat.name();
                auto merge = [into, head, message]() -> MergeOutcome {
                    GitPlace entered = Git::enter(into);
                    // When settling is repeated, a miner merged the first time is already part of
                    // HEAD and counts as merged without a second merge.
                    if (Git::isAncestor(head, "HEAD", entered))
                        return {MergeOutcome::merged{Git::head(entered)}};
                    MergeOutcome outcome = Git::merge(into, head, message);
                    // The conflicted merge is undone so that the next miner can be merged into the
                    // same worktree.
                    if (std::holds_alternative<MergeOutcome::conflict>(outcome.value)) Git::abortMerge(into);
                    return outcome;
                };
                MergeOutcome outcome = co_await git.run(merge);
                if (auto* conflict = std::get_if<MergeOutcome::conflict>(&outcome.value)) {
                    // removeOwn stays false here: the status sends the reader to this branch,
                    // which holds the only copy of the left out work.
                    status = conflictStatus(conflict->files, task.branch);
                } else {
                    status = "merged: " + mine::counts(*task.result);
                    removeOwn = true;
                }
            }
            // Read for failed miners too, so the foreman sees what they said last.
            status += saidText(mineReply(task));
        }
        if (removeOwn && !task.worktree.empty()) {
            std::string repo = project.path, path = task.worktree, branch = task.branch,
                        prefix = settings.branchPrefix;
            auto cleanUp = [repo, path, branch, prefix] {
                try {
                    Git::removeWorktree(repo, path, true);
                    if (branch.starts_with(prefix)) Git::deleteBranch(repo, branch);
                } catch (const std::exception&) {
                }
            };
            co_await git.run(cleanUp);
            // The record is fetched again after the wait, so newer changes to the task are not
            // overwritten by the copy taken before the merge.
            if (auto still = tasks.find(task.id); still != tasks.end()) {
                TaskRecord cleared = still->second;
                cleared.worktree.clear();
                cleared.branch.clear();
                std::int64_t attempt = cleared.attempt;
                save(std::move(cleared));
                add(TimelineItem::make(task.id, attempt, ItemKind::system, ItemStatus::info,
                                       "Merged into the group's branch " + start.branch +
                                           ". This miner's own worktree and branch were removed.",
                                       "", "", now()));
            }
        }
        outcomes.push_back(lineStart(seat) + status);
        // Stores the outcome on the seat as each miner is finished, not at the end, so it survives
        // a pause during the remaining merges.
        mine(id, [&](MineGroup& group) {
            for (MineSeat& current : group.seats)
                if (current.id == seat.id) mine::settleSeat(current, task, status);
        });
    }

    found = groups.find(id);
    // The collected outcomes are local and are dropped here; the next run gathers them anew.
    if (found == groups.end() || found->second.paused) co_return;
    if (!project.testCommand.empty()) {
        mine(id, [](MineGroup& group) { group.activity = "Running checks on the combined result"; });
        Worktree worktree = mine::place(projects, found->second);
        auto readHead = [worktree] { return Git::head(Git::enter(worktree)); };
        // The head is read after the last merge, so the verification names the exact commit that
        // was checked.
        std::string candidate = co_await git.run(readHead);
        auto check =
            Verification::make(project.testCommand, candidate,
                               checkLogPath(options.directory, "group-" + id.string(), now()), now());
        auto job = std::make_shared<ShellJob>(check.command, start.worktree, Subprocess::baseEnvironment(),
                                              check.logPath, checkTail);
        // Shared with the engine's run state, where the running job can be reached while this
        // coroutine waits. MineRun is not idle as long as check is set.
        mineRuns[id].check = job;
        // The setting is in minutes and the job takes seconds, so 10 becomes 600.
        ShellJob::Outcome outcome = co_await job->run(settings.verifyTimeoutMinutes * 60.0);
        // The entry may have gone or hold another job after the wait, so only this job is cleared.
        if (auto run = mineRuns.find(id); run != mineRuns.end() && run->second.check == job) {
            run->second.check.reset();
            mine::dropIdle(mineRuns, id);
        }
        check.state = judged(outcome);
        check.exitCode = outcome.status;
        check.tail = outcome.tail;
        check.finishedAt = now();
        // A test command can leave changes behind in the group's worktree. They are rewound to
        // HEAD so that they do not mix with later merges; a failure to do so does not stop the
        // round.
        auto rewind = [worktree] {
            try {
                if (Git::isDirty(Git::enter(worktree))) Git::rewind(worktree, "HEAD");
            } catch (const std::exception&) {
            }
        };
        co_await git.run(rewind);
        // Result and report are stored before the pause is looked at, so a check that ended in a
        // paused group is still recorded.
        mine(id, [&](MineGroup& group) { group.verification = check; });
        std::string said = check.state == VerificationState::passed
                               ? "Checks passed on the combined result: " + check.command
                               : "Checks did not pass on the combined result (" +
                                     std::string(check.state == VerificationState::cancelled ? "cancelled"
                                                 : check.state == VerificationState::timedOut
                                                     ? "timedOut"
                                                     : "exit " + std::to_string(outcome.status)) +
                                     "): " + check.command;
        mineReport(id, MineReport::Kind::system, "", said);
        found = groups.find(id);
        if (found == groups.end() || found->second.paused) co_return;
    }

    auto foreman = found->second.foreman();
    if (!foreman || !foreman->task) co_return;
    // Taken after the verification was saved, so the round up prompt is built from a group that
    // has it, and before the phase changes.
    MineGroup before = found->second;
    mine(id, [](MineGroup& group) {
        mine::enterPhase(group, MinePhase::report, "The foreman is writing the round up");
    });
    sendMessage(*foreman->task, MinePrompt::roundUp(before, outcomes));
    schedule();
}

} // namespace fb
