// Saving what an agent left in its worktree as one commit on the task's branch, then checks or review.

#include "FBEngine/EngineInternals.hpp"

#include "FBGit/GitDiff.hpp"
#include "FBGit/GitGuard.hpp"
#include "FBGit/GitObjects.hpp"
#include "FBGit/GitSnapshot.hpp"

namespace fb {

namespace {

std::string commitMessage(const TaskRecord& task) {
    return "Fern Bright: " + task.title + "\n\nTask " + task.id.string() + "\nAttempt " +
           std::to_string(task.attempt);
}

std::string savedText(const std::string& branch, const ResultInfo& result) {
    if (result.isEmpty()) return "Finished without changing any files.";
    return "Saved the result on " + branch + ": " + std::to_string(result.files) + " file" +
           (result.files == 1 ? "" : "s") + ", +" + std::to_string(result.additions) + " \u2212" +
           std::to_string(result.deletions) + ".";
}

} // namespace

asio::awaitable<void> Engine::finalize(UUID id, UUID generation) {
    if (!current(id, generation)) co_return;
    const TaskRecord task = tasks.at(id);
    auto project = projects.find(task.projectID);
    if (project == projects.end()) co_return;
    const std::string repo = project->second.path;

    move(id, TaskState::finalizing, "Saving the result");
    // The agent must be gone before its worktree is committed, so nothing changes under the snapshot.
    if (std::optional<Run::Session> running = drop(id)) co_await running->agent->shutdown();
    co_await models.release(id);
    if (!current(id, generation)) co_return;

    Worktree worktree{repo, task.worktree, task.branch};
    std::string message = commitMessage(task);
    std::string base = task.baseSHA;
    std::string objects = objectFolder(id);
    std::optional<ResultInfo> result;
    std::string failure;
    try {
        result = co_await git.run([&] {
            // Staged work a confined agent left in its object folder must be in the repository first.
            Git::takeObjects(worktree, objects);
            std::string head = Git::snapshot(worktree, message);
            return Git::stat(GitPlace(repo), base, head);
        });
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (!result) {
        if (current(id, generation))
            co_await halt(id, TaskState::failed, "Could not save the result: " + failure);
        co_return;
    }
    auto found = tasks.find(id);
    if (!current(id, generation) || found == tasks.end() || found->second.state != TaskState::finalizing)
        co_return;

    // Kept in memory only: the move to the checks or to review saves it.
    found->second.result = *result;
    found->second.verification.reset();
    note(id, savedText(task.branch, *result), ItemKind::system, ItemStatus::ok, result->head);

    auto checked = projects.find(task.projectID);
    bool checking = checked != projects.end() && !checked->second.testCommand.empty() && !result->isEmpty() &&
                    !task.group;
    if (checking) {
        move(id, TaskState::verifying, "Running checks");
        co_await verify(id, generation);
    } else {
        checks.review(id);
    }
}

} // namespace fb
