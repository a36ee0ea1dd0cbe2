// Saving what an agent left in its worktree as one commit on the task's branch, then checks or review.

#include "FBEngine/EngineInternals.hpp"

#include "FBCore/Text.hpp"
#include "FBCore/TextBound.hpp"

#include "FBGit/GitDiff.hpp"
#include "FBGit/GitGuard.hpp"
#include "FBGit/GitRepository.hpp"
#include "FBGit/GitSnapshot.hpp"

namespace fb {

namespace {

/// The most bytes of a list of paths in a note.
constexpr std::size_t listLimit = 2000;

std::string commitMessage(const TaskRecord& task) {
    return "Fern Bright: " + task.title + "\n\nTask " + task.id.string() + "\nAttempt " +
           std::to_string(task.attempt);
}

std::string savedText(const std::string& branch, const ResultInfo& result) {
    if (result.isEmpty()) return "Finished without changing any files.";
    const std::string files = std::to_string(result.files) + " file" + (result.files == 1 ? "" : "s");
    // Lines git could not count are never told as none.
    if (result.uncountedWhole())
        return "Saved the result on " + branch + ": " + files + ", whose lines are not counted.";
    if (result.anyUncounted())
        return "Saved the result on " + branch + ": " + files + ", +" + std::to_string(result.additions) +
               " \u2212" + std::to_string(result.deletions) + " in the " +
               std::to_string(result.files - result.uncounted) + " counted.";
    // A change of mode alone adds no line, yet merging brings it: it is counted apart.
    std::string modes = result.modes == 0   ? ""
                        : result.modes == 1 ? ", 1 mode change"
                                            : ", " + std::to_string(result.modes) + " mode changes";
    return "Saved the result on " + branch + ": " + std::to_string(result.files) + " file" +
           (result.files == 1 ? "" : "s") + ", +" + std::to_string(result.additions) + " \u2212" +
           std::to_string(result.deletions) + modes + ".";
}

} // namespace

asio::awaitable<Engine::Saving> Engine::saveResult(UUID id, UUID generation) {
    if (!current(id, generation)) co_return Saving{};
    const TaskRecord task = tasks.at(id);
    auto project = projects.find(task.projectID);
    if (project == projects.end()) co_return Saving{};
    const std::string repo = project->second.path;

    move(id, TaskState::finalizing, "Saving the result");
    // The agent must be gone before its worktree is committed, so nothing changes under the snapshot.
    if (std::optional<Run::Session> running = drop(id)) co_await running->agent->shutdown();
    co_await models.release(id);
    if (!current(id, generation)) co_return Saving{};

    Worktree worktree{repo, task.worktree, task.branch};
    std::string message = commitMessage(task);
    std::string base = task.baseSHA;
    Saving saving;
    std::vector<std::string> leftOut, tooLarge, grown, uncounted;
    Git::Tidied tidied;
    const bool afterSandbox = sandboxed(task, task.agent);
    std::optional<std::string> look;
    try {
        std::string head = co_await git.run([&] {
            Git::tidy(worktree, tidied, afterSandbox);
            // The index the tidy listed, where it listed one, is the one the snapshot stages from.
            std::string made = Git::snapshot(worktree, message, &tooLarge, &grown,
                                             afterSandbox ? &tidied.submodules : nullptr);
            leftOut = Git::leftInSubmodules(worktree);
            try {
                look = Git::changesOf(Git::enter(worktree));
            } catch (const HostError&) {
                // Without it the checks are told against HEAD.
            }
            return made;
        });
        // Two fixed commits: counted beside the Git queue, in the project's lane.
        saving.result =
            co_await git.beside(repo, [&] { return Git::stat(GitPlace(repo), base, head, &uncounted); });
    } catch (const std::exception& error) {
        saving.failure = error.what();
    }
    if (current(id, generation)) noteTidied(id, tidied);
    if (!saving.result) {
        if (!current(id, generation)) saving.failure.clear();
        co_return saving;
    }
    // The commit holds what the worktree held of confined agents' work, whatever becomes of the task.
    if (auto caged = cagedWork.find(id); caged != cagedWork.end() && saving.result->head != base)
        recordConfined(task.projectID, saving.result->head, caged->second);
    auto found = tasks.find(id);
    if (!current(id, generation) || found == tasks.end() || found->second.state != TaskState::finalizing)
        co_return Saving{};

    // Kept in memory only: the next move saves it.
    found->second.result = *saving.result;
    found->second.verification.reset();
    if (look)
        savedLooks[id] = std::move(*look);
    else
        savedLooks.erase(id);
    note(id, savedText(task.branch, *saving.result), ItemKind::system, ItemStatus::ok, saving.result->head);
    if (!leftOut.empty())
        note(id,
             "Changes inside these submodules are not part of the result and stay only in the worktree: " +
                 joined(leftOut, ", ") + ".",
             ItemKind::system, ItemStatus::info);
    if (!tooLarge.empty())
        note(id,
             "These files are too large for Git to take in, so they are not part of the result and stay only "
             "in the worktree: " +
                 TextBound::head(joined(tooLarge, ", "), listLimit) + ".",
             ItemKind::system, ItemStatus::info);
    if (!grown.empty())
        note(id,
             "These files grew too large for Git to take in, so the result keeps their earlier content and "
             "their new content stays only in the worktree: " +
                 TextBound::head(joined(grown, ", "), listLimit) + ".",
             ItemKind::system, ItemStatus::info);
    if (!uncounted.empty())
        note(id,
             "Git could not compare these files in time, or they are too large for Git to read, so their "
             "lines are not counted: " +
                 TextBound::head(joined(uncounted, ", "), listLimit) + ".",
             ItemKind::system, ItemStatus::info);
    co_return saving;
}

asio::awaitable<void> Engine::finalize(UUID id, UUID generation) {
    Saving saving = co_await saveResult(id, generation);
    if (!saving.result) {
        if (!saving.failure.empty())
            co_await halt(id, TaskState::failed, "Could not save the result: " + saving.failure);
        co_return;
    }
    const TaskRecord& task = tasks.at(id);
    auto project = projects.find(task.projectID);
    bool checking = project != projects.end() && !project->second.testCommand.empty() &&
                    !saving.result->isEmpty() && !task.group;
    if (checking) {
        move(id, TaskState::verifying, "Running checks");
        co_await verify(id, generation);
    } else {
        checks.review(id);
    }
}

asio::awaitable<bool> Engine::keepWork(UUID id, UUID generation) {
    Saving saving = co_await saveResult(id, generation);
    // The work stays in the worktree either way; the task waits with the caller's note.
    if (!saving.failure.empty())
        note(id, "Could not save the result: " + saving.failure, ItemKind::system, ItemStatus::failed);
    co_return current(id, generation);
}

} // namespace fb
