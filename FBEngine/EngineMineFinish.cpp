// A Mine group after the merge: the lead's review, the finish, and the offload of its worktrees.

#include "FBEngine/EngineMine.hpp"
#include "FBEngine/MinePrompts.hpp"

#include "FBCore/TextBound.hpp"
#include "FBGit/GitDiff.hpp"
#include "FBGit/GitRepository.hpp"
#include "FBGit/GitWorktree.hpp"

namespace fb {

namespace {

// Limit handed to Git::names for the changed files listed in the lead's review prompt.
constexpr std::size_t fileLines = 60;
constexpr std::size_t progressLimit = 8000;

struct Measured {
    ResultInfo stat;
    std::vector<std::string> files;
};

} // namespace

// Measures the group's branch against the commit it started from, then moves the group to review
// and sends the lead the numbers, the file names and the foreman's report. The report is empty
// when the foreman could not write one.
asio::awaitable<void> Engine::mineReview(UUID id, std::string report) {
    auto found = groups.find(id);
    if (found == groups.end()) co_return;
    auto project = projects.find(found->second.projectID);
    auto lead = found->second.lead();
    if (project == projects.end() || !lead || !lead->task) co_return;
    UUID leadTask = *lead->task;
    Worktree worktree = mine::place(projects, found->second);
    std::string repo = project->second.path, base = found->second.baseSHA;
    // Captures copies, so the Git work holds no reference into the engine's maps while this
    // coroutine is suspended.
    auto measure = [worktree, repo, base] {
        std::string head = Git::head(Git::enter(worktree));
        ResultInfo stat = Git::stat(GitPlace(repo), base, head);
        return Measured{stat, Git::names(GitPlace(repo), base, head, fileLines)};
    };
    Measured measured = co_await git.run(measure);

    found = groups.find(id);
    // A group paused during the measuring keeps its phase, so a later mineStep meets the report
    // phase again and comes back here.
    if (found == groups.end() || found->second.paused) co_return;
    MineGroup before = found->second;
    mine(id, [&](MineGroup& group) {
        group.nudged = false;
        group.result = measured.stat;
        mine::enterPhase(group, MinePhase::review, "The lead is reviewing the result");
    });
    sendMessage(leadTask, MinePrompt::review(before, report, measured.stat, measured.files));
    schedule();
}

// Closes the group: updates the project's progress note, files the final report, removes the
// worktrees and marks the group done. An empty text, as mineStep passes when the foreman failed,
// is replaced by a short entry built here.
asio::awaitable<void> Engine::mineFinish(UUID id, std::string given) {
    auto found = groups.find(id);
    if (found == groups.end()) co_return;
    const MineGroup group = found->second;
    auto project = projects.find(group.projectID);

    std::string progress = mine::trimmed(given);
    if (progress.empty()) {
        std::string before = project == projects.end() ? "" : project->second.progress.value_or("");
        std::string done = "## Done\n\n- " + group.title + ", on the branch " + group.branch + ".";
        if (group.result) done += " " + mine::counts(*group.result) + ".";
        // The built entry is added below the existing progress, while a text from the foreman
        // takes the place of the whole note.
        progress = before.empty() ? done : before + "\n\n" + done;
    }
    if (project != projects.end()) {
        Project changed = project->second;
        changed.progress = TextBound::head(progress, progressLimit);
        save(std::move(changed));
    }
    mineReport(id, MineReport::Kind::final, given.empty() ? "" : "Foreman", progress);
    // Runs before the phase changes, so if it throws the group is still in wrapUp when mineAdvance
    // pauses it.
    std::vector<std::string> kept = co_await mineOffload(group, false);

    // Works on a fresh copy from groups, which keeps the cleared worktree that mineOffload has
    // just saved; saving the older snapshot would bring the path back.
    mine(id, [&](MineGroup& current) {
        mine::enterPhase(current, MinePhase::done, "");
        current.endedAt = now();
        current.unread = true;
    });
    std::string text = "Offloaded: every worktree of the group was removed. The result is on the branch " +
                       group.branch + ".";
    if (!kept.empty()) {
        std::string list;
        for (const auto& branch : kept)
            list += (list.empty() ? "" : ", ") + branch;
        text += " Work that was never merged is kept on: " + list + ".";
    }
    text += " Bring it in with: git merge " + group.branch;
    mineReport(id, MineReport::Kind::system, "", text);
}

// Removes the worktrees of the group's tasks, past attempts included, and decides about each
// branch. With branches set, the group's own branch goes too; without it, that branch stays and
// unmerged ones are returned by name. A missing project ends it with an empty list.
asio::awaitable<std::vector<std::string>> Engine::mineOffload(MineGroup group, bool branches) {
    auto project = projects.find(group.projectID);
    if (project == projects.end()) co_return std::vector<std::string>{};

    std::vector<std::pair<std::string, std::string>> pairs;
    // Several tasks can share one worktree, as the foreman's does with the group, so a pair is
    // listed once and removed once.
    auto list = [&](const std::string& worktree, const std::string& branch) {
        std::pair<std::string, std::string> pair{worktree, branch};
        if (std::find(pairs.begin(), pairs.end(), pair) == pairs.end()) pairs.push_back(std::move(pair));
    };
    for (const UUID& member : group.taskIDs()) {
        auto task = tasks.find(member);
        if (task == tasks.end()) continue;
        for (const PastAttempt& past : task->second.history)
            list(past.worktree, past.branch);
        list(task->second.worktree, task->second.branch);
    }
    if (std::none_of(pairs.begin(), pairs.end(),
                     [&](const auto& pair) { return pair.first == group.worktree; }))
        list(group.worktree, group.branch);

    std::string repo = project->second.path, prefix = settings.branchPrefix, own = group.branch;
    auto offload = [repo, prefix, own, pairs, branches] {
        std::vector<std::string> kept;
        for (const auto& [worktree, branch] : pairs) {
            // The worktree goes first because Git refuses to delete a branch that is still checked
            // out in one.
            if (!worktree.empty()) Git::removeWorktree(repo, worktree, true);
            // Branches outside the configured prefix are left alone, whatever the flag says.
            if (branch.empty() || !branch.starts_with(prefix) || !Git::branchExists(branch, GitPlace(repo)))
                continue;
            if (branches) {
                Git::deleteBranch(repo, branch);
            } else if (branch == own) {
                // The group's branch carries the result, so it stays and is not reported as
                // unmerged work.
                continue;
            } else if (own.empty() || !Git::isAncestor(branch, own, GitPlace(repo))) {
                // Only a branch whose tip is already contained in the group's branch can go
                // without losing commits; without a group branch there is nothing to compare with,
                // so it is kept.
                kept.push_back(branch);
            } else {
                Git::deleteBranch(repo, branch);
            }
        }
        return kept;
    };
    std::vector<std::string> kept = co_await git.run(offload);

    for (const UUID& member : group.taskIDs()) {
        auto task = tasks.find(member);
        if (task == tasks.end() || task->second.worktree.empty()) continue;
        // Copied from the current record, since the task may have changed while Git ran.
        TaskRecord changed = task->second;
        changed.worktree.clear();
        // For example, with kept holding only the branch of miner 2, that task keeps its branch
        // name while the merged miner 1 has its name cleared.
        bool keep = !branches && std::find(kept.begin(), kept.end(), changed.branch) != kept.end();
        if (!keep && changed.branch != group.branch) changed.branch.clear();
        save(std::move(changed));
    }
    mine(group.id, [](MineGroup& current) { current.worktree.clear(); });
    co_return kept;
}

} // namespace fb
