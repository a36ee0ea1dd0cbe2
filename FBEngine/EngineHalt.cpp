// Ending a run: taking its session out, closing what it left open, and the final state with its note.

#include "FBEngine/EngineInternals.hpp"

#include "FBCore/Text.hpp"

#include "FBGit/GitSnapshot.hpp"

namespace fb {

asio::awaitable<std::optional<std::string>> Engine::halt(UUID task, TaskState to, std::string text) {
    // Everything up to the final save happens without an await, so nothing can slip in between.
    std::optional<Run> ended = endRun(task);
    if (ended) closeOpenItems(std::move(ended->open), ItemStatus::failed);
    if (auto found = tasks.find(task); found != tasks.end() && found->second.approval &&
                                       found->second.approval->state == ApprovalState::pending) {
        found->second.approval->state = ApprovalState::invalidated;
    }
    bool trouble = to == TaskState::failed || to == TaskState::attention;
    note(task, text, ItemKind::system, trouble ? ItemStatus::failed : ItemStatus::info);
    std::optional<std::string> refused = move(task, to, "", std::move(text));

    if (ended && ended->session) {
        co_await ended->session->agent->shutdown();
        // Behind the Git queue, which the end of a run never waits for.
        spawn(tidyWorktree(task, ended->session->kind));
    }
    co_await models.release(task);
    co_return refused;
}

asio::awaitable<void> Engine::tidyWorktree(UUID id, AgentKind agent) {
    auto found = tasks.find(id);
    if (found == tasks.end() || found->second.worktree.empty()) co_return;
    auto project = projects.find(found->second.projectID);
    if (project == projects.end()) co_return;
    Worktree worktree{project->second.path, found->second.worktree, found->second.branch};
    Git::Tidied tidied;
    bool afterSandbox = sandboxed(found->second, agent);
    try {
        co_await git.run([&worktree, &tidied, afterSandbox] { Git::tidy(worktree, tidied, afterSandbox); });
    } catch (const std::exception&) {
        // A step that failed removed nothing, or the task's worktree is gone; what the other did is told.
    }
    if (!tasks.contains(id)) co_return;
    noteTidied(id, tidied);
}

void Engine::noteTidied(const UUID& id, const Git::Tidied& tidied) {
    if (!tidied.released.empty())
        note(
            id,
            "Removed the rebase or bisect state left in this task's worktree, which kept these branches from "
            "being moved or deleted: " +
                joined(tidied.released, ", ") + ".",
            ItemKind::system, ItemStatus::info);
    if (!tidied.undone.empty())
        note(id,
             "These submodules were checked out inside the sandbox, whose Git folders end with its session, "
             "so they are no longer checked out and nothing in them is kept: " +
                 joined(tidied.undone, ", ") + ".",
             ItemKind::system, ItemStatus::info);
}

void Engine::closeOpenItems(std::map<std::string, TimelineItem> items, ItemStatus as) {
    for (auto& [native, item] : items) {
        item.status = as;
        add(std::move(item));
    }
}

} // namespace fb
