#pragma once
// What a task remembers of its own history: a hand-off to the fallback agent, a pending switch back,
// and the attempts a retry left behind.

#include "Agents.hpp"
#include "Coding.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace fb {

/// The task's move from its agent (or model) to the fallback.
struct Handoff {
    FB_NESTED_ENUM(Reason, limit, budget)

    AgentKind from = AgentKind::codex;
    std::string fromModel;
    Date at;
    std::optional<Reason> reason;
    /// The conversation a switch back resumes; absent or empty starts a new one.
    std::optional<std::string> fromSession;

    bool overBudget() const { return reason == Reason::budget; }

    bool operator==(const Handoff&) const = default;
    FB_FIELDS(Handoff, from, fromModel, at, reason, fromSession)
};

/// A switch back to the agent the task was handed over from, consumed when that agent's session opens.
struct Comeback {
    /// The agent that worked on the task in between.
    AgentKind from = AgentKind::codex;
    std::string fromModel;
    /// That agent was still working on a request, which the returning agent is asked to finish.
    bool inFlight = false;

    bool operator==(const Comeback&) const = default;
    FB_FIELDS(Comeback, from, fromModel, inFlight)
};

/// An attempt left behind by a retry; its branch is kept.
struct PastAttempt {
    std::int64_t attempt = 0;
    std::string branch;
    std::string worktree;
    /// The task's status label at the time of the retry.
    std::string outcome;

    bool operator==(const PastAttempt&) const = default;
    FB_FIELDS(PastAttempt, attempt, branch, worktree, outcome)
};

} // namespace fb
