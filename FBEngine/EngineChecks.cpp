// Running the project's check command on a saved result: the job in the task's run and the look at the
// worktree afterwards; the checks part keeps the record and decides what follows.

#include "FBEngine/EngineInternals.hpp"

#include "FBGit/GitGuard.hpp"
#include "FBGit/GitRepository.hpp"

namespace fb {

namespace {

constexpr std::size_t tailLimit = 6000;

} // namespace

asio::awaitable<void> Engine::verify(UUID id, UUID generation) {
    std::optional<Checks::Pending> pending = checks.begin(id, generation);
    if (!pending) co_return;

    const Worktree& worktree = pending->place;
    // A save can leave files out: only what the checks change from the worktree as saved is theirs.
    std::optional<std::string> before;
    if (auto saved = savedLooks.find(id); saved != savedLooks.end()) before = saved->second;
    ShellJob::Outcome outcome =
        co_await runCommand(id, pending->check.command, pending->place.path, pending->check.logPath,
                            tailLimit, settings.verifyTimeoutMinutes * 60.0);

    Checks::Look look = co_await git.run([&] {
        Checks::Look found;
        // A failing git answers "clean"; a refusal to run git there is told, never taken for one.
        try {
            std::optional<std::string> after = Git::changesOf(Git::enter(worktree));
            found.dirty = after && (before ? *after != *before : !after->empty());
        } catch (const HostError& refused) {
            found.refusal = refused.description;
        }
        return found;
    });
    checks.finish(id, generation, std::move(*pending), outcome, look);
}

} // namespace fb
