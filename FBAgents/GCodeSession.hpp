#pragma once
// R-Odez over JSON records between record separator bytes (0x1E), started with GCODE_DESKTOP=1.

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

class GCodeSession final : public StrandedSession<GCodeSession, LineSession>,
                           public std::enable_shared_from_this<GCodeSession> {
public:
    static constexpr std::chrono::seconds readinessTimeout{90};
    static constexpr char separator = '\x1e';

    /// Starts R-Odez and returns once it has reported its session.
    static asio::awaitable<std::shared_ptr<GCodeSession>>
    start(AgentLaunch launch, std::shared_ptr<SessionClock> clock = SessionClock::system());
    /// The arguments after the executable; refuses reserved flags among the extra arguments.
    static std::vector<std::string> arguments(const AgentLaunch& launch);
    /// The child's environment: the launch's, with R-Odez's own variables.
    static Environment environment(const AgentLaunch& launch);
    /// What the first message of a new supervised session tells the model about how it is run.
    static std::string briefing(const AgentLaunch& launch);
    /// A dollar amount for the command line: four decimals at most, no trailing zeros.
    static std::string dollars(double amount);
    /// The text after the last "Fatal:" or "Error:" line of standard error, or that the process exited.
    static std::string exitReason(std::string_view stderrTail);

    asio::awaitable<void> shutdown() override;

    using Tool = ToolText::ToolCall;
    Tool describe(const std::string& name, const JSONValue& input) const;
    /// The exit code an error text names ("exit code 2", "exited with status 1"); 0 for success.
    static std::optional<std::int32_t> exitCode(ItemStatus status, const std::optional<std::string>& error);

private:
    friend class StrandedSession<GCodeSession, LineSession>;

    GCodeSession(std::shared_ptr<LineProcess> process, AgentLaunch launch,
                 std::shared_ptr<SessionClock> clock, const asio::any_io_executor& executor);

    // Operation bodies on the strand; the first argument keeps the session alive.
    asio::awaitable<void> waitUntilReady(std::shared_ptr<GCodeSession>);
    asio::awaitable<void> sendHere(std::shared_ptr<GCodeSession>, std::string message);
    asio::awaitable<void> decideHere(std::shared_ptr<GCodeSession>, std::string token, bool allow);
    asio::awaitable<void> interruptHere(std::shared_ptr<GCodeSession>);
    asio::awaitable<void> shutdownHere(std::shared_ptr<GCodeSession>);

    void write(const JSONValue& message);
    /// Writes and ignores a failure: the answers whose loss R-Odez survives.
    bool tryWrite(const JSONValue& message);

    // Reading (GCodeStream.cpp).
    asio::awaitable<void> pump(std::shared_ptr<GCodeSession>);
    void handle(const std::string& type, const JSONValue& message);
    void sessionStarted(const JSONValue& message);
    void flushText();
    void turnComplete();
    void error(const JSONValue& message);
    void endTurn(TurnOutcome outcome, const std::string& message);
    void usage(const JSONValue& message);
    void spend(const JSONValue& budget, bool reached);
    void approval(const JSONValue& message);
    NativeApproval card(const std::string& id, const JSONValue& message, const JSONValue& input,
                        const Tool& tool) const;
    void closePending();
    std::string item() const { return session + "/" + std::to_string(segment); }

    // Tool calls (GCodeTools.cpp).
    void toolStarted(const std::string& id, const std::string& name, const JSONValue& input);
    void toolUse(const JSONValue& message);
    void toolResult(const JSONValue& message);
    void toolState(const JSONValue& message);
    void closeTools();
    std::string relative(const std::string& path) const { return ToolText::relative(roots, path); }

    std::string session;
    std::shared_ptr<Completion<std::exception_ptr>> ready;
    bool started = false;
    bool turnActive = false;
    bool stopping = false;
    std::set<std::string> pending;
    std::map<std::string, Tool> tools;
    std::set<std::string> ran;
    std::set<std::string> reported;
    std::string text;
    std::int64_t segment = 0;
    Usage lastUsage;
    std::string lastSpend;
    std::string lastStatus;
    std::int64_t resent = 0;
    bool briefed = false;
};

} // namespace fb
