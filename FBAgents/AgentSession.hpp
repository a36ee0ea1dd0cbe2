#pragma once
// The interface of every agent adapter. Each session is an actor: its operations run one at a time on
// its own strand, and its events reach the engine through an unbounded queue.

#include "AgentEvent.hpp"

#include "FBCore/AsyncQueue.hpp"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fb {

/// Sentences every session shares.
namespace SessionSentences {
inline constexpr std::string_view notRunning = "The agent process is no longer running";
inline constexpr std::string_view exited = "The agent process exited";
inline constexpr std::string_view approvalNotOpen = "That approval is no longer open";
inline constexpr std::string_view noTurn = "No turn is in progress";
} // namespace SessionSentences

class AgentSession {
public:
    virtual ~AgentSession() = default;

    /// Everything the session reports, in order; `exited` is the last event before it finishes.
    virtual AsyncQueue<AgentEvent>& events() = 0;
    /// The agent's child process; none where there is none.
    virtual std::optional<std::int32_t> processID() const = 0;
    /// Delivers the user's message and starts a turn.
    virtual asio::awaitable<void> send(std::string message) = 0;
    /// Answers the open approval with that token.
    virtual asio::awaitable<void> decide(std::string token, bool allow) = 0;
    /// Asks the agent to stop the turn in progress.
    virtual asio::awaitable<void> interrupt() = 0;
    /// Ends the session and its agent; never fails.
    virtual asio::awaitable<void> shutdown() = 0;
};

} // namespace fb
