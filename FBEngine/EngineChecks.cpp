// Running the project's check command on a saved result, and handing the task to review.

#include "FBEngine/CheckRun.hpp"
#include "FBEngine/Engine.hpp"

#include "FBCore/Subprocess.hpp"
#include "FBGit/GitGuard.hpp"
#include "FBGit/GitRepository.hpp"

#include <cmath>

namespace fb {

namespace {

constexpr std::size_t tailLimit = 6000;
constexpr const char* missingWorktree = "The worktree no longer exists, so the checks could not run.";

std::int64_t millisecondsSince(Date start, Date now) {
    return static_cast<std::int64_t>(now.secondsSince(start) * 1000);
}

} // namespace

asio::awaitable<void> Engine::verify(UUID id, UUID generation) {
    if (!current(id, generation)) co_return;
    const TaskRecord& found = tasks.at(id);
    auto project = projects.find(found.projectID);
    if (found.state != TaskState::verifying || project == projects.end() || !found.result) co_return;

    TaskRecord task = found;
    const std::string repo = project->second.path;
    Verification check(project->second.testCommand, task.result->head,
                       checkLogPath(options.directory, id.string(), now()), now());
    task.verification = check;
    save(task);
    TimelineItem item = note(id, check.command, ItemKind::verification, ItemStatus::running);

    // Stores the outcome and hands the task on, unless the run was superseded while the checks ran.
    auto conclude = [&] {
        auto latest = tasks.find(id);
        if (!current(id, generation) || latest->second.state != TaskState::verifying) return;
        latest->second.verification = check;
        review(id);
    };

    std::error_code ignored;
    if (!std::filesystem::exists(task.worktree, ignored)) {
        check.state = VerificationState::failed;
        check.finishedAt = now();
        check.tail = missingWorktree;
        item.status = ItemStatus::failed;
        item.durationMs = millisecondsSince(check.startedAt, *check.finishedAt);
        item.detail = missingWorktree;
        add(item);
        conclude();
        co_return;
    }

    auto job = std::make_shared<ShellJob>(check.command, task.worktree, Subprocess::baseEnvironment(),
                                          check.logPath, tailLimit);
    if (Run* run = runOf(id)) run->check = job;
    ShellJob::Outcome outcome = co_await job->run(settings.verifyTimeoutMinutes * 60.0);
    if (Run* run = runOf(id); run && run->check == job) run->check.reset();

    check.exitCode = outcome.status;
    check.tail = outcome.tail;
    check.state = judged(outcome);

    std::string notes;
    if (outcome.timedOut)
        notes += "\n\nStopped after " + std::to_string(settings.verifyTimeoutMinutes) + " minutes.";
    Worktree worktree{repo, task.worktree, task.branch};
    bool dirty = co_await git.run([&] {
        try {
            return Git::isDirty(Git::enter(worktree));
        } catch (const std::exception&) {
            return false;
        }
    });
    if (dirty)
        notes +=
            "\n\nThe checks left uncommitted changes in the worktree. They are not part of the saved result.";

    check.finishedAt = now();
    item.status = check.state == VerificationState::passed ? ItemStatus::ok : ItemStatus::failed;
    item.exitCode = outcome.status;
    item.durationMs = millisecondsSince(check.startedAt, *check.finishedAt);
    item.detail = check.tail + notes;
    add(item);
    conclude();
}

void Engine::review(const UUID& id) {
    auto found = tasks.find(id);
    if (found == tasks.end()) return;
    if (found->second.kind == TaskKind::agent && !found->second.queued.empty()) {
        // The user wrote while the result was saved or checked: the next run sends it.
        move(id, TaskState::queued, "Waiting to start");
    } else {
        move(id, TaskState::reviewReady, "");
    }
}

} // namespace fb
