#pragma once
// Codex's app-server over JSON-RPC without a "jsonrpc" member: one thread per session, turns started and
// interrupted on it, its items reported as events, its approval requests answered by the engine.

#include "ApprovalPolicy.hpp"
#include "CodexRateLimits.hpp"
#include "JSONRPCPeer.hpp"
#include "LineSession.hpp"
#include "StrandedSession.hpp"

#include "FBCore/JSONValue.hpp"

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <variant>
#include <vector>

namespace fb {

class CodexSession final : public StrandedSession<CodexSession, LineSession>,
                           public std::enable_shared_from_this<CodexSession> {
public:
    static constexpr std::chrono::seconds callTimeout{45};
    static constexpr std::chrono::seconds rateLimitsTimeout{20};
    static constexpr std::chrono::seconds interruptTimeout{15};

    /// Starts the app-server and returns once its thread is open.
    static asio::awaitable<std::shared_ptr<CodexSession>> start(AgentLaunch launch);
    /// The arguments after the executable: the extra arguments, then the app-server subcommand.
    static std::vector<std::string> arguments(const AgentLaunch& launch);
    /// The last non-blank line of a text, trimmed and cut to 300 bytes.
    static std::string lastLine(std::string_view text);
    /// The params of "thread/start", or of "thread/resume" when the launch resumes a thread.
    static JSONValue threadParams(const AgentLaunch& launch);
    /// The display name of a rate-limit window of that many minutes.
    static std::string window(std::optional<std::int64_t> minutes) {
        return CodexRateLimits::window(minutes);
    }
    /// The command the agent asked for: the script of a shell's "-c" or "-lc" when Codex shows the call
    /// wrapped in its shell ("/bin/bash -lc 'ls -a'"), else the command as it is.
    static std::string askedCommand(const std::string& command);
    /// Whether an error value says the usage limit was reached.
    static bool isUsageLimit(const JSONLookup& error);

    asio::awaitable<void> shutdown() override;

private:
    friend class StrandedSession<CodexSession, LineSession>;

    /// How the answer to an approval request is built.
    struct Shape {
        struct permissions {
            JSONValue requested;
        };
        struct decision {};
        struct legacy {};
        std::variant<permissions, decision, legacy> value;
    };
    /// An open approval request of the harness.
    struct Pending {
        JSONValue id; ///< as the harness sent it
        Shape shape;
    };

    /// A request read as an approval: its card, how its answer is built, and what it asks leave for.
    struct Asked {
        NativeApproval card;
        Shape shape;
        ApprovalStep step;
    };

    CodexSession(std::shared_ptr<LineProcess> process, AgentLaunch launch,
                 const asio::any_io_executor& executor);

    // Operation bodies on the strand; the first argument keeps the session alive.
    asio::awaitable<void> handshake(std::shared_ptr<CodexSession>);
    asio::awaitable<void> readRateLimits(std::shared_ptr<CodexSession>);
    asio::awaitable<void> sendHere(std::shared_ptr<CodexSession>, std::string message);
    asio::awaitable<void> decideHere(std::shared_ptr<CodexSession>, std::string token, bool allow);
    asio::awaitable<void> interruptHere(std::shared_ptr<CodexSession>);

    // Reading (CodexNotifications.cpp).
    asio::awaitable<void> pump(std::shared_ptr<CodexSession>);
    void notification(const std::string& method, const JSONValue& params);
    void turnCompleted(const JSONValue& params);
    void planUpdated(const JSONValue& params);
    void tokenUsage(const JSONValue& params);
    void error(const JSONValue& params);
    /// `own` is false for an item of a thread the task's session spawned.
    void item(const JSONValue& item, bool done, bool own);
    void commandFinished(const std::string& id, const JSONValue& item, const std::string& mark);
    /// The files and the diff text of a change list.
    std::pair<std::vector<FileTouch>, std::string> touches(const JSONValue::Array& changes) const;
    std::string relative(const std::string& path) const;
    void closePending();

    // Approval requests and usage windows (CodexApprovals.cpp).
    asio::awaitable<void> request(JSONValue id, std::string method, JSONValue params);
    asio::awaitable<void> decline(JSONValue id, std::string text);
    /// The request as an approval; none for a method the session does not answer or a request it cannot
    /// judge.
    std::optional<Asked> read(std::string token, const std::string& method, const JSONValue& params) const;
    bool commandRequest(const JSONValue& params, Asked& asked) const;
    void fileChangeRequest(const JSONValue& params, Asked& asked) const;
    static JSONValue result(const Shape& shape, bool allow);
    void rateLimits(const JSONLookup& reading, std::optional<bool> reached);

    std::shared_ptr<JSONRPCPeer> peer;
    std::string thread;
    /// The thread and every thread spawned in its turns: their items and requests are the task's.
    std::set<std::string> threads;
    std::string turn;
    std::map<std::string, Pending> pending;
    std::map<std::string, JSONValue::Array> changes;
    CodexRateLimits allowance;
};

} // namespace fb
