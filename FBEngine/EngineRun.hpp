#pragma once
// One live task's state, from the moment the engine schedules or re-checks it until it leaves the working
// states. The engine holds one per task in one table: ending or replacing a run is one erase.

#include "FBAgents/AgentSession.hpp"
#include "FBAgents/NativeApproval.hpp"
#include "FBCore/Agents.hpp"
#include "FBCore/ShellJob.hpp"
#include "FBCore/Timeline.hpp"
#include "FBCore/Values.hpp"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fb {

struct Run {
    /// The run's agent session and what only a live session has.
    struct Session {
        std::shared_ptr<AgentSession> agent;
        AgentKind kind = AgentKind::codex;
        Date turnStarted;
        bool limitReached = false;
        std::optional<Date> overBudgetSince;
        std::optional<Date> returnSince;
        bool pausing = false;
        /// The session's weighted token consumption: the agent's last report, and the total counted on the
        /// usage meter since the session joined it.
        double lastReport = 0;
        double consumed = 0;
    };

    /// An approval card's id and the agent's token that answers it.
    struct Token {
        UUID card;
        std::string token;
    };

    /// Every continuation of a run checks it is still current by this id.
    UUID generation;
    std::optional<Session> session;
    /// The turn's live text: the agent's message as it streams and a command's latest output.
    LiveState live;
    /// Timeline items still running, by the agent's item id: later events rewrite them in place.
    std::map<std::string, TimelineItem> open;
    /// The pending card's token, while one is shown.
    std::optional<Token> token;
    /// Approval requests waiting behind the shown card, in order.
    std::vector<NativeApproval> backlog;
    /// The setup command or the checks running for the run.
    std::shared_ptr<ShellJob> check;
};

} // namespace fb
