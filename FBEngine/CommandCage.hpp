#pragma once
// Where a command of the user's project (a check, a setup command) runs when it runs on work that confined
// agents wrote: in the cage those agents had, behind a gate of its own. The gate lets through the hosts
// their lists allow and refuses every other, since no one is there to ask; the output names each refusal.

#include "FBCore/AgentSettings.hpp"
#include "FBCore/Agents.hpp"
#include "FBCore/Locked.hpp"
#include "FBCore/ShellJob.hpp"
#include "FBCore/Spawn.hpp"

#include <asio/awaitable.hpp>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fb {

class Gate;
struct Cage;

class CommandCage {
public:
    struct Setup {
        /// The confined agents whose work the command runs on, with the user's settings of each.
        std::vector<std::pair<AgentKind, AgentConfig>> agents;
        std::string directory; ///< the worktree, writable
        std::string branch;
        /// The folders of the task whose worktree it is, where its own cache lies; empty: the run's own.
        std::string home;
        std::string dataDirectory; ///< hidden; the run's own folders lie below it
    };

    /// Opens the gate and lays out the cage. Throws a `HostError` when no sandbox can be made here (the
    /// command is then not run at all) or the gate cannot open.
    static asio::awaitable<std::shared_ptr<CommandCage>> open(Setup setup);
    ~CommandCage();
    CommandCage(const CommandCage&) = delete;
    CommandCage& operator=(const CommandCage&) = delete;

    /// The job of `command` in `directory` with the child environment; in `cage` when there is one, with
    /// the gate's proxy variables over that environment.
    static std::shared_ptr<ShellJob> job(const std::shared_ptr<CommandCage>& cage, std::string command,
                                         std::string directory, const std::optional<std::string>& logPath,
                                         std::size_t tailLimit);
    /// Closes the gate, then adds a line to the outcome's tail (kept within `tailLimit`) and to the log for
    /// each host it refused.
    void close(ShellJob::Outcome& outcome, const std::optional<std::string>& logPath, std::size_t tailLimit);

    /// The sentence that says a host was refused.
    static std::string refusal(const std::string& host, int port);

private:
    CommandCage() = default;

    std::shared_ptr<Gate> gate;
    std::unique_ptr<Cage> cage;
    Environment variables;
    std::shared_ptr<Locked<std::vector<std::string>>> refused;
};

} // namespace fb
