#pragma once
// Claude Code over stream JSON: one JSON object a line each way, permission questions as control
// requests on the same channel.

#include "LineSession.hpp"
#include "StrandedSession.hpp"
#include "ToolText.hpp"

#include "FBCore/Completion.hpp"
#include "FBCore/JSONValue.hpp"

#include <chrono>
#include <exception>
#include <map>
#include <set>

namespace fb {

class ClaudeSession final : public StrandedSession<ClaudeSession, LineSession>,
                            public std::enable_shared_from_this<ClaudeSession> {
public:
    static constexpr std::chrono::seconds initializeTimeout{45};
    static constexpr std::chrono::seconds interruptTimeout{15};

    /// Starts Claude Code and returns once it has answered the initialize request.
    static asio::awaitable<std::shared_ptr<ClaudeSession>>
    start(AgentLaunch launch, std::shared_ptr<SessionClock> clock = SessionClock::system());
    /// The arguments after the executable; refuses extra arguments that bypass permission checks.
    static std::vector<std::string> arguments(const AgentLaunch& launch);
    /// The last non-blank line of a text, trimmed and cut to 300 bytes.
    static std::string lastLine(std::string_view text);

    asio::awaitable<void> shutdown() override;

    using Tool = ToolText::ToolCall;
    /// How a call is shown; the approval cards use it too.
    Tool describe(const std::string& name, const JSONValue& input) const;

private:
    friend class StrandedSession<ClaudeSession, LineSession>;

    /// An open permission request.
    struct Pending {
        JSONValue input;
        std::string use; ///< the tool-use id, "" when the request named none
    };
    struct Answer {
        JSONValue result;
        std::exception_ptr error;
    };

    ClaudeSession(std::shared_ptr<LineProcess> process, AgentLaunch launch,
                  std::shared_ptr<SessionClock> clock, const asio::any_io_executor& executor);

    // Operation bodies on the strand; the first argument keeps the session alive.
    asio::awaitable<void> sendHere(std::shared_ptr<ClaudeSession>, std::string message);
    asio::awaitable<void> decideHere(std::shared_ptr<ClaudeSession>, std::string token, bool allow);
    asio::awaitable<void> interruptHere(std::shared_ptr<ClaudeSession>);
    asio::awaitable<JSONValue> controlHere(std::shared_ptr<ClaudeSession>, JSONValue request,
                                           std::chrono::milliseconds timeout);

    void write(const JSONValue& message);

    // Reading (ClaudeStream.cpp).
    asio::awaitable<void> pump(std::shared_ptr<ClaudeSession>);
    void handle(const std::string& type, const JSONValue& message);
    void system(const JSONValue& message);
    void stream(const JSONValue& message);
    void assistant(const JSONValue& message);
    void user(const JSONValue& message);
    void result(const JSONValue& message);
    void identify(const JSONValue& message, std::optional<std::string> model);
    void noteMode(std::optional<std::string> mode);
    std::optional<Usage> usage(const JSONValue& message);
    /// Closes what the turn left open and reports its end.
    void endTurn(TurnOutcome outcome, std::string message);
    void beginTurn();

    // Control messages (ClaudeControl.cpp).
    void expire(const std::string& id, const std::string& name);
    void answer(const std::string& id, JSONValue response);
    void refuse(const std::string& id, const std::string& text);
    void request(const JSONValue& message);
    /// A "can_use_tool" request: answered at once, or shown to the user.
    void permission(const std::string& id, const JSONValue& body);
    NativeApproval card(const std::string& id, const JSONValue& body, const JSONValue& input,
                        const std::string& use, const Tool& tool) const;
    void controlResponse(const JSONValue& message);
    void cancelRequest(const JSONValue& message);
    void closePending();
    std::string exitReason() const;

    // Tool calls (ClaudeTools.cpp).
    /// `sub`: the call is a sub-agent's, and its command text says so.
    void toolStarted(const std::string& id, const std::string& name, const JSONValue& input, bool sub);
    void toolFinished(const std::string& id, const std::string& text, bool failed, bool refused,
                      const JSONValue* detail);
    void finishLeftovers();
    std::string relative(const std::string& path) const { return ToolText::relative(roots, path); }

    std::string session;
    std::string model;
    std::string mode;
    bool turnActive = false;
    bool stopping = false;
    /// The tasks the agent sent to the background and Claude Code has not reported done: the turn goes
    /// on while any runs.
    std::set<std::string> background;
    /// The main agent's reply has had its result; only background tasks keep the turn going.
    bool replied = false;
    std::map<std::string, Pending> pending;
    std::map<std::string, Tool> tools;
    std::set<std::string> declined;
    std::map<std::string, std::int64_t> ordinals;
    std::string streaming;
    std::map<std::string, std::shared_ptr<Completion<Answer>>> waiting;
    std::int64_t nextRequest = 1;
    Usage spent;
    std::string lastError;
};

/// A control request object of the subtype, as the session sends them.
JSONValue controlRequest(std::string_view subtype);

} // namespace fb
