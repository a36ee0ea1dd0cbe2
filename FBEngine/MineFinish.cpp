// A Mine group after the merge: the lead's review, the finish, and the offload of its worktrees.

#include "FBEngine/Mine.hpp"
#include "FBEngine/MinePrompts.hpp"
#include "FBEngine/MineRecords.hpp"

#include "FBCore/TextBound.hpp"
#include "FBGit/GitDiff.hpp"
#include "FBGit/GitGuard.hpp"
#include "FBGit/GitQueue.hpp"
#include "FBGit/GitRepository.hpp"
#include "FBGit/GitWorktree.hpp"

namespace fb {

namespace {

// Takes a group from merged work to its end. The review measures the branch against the group's
// base and hands the figures to the lead; the finish saves the project's progress, clears the
// worktrees away and only then marks the group done. The offload at the bottom serves both the
// finish, which keeps unmerged branches, and the deletion of a group, which does not. Git work
// runs on copied values, and records are read again after it.
constexpr std::size_t fileLines = 60;
constexpr std::size_t progressLimit = 8000;

struct Measured {
    ResultInfo stat;
    std::vector<std::string> files;
};

} // namespace

asio::awaitable<void> Mine::review(UUID id, std::string report) {
    auto found = host->groups().find(id);
    if (found == host->groups().end()) co_return;
    const Project* project = host->project(found->second.projectID);
    auto lead = found->second.lead();
    if (!project || !lead || !lead->task) co_return;
    // Copied before the first wait, because the project and group records may change or go while
    // Git runs.
    UUID leadTask = *lead->task;
    Worktree worktree = place(found->second);
    std::string repo = project->path, base = found->second.baseSHA;
    auto headOf = [worktree] { return Git::head(Git::enter(worktree)); };
    // Fixing the head as a commit first makes the figures and the file list describe the same
    // state, even if the branch moves between the two.
    std::string head = co_await host->git().run(headOf);
    // Two fixed commits: compared beside the Git queue, in the project's lane.
    auto measure = [repo, base, head] {
        ResultInfo stat = Git::stat(GitPlace(repo), base, head);
        return Measured{stat, Git::names(GitPlace(repo), base, head, fileLines)};
    };
    Measured measured = co_await host->git().beside(repo, measure);

    found = host->groups().find(id);
    if (found == host->groups().end() || found->second.paused) co_return;
    // Taken before the change, so the prompt is built from the group as it stood before the new
    // phase; the fresh figures are passed beside it.
    MineGroup before = found->second;
    change(id, [&](MineGroup& group) {
        group.nudged = false;
        group.result = measured.stat;
        mine::enterPhase(group, MinePhase::review, "The lead is reviewing the result");
    });
    host->sendMessage(leadTask, MinePrompt::review(before, report, measured.stat, measured.files));
    host->schedule();
}

asio::awaitable<void> Mine::finish(UUID id, std::string given) {
    auto found = host->groups().find(id);
    if (found == host->groups().end()) co_return;
    const MineGroup group = found->second;
    const Project* project = host->project(group.projectID);

    std::string progress = mine::trimmed(given);
    // Without a write-up the old progress is kept and a short entry is added. For a group "Parser"
    // on branch "x/parser" with no result, the new part is a "## Done" heading and "- Parser, on
    // the branch x/parser."
    if (progress.empty()) {
        std::string before = project ? project->progress.value_or("") : "";
        std::string done = "## Done\n\n- " + group.title + ", on the branch " + group.branch + ".";
        if (group.result) done += " " + mine::counts(*group.result) + ".";
        progress = before.empty() ? done : before + "\n\n" + done;
    }
    if (project) {
        Project changed = *project;
        // Only the project's copy is cut to the limit; the final report below gets the whole text.
        changed.progress = TextBound::head(progress, progressLimit);
        host->saveProject(std::move(changed));
    }
    addReport(id, MineReport::Kind::final, given.empty() ? "" : "Foreman", progress);
    // False keeps what was never merged; the names come back for the closing report.
    std::vector<std::string> kept = co_await offload(group, false);

    change(id, [&](MineGroup& current) {
        mine::enterPhase(current, MinePhase::done, "");
        current.endedAt = host->now();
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
    addReport(id, MineReport::Kind::system, "", text);
}

asio::awaitable<std::vector<std::string>> Mine::offload(MineGroup group, bool branches) {
    const Project* project = host->project(group.projectID);
    if (!project) co_return std::vector<std::string>{};

    std::vector<std::pair<std::string, std::string>> pairs;
    // Seats can share a worktree and branch, so a pair already listed is skipped and Git handles
    // it once.
    auto list = [&](const std::string& worktree, const std::string& branch) {
        std::pair<std::string, std::string> pair{worktree, branch};
        if (std::find(pairs.begin(), pairs.end(), pair) == pairs.end()) pairs.push_back(std::move(pair));
    };
    for (const UUID& member : group.taskIDs()) {
        const TaskRecord* task = host->task(member);
        if (!task) continue;
        // Earlier attempts of a task may have left worktrees and branches of their own.
        for (const PastAttempt& past : task->history)
            list(past.worktree, past.branch);
        list(task->worktree, task->branch);
    }
    // The foreman's task normally brings in the group's worktree already; this covers a group in
    // which no task did.
    if (std::none_of(pairs.begin(), pairs.end(),
                     [&](const auto& pair) { return pair.first == group.worktree; }))
        list(group.worktree, group.branch);

    std::string repo = project->path, prefix = host->settings().branchPrefix, own = group.branch;
    auto offload = [repo, prefix, own, pairs, branches] {
        std::vector<std::string> kept;
        for (const auto& [worktree, branch] : pairs) {
            // The worktree goes before its branch, since Git refuses to delete a branch that is
            // checked out.
            if (!worktree.empty()) Git::discardWorktree(repo, worktree);
            // Only branches under the configured prefix are ever deleted. With the prefix "x/", a
            // task on "main" loses its worktree but not its branch.
            if (branch.empty() || !branch.starts_with(prefix) || !Git::branchExists(branch, GitPlace(repo)))
                continue;
            if (branches) {
                Git::deleteBranch(repo, branch);
            } else if (branch == own) {
                // The group's own branch carries the result, so it stays without being reported as
                // unmerged.
                continue;
            } else if (own.empty() || !Git::isAncestor(branch, own, GitPlace(repo))) {
                kept.push_back(branch);
            } else {
                Git::deleteBranch(repo, branch);
            }
        }
        return kept;
    };
    std::vector<std::string> kept = co_await host->git().run(offload);

    // The records are read again after the wait, and tasks without a worktree are left alone.
    for (const UUID& member : group.taskIDs()) {
        const TaskRecord* task = host->task(member);
        if (!task || task->worktree.empty()) continue;
        TaskRecord changed = *task;
        changed.worktree.clear();
        bool keep = !branches && std::find(kept.begin(), kept.end(), changed.branch) != kept.end();
        // The record keeps the branch name only for a kept branch or the group's own; other names
        // would point at branches that may be gone.
        if (!keep && changed.branch != group.branch) changed.branch.clear();
        host->saveTask(std::move(changed));
    }
    change(group.id, [](MineGroup& current) { current.worktree.clear(); });
    co_return kept;
}

} // namespace fb
