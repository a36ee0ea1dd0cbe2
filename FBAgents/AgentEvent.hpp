#pragma once
// What an agent session reports, and how a turn ended.

#include "NativeApproval.hpp"

#include "FBCore/AgentSettings.hpp"
#include "FBCore/Budget.hpp"
#include "FBCore/Coding.hpp"
#include "FBCore/Timeline.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace fb {

FB_ENUM(TurnOutcome, completed, interrupted, failed)

struct AgentEvent {
#define FB_AGENT_EVENT_CASE(Name, ...)                                                                       \
    bool operator==(const Name&) const = default;                                                            \
    FB_FIELDS(Name __VA_OPT__(, ) __VA_ARGS__)

    /// The agent's own session id and its model.
    struct session {
        std::string id;
        std::string model;
        FB_AGENT_EVENT_CASE(session, id, model)
    };
    struct messageDelta {
        std::string item;
        std::string text;
        FB_AGENT_EVENT_CASE(messageDelta, item, text)
    };
    /// The streamed reply was cut back to this text.
    struct messageRewind {
        std::string _0;
        FB_AGENT_EVENT_CASE(messageRewind, _0)
    };
    struct message {
        std::string item;
        std::string text;
        FB_AGENT_EVENT_CASE(message, item, text)
    };
    struct reasoning {
        std::string item;
        std::string text;
        FB_AGENT_EVENT_CASE(reasoning, item, text)
    };
    struct commandStarted {
        std::string item;
        std::string command;
        std::string directory;
        FB_AGENT_EVENT_CASE(commandStarted, item, command, directory)
    };
    struct commandOutput {
        std::string item;
        std::string text;
        FB_AGENT_EVENT_CASE(commandOutput, item, text)
    };
    struct commandFinished {
        std::string item;
        std::string command;
        std::optional<std::int32_t> exitCode;
        std::string output;
        std::optional<std::int64_t> durationMs;
        ItemStatus status = ItemStatus::ok;
        FB_AGENT_EVENT_CASE(commandFinished, item, command, exitCode, output, durationMs, status)
    };
    /// A later event with the same item updates the same change.
    struct fileChange {
        std::string item;
        std::vector<FileTouch> files;
        std::string diff;
        ItemStatus status = ItemStatus::running;
        FB_AGENT_EVENT_CASE(fileChange, item, files, diff, status)
    };
    /// The whole current plan.
    struct plan {
        std::vector<PlanStep> _0;
        FB_AGENT_EVENT_CASE(plan, _0)
    };
    struct approval {
        NativeApproval _0;
        FB_AGENT_EVENT_CASE(approval, _0)
    };
    struct approvalClosed {
        std::string token;
        FB_AGENT_EVENT_CASE(approvalClosed, token)
    };
    /// The session's token counts so far.
    struct usage {
        Usage _0;
        FB_AGENT_EVENT_CASE(usage, _0)
    };
    struct limit {
        UsageLimit _0;
        FB_AGENT_EVENT_CASE(limit, _0)
    };
    /// Dollars on a paid model.
    struct spend {
        double limit = 0;
        double spent = 0;
        bool reached = false;
        std::string summary;
        FB_AGENT_EVENT_CASE(spend, limit, spent, reached, summary)
    };
    /// Output tokens against the model's longest answer.
    struct output {
        std::int64_t answer = 0;
        std::int64_t used = 0;
        bool reached = false;
        FB_AGENT_EVENT_CASE(output, answer, used, reached)
    };
    struct notice {
        std::string _0;
        FB_AGENT_EVENT_CASE(notice, _0)
    };
    struct activity {
        std::string _0;
        FB_AGENT_EVENT_CASE(activity, _0)
    };
    struct turnEnded {
        TurnOutcome _0 = TurnOutcome::completed;
        std::string message;
        FB_AGENT_EVENT_CASE(turnEnded, _0, message)
    };
    /// The last event of the stream.
    struct exited {
        std::string reason;
        FB_AGENT_EVENT_CASE(exited, reason)
    };
    struct turnStarted {
        FB_AGENT_EVENT_CASE(turnStarted)
    };
#undef FB_AGENT_EVENT_CASE

    using Cases = std::variant<session, messageDelta, messageRewind, message, reasoning, commandStarted,
                               commandOutput, commandFinished, fileChange, plan, approval, approvalClosed,
                               usage, limit, spend, output, notice, activity, turnEnded, exited, turnStarted>;
    Cases value;
    bool operator==(const AgentEvent&) const = default;
};

/// Why an OpenCode sub-agent was refused what it asked for: a note that holds for the whole task, so its
/// timeline says it once, however many sessions and turns give it.
inline constexpr std::string_view subAgentsRefused =
    "OpenCode does not pass its sub-agents' requests on, so a sub-agent is refused anything it would ask "
    "you for.";

} // namespace fb
