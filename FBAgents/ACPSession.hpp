#pragma once
// OpenCode and DeepSeek Harness over the Agent Client Protocol (JSON-RPC 2.0, one object a line), run
// inside the cage and behind the network gate.

#include "ApprovalPolicy.hpp"
#include "Cage.hpp"
#include "Gate.hpp"
#include "HarnessRecord.hpp"
#include "JSONRPCPeer.hpp"
#include "LineSession.hpp"
#include "StrandedSession.hpp"
#include "ToolText.hpp"

#include "FBCore/Completion.hpp"
#include "FBCore/JSONValue.hpp"
#include "FBCore/Locked.hpp"

#include <chrono>
#include <map>
#include <set>

namespace fb {

class ACPSession final : public StrandedSession<ACPSession, LineSession>,
                         public std::enable_shared_from_this<ACPSession> {
public:
    static constexpr std::chrono::seconds initializeTimeout{60};
    static constexpr std::chrono::seconds openTimeout{90};
    static constexpr std::chrono::seconds configureTimeout{60};
    static constexpr std::chrono::seconds closeTimeout{3};

    /// Through which the gate's verdicts reach the session once it exists.
    class Door {
    public:
        /// Waits about two seconds for a session to lead to, then refuses.
        asio::awaitable<bool> ask(std::string host, int port);
        void lead(std::shared_ptr<ACPSession> to);

    private:
        Locked<std::shared_ptr<ACPSession>> session;
    };

    /// One selectable value of a configuration option.
    struct Choice {
        std::string value;
        std::string name;
        bool operator==(const Choice&) const = default;
    };

    /// What the confined agent runs with: its arguments after the executable, its cage, and the reader of
    /// its own session record.
    struct Confinement {
        std::vector<std::string> arguments;
        Cage cage;
        std::optional<HarnessRecord> record;
    };

    /// Starts the agent in the cage and returns once it has opened (or resumed) its session.
    static asio::awaitable<std::shared_ptr<ACPSession>>
    start(AgentLaunch launch, std::shared_ptr<SessionClock> clock = SessionClock::system());
    /// The launch environment with the agent's permission variables.
    static std::map<std::string, std::string> environment(const AgentLaunch& launch);
    /// The arguments, cage and record of one start; sets the gate's and the agent's variables in the
    /// launch. Throws when the record's folder or patch file cannot be written, or no port is free.
    static Confinement confine(AgentLaunch& launch, const Gate& gate, bool recorded);

    // Configuration choices and texts.
    static const std::map<std::string, int>& ranks();
    static std::vector<Choice> choices(const JSONValue& option);
    static std::optional<Choice> model(std::string_view wanted, const std::vector<Choice>& among);
    static std::string spelled(std::string_view model, AgentKind kind);
    static std::string plain(const std::string& value);
    static std::optional<Choice> effort(std::string_view wanted, const std::vector<Choice>& among);
    static std::string lastLine(std::string_view text);
    static std::string patch(const JSONValue& input, const std::string& path);
    static std::optional<std::int32_t> exitCode(std::string_view text);

    asio::awaitable<void> shutdown() override;
    /// The gate's verdict on one connection of the agent.
    asio::awaitable<bool> reach(std::string host, int port);

private:
    friend class StrandedSession<ACPSession, LineSession>;

    using Role = ToolText::Role;
    /// One tool call in flight.
    struct Tool {
        std::string name;
        std::string kind;
        JSONValue input;
        Role role = Role::command;
        bool shell = false;
        std::string title;
        std::vector<FileTouch> files;
        std::string diff;
        bool begun = false;
        std::string output;
        std::optional<std::int64_t> exit;
        /// The agent reported the command without an exit status: it was ended (a stop, a time-out).
        bool cut = false;
        SessionClock::duration started{};
    };
    /// An open permission request of the agent.
    struct Ask {
        JSONValue id;
        std::string call;
        std::optional<std::string> allow;
        std::optional<std::string> reject;
        std::vector<std::string> outside;
    };
    /// A permission request as read: the open request, the tool call it is about, and what it asks leave
    /// for.
    struct Permission {
        Ask ask;
        Tool call;
        ApprovalStep step;
    };
    /// An open network question; every connection to the host waits on its answer.
    struct Knock {
        std::string host;
        std::shared_ptr<Completion<bool>> answer;
    };

    ACPSession(std::shared_ptr<LineProcess> process, AgentLaunch launch, std::shared_ptr<Gate> gate,
               std::shared_ptr<Door> door, std::optional<HarnessRecord> record,
               std::vector<std::string> lasting, Cage cage, std::shared_ptr<SessionClock> clock,
               const asio::any_io_executor& executor);
    static asio::awaitable<std::shared_ptr<ACPSession>> begin(AgentLaunch launch, bool recorded,
                                                              std::shared_ptr<SessionClock> clock);
    std::string label() const;

    // Opening, turns and the end (ACPSession.cpp).
    asio::awaitable<void> handshake();
    const JSONValue* option(std::string_view name) const;
    asio::awaitable<void> choose(JSONValue option, std::string value);
    asio::awaitable<void> configure();
    asio::awaitable<void> sendHere(std::shared_ptr<ACPSession>, std::string message);
    asio::awaitable<void> decideHere(std::shared_ptr<ACPSession>, std::string token, bool allow);
    asio::awaitable<void> interruptHere(std::shared_ptr<ACPSession>);
    asio::awaitable<void> shutdownHere(std::shared_ptr<ACPSession>);
    asio::awaitable<void> pump(std::shared_ptr<ACPSession>);
    asio::awaitable<void> reply(std::int64_t id, const JSONValue& result,
                                const std::optional<std::string>& error);
    asio::awaitable<void> endTurn(TurnOutcome outcome, std::string message);
    void count();
    bool outputReached(const HarnessRecord& record) const;
    /// Sends session/cancel from a task of its own; its failure is ignored.
    void cancelFromLimit();

    // Session updates (ACPUpdates.cpp).
    void update(const JSONValue& params);
    void said(const JSONValue& update, bool thinking);
    void flushText();
    void flushThought();
    void tool(const JSONValue& update);
    Tool newTool(const JSONValue& call) const;
    void absorb(const JSONValue& update, Tool& tool);
    void describe(Tool& tool) const;
    bool ready(const Tool& tool) const;
    void begin(const std::string& id, Tool& tool);
    void finish(std::string id, bool failed);
    void measure(const JSONValue& update);
    /// Whether the cage keeps a change of a file a tool names (as `relative` shows it) from the machine.
    bool keptFromMachine(const std::string& shown) const;
    std::string relative(const std::string& path) const;

    // Questions (ACPRequests.cpp).
    asio::awaitable<void> request(JSONValue id, std::string method, JSONValue params);
    Permission permission(JSONValue id, const JSONValue& params) const;
    NativeApproval card(const std::string& token, const Permission& asked) const;
    asio::awaitable<void> answer(const Ask& ask, bool allow);
    asio::awaitable<void> closeAsks();
    void closeKnocks();
    asio::awaitable<bool> reachHere(std::shared_ptr<ACPSession>, std::string host, int port);

    std::shared_ptr<JSONRPCPeer> peer;
    std::string session;
    JSONValue::Array options;
    bool canClose = false;
    std::optional<std::int64_t> prompt;
    /// The prompt is being written: the turn runs, and replies wait in `unclaimed` until its id is known.
    bool posting = false;
    struct Unclaimed {
        std::int64_t id;
        JSONValue result;
        std::optional<std::string> error;
    };
    std::vector<Unclaimed> unclaimed;
    bool stopping = false;
    bool spentOut = false;
    std::string messageID;
    std::string text;
    std::string thought;
    std::int64_t segment = 0;
    std::int64_t thoughts = 0;
    std::map<std::string, Tool> tools;
    std::set<std::string> done;
    std::set<std::string> refused;
    std::map<std::string, Ask> asks;
    Usage usage;
    double spent = 0;
    std::string lastSpend;
    bool saidReadOnly = false;
    std::shared_ptr<Gate> gate;
    std::shared_ptr<Door> door;
    std::map<std::string, Knock> knocks;
    std::map<std::string, std::string> knocking;
    std::set<std::string> opened;
    std::set<std::string> shut;
    std::set<std::string> reachable;
    std::optional<HarnessRecord> record;
    /// Besides the worktree, the folders and files where a change the agent makes stays on the machine.
    std::vector<std::string> lasting;
    /// What the agent runs in, for what it finds outside the worktree.
    Cage cage;
    std::string lastOutput;
    bool saidNested = false;
    bool saidSubAgents = false;
};

} // namespace fb
