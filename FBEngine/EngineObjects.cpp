// Taking the Git objects that confined agents write to an object folder of their own into the task's
// repository, where git checks each one.

#include "FBEngine/EngineInternals.hpp"

#include "FBAgents/Cage.hpp"
#include "FBGit/GitObjects.hpp"

#include <filesystem>

namespace fb {

// Brings the Git objects a task's agent left behind into the project's repository. The folder is
// worked out from the agent home and the task's id, and the import itself runs on the git queue. A
// refused object or a thrown error ends as one log line, so the caller's own work goes on.
std::string Engine::agentHome() const {
    return (options.directory / "agents").string();
}

std::string Engine::objectFolder(const UUID& task) const {
    return Cage::objectFolder(agentHome(), task.string());
}

asio::awaitable<void> Engine::takeObjects(UUID id) {
    auto task = tasks.find(id);
    if (task == tasks.end() || task->second.worktree.empty()) co_return;
    auto project = projects.find(task->second.projectID);
    std::string folder = objectFolder(id);
    std::error_code ignored;
    if (project == projects.end() || !std::filesystem::exists(folder, ignored)) co_return;
    Worktree worktree{project->second.path, task->second.worktree, task->second.branch};
    // Copied before the await, since the task's record may change or go while git runs and the
    // iterator is not touched after it.
    std::string name = task->second.shortID();
    std::optional<std::string> failure;
    try {
        ObjectIntake intake =
            co_await git.run([&worktree, &folder] { return Git::takeObjects(worktree, folder); });
        // With 5 objects taken and 3 refused, the log line says "git refused 3 of 8".
        if (intake.refused > 0)
            failure = "git refused " + std::to_string(intake.refused) + " of " +
                      std::to_string(intake.taken + intake.refused);
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (failure) log("could not take in the Git objects of task " + name + ": " + *failure);
}

} // namespace fb
