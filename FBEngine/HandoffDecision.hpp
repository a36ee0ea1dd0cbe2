#pragma once
// Whether a task whose agent cannot go on is handed to the fallback agent, and to which agent and model;
// and what a task becomes when the user moves it back to the agent it started with.

#include "FBCore/AgentSettings.hpp"
#include "FBCore/Handoff.hpp"
#include "FBCore/HostSettings.hpp"
#include "FBCore/TaskRecord.hpp"

#include <optional>
#include <string>
#include <vector>

namespace fb {

/// What the hand-off decision reads of the engine.
class HandoffHost {
public:
    virtual ~HandoffHost() = default;
    virtual const HostSettings& hostSettings() const = 0;
    /// What the last check found of each agent.
    virtual const std::vector<AgentStatus>& agentStatuses() const = 0;
};

class HandoffDecision {
public:
    struct Target {
        AgentKind agent = AgentKind::codex;
        std::string model;
    };

    explicit HandoffDecision(const HandoffHost& host) : host(host) {}

    /// The fallback agent and model the settings name, while that agent is available.
    std::optional<Target> fallback() const;
    /// Where the task goes on when it is stopped for `reason`; none when it stops instead.
    std::optional<Target> target(const TaskRecord& task, Handoff::Reason reason) const;
    /// Moves a handed-off task back to its first agent, renewing a used-up budget; the note that says so.
    /// `inFlight`: the first agent takes over a turn in progress.
    std::string comeBack(TaskRecord& task, bool inFlight) const;

private:
    const HandoffHost& host;
};

/// A paid model's spending budget is used up: only a model on this machine can take over then.
bool spentOut(const TaskRecord& task, Handoff::Reason reason);
/// A model that runs on this machine and costs nothing per request.
bool isLocalModel(const std::string& model);

} // namespace fb
