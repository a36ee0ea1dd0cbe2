#pragma once
// The request that creates a Mine group, and the check both the app and the engine run on it.

#include "AgentSettings.hpp"
#include "Agents.hpp"
#include "Coding.hpp"
#include "HostSettings.hpp"
#include "Mine.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fb {

struct NewSeat {
    MineRole role = MineRole::miner;
    AgentKind agent = AgentKind::codex;
    /// Empty means the model configured for the agent.
    std::string model;
    std::string effort;
    /// 0 for none.
    double budget = 0;

    bool operator==(const NewSeat&) const = default;
    FB_FIELDS(NewSeat, role, agent, model, effort, budget)
};

struct NewGroup {
    UUID projectID;
    /// May be empty: the engine then makes one from the prompt.
    std::string title;
    std::string prompt;
    std::vector<NewSeat> seats;
    /// Minutes between progress reports; 0 for none.
    std::int64_t reportMinutes = 0;
    /// Absent means the host's default access mode.
    std::optional<AccessMode> access;
    std::string baseRef;

    /// The first problem of the request as a finished sentence, or nothing when it is sound. `agents` are
    /// the agents' statuses as the caller last saw them.
    std::optional<std::string> problem(const HostSettings& settings,
                                       const std::vector<AgentStatus>& agents) const;

    bool operator==(const NewGroup&) const = default;
    FB_FIELDS(NewGroup, projectID, title, prompt, seats, reportMinutes, access, baseRef)
};

} // namespace fb
