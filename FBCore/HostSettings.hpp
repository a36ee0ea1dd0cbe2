#pragma once
// The engine's one settings record, with its defaults, clamping and per-agent questions.

#include "AgentSettings.hpp"
#include "Agents.hpp"
#include "Coding.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fb {

/// Every member reads tolerantly: a missing or null one takes its default below.
struct HostSettings {
    static constexpr std::string_view defaultWorktreeRoot = "~/.fernbright/worktrees";
    static constexpr std::string_view defaultBranchPrefix = "fern/";
    static constexpr std::int64_t maxActiveLimit = 3;
    static constexpr std::string_view relativeRoot =
        "The worktree folder must be a full path, beginning with / or ~/.";

    /// Tasks that may have an agent working at once (Mine group tasks not counted).
    std::int64_t maxActive = 2;
    bool queuePaused = false;
    /// A leading "~" stands for the user's home folder.
    std::string worktreeRoot{defaultWorktreeRoot};
    std::string branchPrefix{defaultBranchPrefix};
    std::int64_t approvalMinutes = 15;
    std::int64_t verifyTimeoutMinutes = 15;
    std::int64_t turnTimeoutMinutes = 30;
    AgentKind defaultAgent = AgentKind::codex;
    AccessMode defaultAccess = AccessMode::supervised;
    /// Keyed by the agent's raw value.
    std::map<std::string, AgentConfig> agents;
    bool remoteAccess = false;
    /// 0: the phone listener's own default.
    std::int64_t remotePort = 0;
    bool remoteRelay = true;
    bool fallback = true;
    AgentKind fallbackAgent = AgentKind::gcode;
    /// Empty: the fallback agent's configured model.
    std::string fallbackModel;
    /// Points of the usage allowance for a new subscription task; 0: no budget.
    double defaultBudget = 0;
    /// Dollars for a new task on a paid model; 0: no budget.
    double defaultSpend = 0;
    bool defaultOutputLimit = true;

    /// A copy with every value in its allowed range.
    HostSettings normalized() const;
    /// What a client's `sent` settings make of these: `sent` normalised, with the queue pause and the phone
    /// fields kept, since other commands change those.
    HostSettings updatedWith(const HostSettings& sent) const;
    /// The sentence that refuses these settings, or nothing when they can be used. A relative worktree
    /// root would be read against the service's folder by the engine and against the repository by git.
    std::optional<std::string> problem() const;
    /// The agent's stored settings, or the empty ones.
    AgentConfig config(AgentKind agent) const;
    /// The models to offer for an agent; `offered` is what the agent itself lists.
    std::vector<std::string> models(AgentKind agent, const std::vector<std::string>& offered) const;
    /// A model's short display name for the agent.
    std::string modelLabel(std::string_view model, AgentKind agent) const;
    /// The model a task would continue with on the fallback agent.
    std::optional<std::string> fallbackChoice() const;

    bool operator==(const HostSettings&) const = default;
    FB_FIELDS(HostSettings, maxActive, queuePaused, worktreeRoot, branchPrefix, approvalMinutes,
              verifyTimeoutMinutes, turnTimeoutMinutes, defaultAgent, defaultAccess, agents, remoteAccess,
              remotePort, remoteRelay, fallback, fallbackAgent, fallbackModel, defaultBudget, defaultSpend,
              defaultOutputLimit)
    FB_TOLERANT(maxActive, queuePaused, worktreeRoot, branchPrefix, approvalMinutes, verifyTimeoutMinutes,
                turnTimeoutMinutes, defaultAgent, defaultAccess, agents, remoteAccess, remotePort,
                remoteRelay, fallback, fallbackAgent, fallbackModel, defaultBudget, defaultSpend,
                defaultOutputLimit)
};

} // namespace fb
