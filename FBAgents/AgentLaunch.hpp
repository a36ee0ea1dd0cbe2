#pragma once
// Everything needed to start or resume one agent session.

#include "FBCore/Agents.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fb {

struct AgentLaunch {
    AgentKind kind = AgentKind::mock;
    std::string executable; ///< the agent program as discovery found it; empty for the demo agent
    std::vector<std::string> extraArgs;
    std::map<std::string, std::string> environment; ///< the child's complete environment
    std::string directory;                          ///< the task's worktree
    std::string model;
    AccessMode access = AccessMode::supervised;
    std::string resume; ///< the agent's session id to continue; empty for a new session
    std::string effort;
    std::string baseURL; ///< the local model server, when one serves the agent
    std::string check;   ///< the project's check command
    std::optional<double> spendLimit;

    // Set by the engine after the first twelve.
    std::string home;               ///< confined agents: their own files under the data directory
    std::string dataDirectory;      ///< confined agents: the engine's data directory, hidden from them
    std::string branch;             ///< confined agents: the task's branch
    std::vector<std::string> hosts; ///< confined agents: the user's extra allowed hosts
    bool autoAllow = false;         ///< OpenCode: its requests are granted while supervised
    /// Agents that are not confined: the worktree holds work a confined agent wrote that the user has not
    /// accepted, so the agent starts without the configuration that work could have planted and runs no
    /// command without the user's decision.
    bool cagedWork = false;
    std::optional<double> outputAnswers;
    std::int64_t outputCarried = 0;

    /// The check command an agent may run without asking, when it is plain, access is supervised and the
    /// worktree holds no work of a confined agent.
    std::optional<std::string> freeCheck() const;

    bool operator==(const AgentLaunch&) const = default;
};

} // namespace fb
