// The ACP session's handshake and configuration, its turns and limits, answers, and its end.

#include "ACPSession.hpp"

#include "FBCore/HostError.hpp"
#include "FBCore/Product.hpp"
#include "FBCore/TextBound.hpp"
#include "FBCore/Unicode.hpp"

#include <asio/detached.hpp>

#include <cmath>

namespace fb {

// Drives one agent conversation over JSON-RPC, from the opening calls to the end of its process.
// The handshake opens or resumes a session and applies the model, effort and mode. After that each
// message becomes one prompt, and the turn lasts until the reply to that prompt arrives. The pump
// reads what the agent sends, one message at a time, and passes it on to updates, permission
// questions or the turn's reply. The prompt id and the posting flag together tell whether a turn
// is open, and sending, interrupting, limits and shutdown go by them.
ACPSession::ACPSession(std::shared_ptr<LineProcess> process, AgentLaunch launch, std::shared_ptr<Gate> gate,
                       std::shared_ptr<Door> door, std::optional<HarnessRecord> record,
                       std::vector<std::string> lasting, Cage cage, std::shared_ptr<SessionClock> clock,
                       const asio::any_io_executor& executor)
    : StrandedSession(process, std::move(launch), std::move(clock), executor),
      peer(JSONRPCPeer::make(process, true, executor)), gate(std::move(gate)), door(std::move(door)),
      record(std::move(record)), lasting(std::move(lasting)), cage(std::move(cage)) {
    // The parameter of the same name has been moved from by now, so the directory must be read
    // from the member.
    roots.push_back("/private" + this->launch.directory);
}

std::string ACPSession::label() const {
    return std::string(fb::label(launch.kind));
}

namespace {

// Built outside the coroutines: g++ 12 rejects braced string literals in a coroutine's frame.

JSONValue initializeParams() {
    // With file access and terminal declared absent, the agent is told to do this work itself,
    // which fits request() rejecting such calls.
    auto capabilities = JSONValue::makeObject(
        {{"fs", JSONValue::makeObject({{"readTextFile", false}, {"writeTextFile", false}})},
         {"terminal", false}});
    auto client = JSONValue::makeObject(
        {{"name", "fern_bright"}, {"title", "Fern Bright"}, {"version", std::string(Product::version)}});
    return JSONValue::makeObject(
        {{"protocolVersion", 1}, {"clientCapabilities", capabilities}, {"clientInfo", client}});
}

JSONValue::Object sessionParams(const std::string& directory) {
    return {{"cwd", directory}, {"mcpServers", JSONValue::Array{}}};
}

JSONValue withSession(const std::string& session) {
    return JSONValue::makeObject({{"sessionId", session}});
}

JSONValue promptParams(const std::string& session, const std::string& message) {
    auto content = JSONValue::makeArray({JSONValue::makeObject({{"type", "text"}, {"text", message}})});
    return JSONValue::makeObject({{"sessionId", session}, {"prompt", content}});
}

JSONValue optionParams(const std::string& session, const std::string& id, const std::string& value) {
    return JSONValue::makeObject({{"sessionId", session}, {"configId", id}, {"value", value}});
}

} // namespace

// The order matters: the capabilities decide whether resuming and closing are possible, the
// session id must be known before options can be set, and the session is reported only once its
// model is settled.
asio::awaitable<void> ACPSession::handshake() {
    auto initialized = co_await peer->call("initialize", initializeParams(), initializeTimeout);
    const auto* sessionCapabilities = initialized["agentCapabilities"]["sessionCapabilities"].object();
    // Remembered for shutdownHere, which sends the close call only to an agent that declared it.
    canClose = sessionCapabilities && sessionCapabilities->count("close");

    auto params = sessionParams(launch.directory);
    JSONValue opened;
    if (!launch.resume.empty()) {
        if (!sessionCapabilities || !sessionCapabilities->count("resume"))
            throw HostError("it cannot continue an earlier session");
        params["sessionId"] = launch.resume;
        opened = co_await peer->call("session/resume", params, openTimeout);
        session = launch.resume;
    } else {
        opened = co_await peer->call("session/new", params, openTimeout);
        auto id = opened["sessionId"].string();
        if (!id || id->empty()) throw HostError("it opened no session");
        session = *id;
    }
    const auto* offered = opened["configOptions"].array();
    // Without a list the options become empty, and configure() then fails if a model was asked
    // for.
    options = offered ? *offered : JSONValue::Array{};

    co_await configure();
    // Looked up after configure(), whose calls may have replaced the options. The agent's own
    // current value is reported in preference to the wanted one.
    const auto* modelOption = option("model");
    auto current = modelOption ? (*modelOption)["currentValue"].string() : std::nullopt;
    report(AgentEvent::session{session, current ? plain(*current) : launch.model});
    count();
    if (launch.kind == AgentKind::dsh && launch.access == AccessMode::askAlways && launch.resume.empty())
        report(AgentEvent::notice{"DeepSeek Harness has no way to ask before each command or edit, so this "
                                  "task runs the way a supervised "
                                  "one does: free inside its worktree, and kept there and off the network by "
                                  "Fern Bright’s sandbox."});
}

// A category match anywhere in the list beats an id match. The pointer leads into the options and
// dangles once they are replaced, so callers copy the entry before they wait.
const JSONValue* ACPSession::option(std::string_view name) const {
    for (const auto& entry : options)
        if (entry["category"].string() == name) return &entry;
    for (const auto& entry : options)
        if (entry["id"].string() == name) return &entry;
    return nullptr;
}

// Takes its option by value because the reply may replace the list it came from. A value that is
// already current costs no call.
asio::awaitable<void> ACPSession::choose(JSONValue option, std::string value) {
    auto id = option["id"].string();
    if (!id || option["currentValue"].string() == value) co_return;
    auto result =
        co_await peer->call("session/set_config_option", optionParams(session, *id, value), configureTimeout);
    if (const auto* list = result["configOptions"].array()) options = *list;
}

// Looks up each option anew, since setting one can bring a new list: the efforts on offer are read
// after the model has been chosen.
asio::awaitable<void> ACPSession::configure() {
    if (!launch.model.empty()) {
        const auto* found = option("model");
        if (!found) throw HostError("it offers no choice of model");
        JSONValue modelOption = *found;
        if (auto choice = model(launch.model, choices(modelOption))) {
            co_await choose(modelOption, choice->value);
        } else {
            // A model missing from the list is still tried in the agent's own spelling. An error
            // is swallowed here, because the current value checked afterwards decides whether it
            // was accepted.
            auto form = spelled(launch.model, launch.kind);
            try {
                co_await choose(modelOption, form);
            } catch (const std::exception&) {
            }
            const auto* again = option("model");
            if (!again || (*again)["currentValue"].string() != form) {
                auto listed = choices(again ? *again : modelOption);
                std::string sentence = "it has no model “" + launch.model + "”. ";
                // Up to eight models are named in the sentence; with nine it reads "Choose one of
                // the 9 it lists."
                if (listed.size() > 8) {
                    sentence += "Choose one of the " + std::to_string(listed.size()) + " it lists.";
                } else {
                    std::string values;
                    for (const auto& choice : listed)
                        values += (values.empty() ? "" : ", ") + plain(choice.value);
                    sentence += "It offers " + values + ".";
                }
                throw HostError(sentence);
            }
        }
    }
    if (const auto* found = option("thought_level"); found && !launch.effort.empty()) {
        JSONValue level = *found;
        if (auto choice = effort(launch.effort, choices(level))) {
            co_await choose(level, choice->value);
            auto rank = [](const std::string& value) -> std::optional<int> {
                auto entry = ranks().find(unicode::lowercased(value));
                return entry == ranks().end() ? std::nullopt : std::optional(entry->second);
            };
            // Ranks are compared, not names: "extra" wanted and "xhigh" used are both 5 and need
            // no notice. A resumed session is not told again.
            if (launch.resume.empty() && rank(choice->value) != rank(launch.effort))
                report(AgentEvent::notice{"This model has no “" + launch.effort +
                                          "” effort level. The nearest it has, “" + choice->value +
                                          "”, is used."});
        }
    }
    // Plan mode is set only for read-only access and only if offered; without it the session goes
    // on in the mode it has.
    if (const auto* found = option("mode"); found && launch.access == AccessMode::readOnly) {
        JSONValue mode = *found;
        auto offered = choices(mode);
        if (std::any_of(offered.begin(), offered.end(), [](const Choice& c) { return c.value == "plan"; }))
            co_await choose(mode, "plan");
    }
}

asio::awaitable<void> ACPSession::shutdown() {
    return held(&ACPSession::shutdownHere);
}

// Reports the start of a turn before checking the limits, so that a message stopped by one still
// gives a matching start and end, with nothing sent to the agent.
asio::awaitable<void> ACPSession::sendHere(std::shared_ptr<ACPSession>, std::string message) {
    if (closed) throw HostError(std::string(SessionSentences::notRunning));
    // The prompt has no id until it has been written, so posting covers that gap and keeps a
    // second message out.
    if (prompt || posting) throw HostError(label() + " is still working on the last message");
    report(AgentEvent::turnStarted{});
    // The small margin absorbs rounding in added-up costs: with a limit of 2, a sum of 1.9999995
    // counts as reached.
    if (launch.spendLimit && spent >= *launch.spendLimit - 0.000001) {
        report(AgentEvent::spend{*launch.spendLimit, spent, true, ""});
        report(AgentEvent::turnEnded{TurnOutcome::completed, ""});
        co_return;
    }
    // Reads the record afresh, so that the check below does not go by old figures.
    count();
    if (record && outputReached(*record)) {
        report(AgentEvent::output{record->answer, record->used, true});
        report(AgentEvent::turnEnded{TurnOutcome::completed, ""});
        co_return;
    }
    stopping = false;
    spentOut = false;
    std::string failure;
    // While this is set, reply() puts answers aside, because it cannot yet tell which one belongs
    // to the prompt.
    posting = true;
    try {
        prompt = co_await peer->post("session/prompt", promptParams(session, message));
    } catch (const std::exception& error) {
        failure = error.what();
    }
    posting = false;
    // Moved to a local list, since reply() can wait and the member must be free for other work
    // meanwhile.
    auto early = std::move(unclaimed);
    unclaimed.clear();
    if (!prompt) {
        report(AgentEvent::turnEnded{TurnOutcome::failed, failure});
        co_return;
    }
    // What the pump took in while the prompt was being written: the answer may already be among it.
    for (auto& [id, result, error] : early)
        if (prompt) co_await reply(id, result, error);
}

// Acts only on the reply to the open prompt; one with another id, or one that comes after the turn
// has ended, is dropped.
asio::awaitable<void> ACPSession::reply(std::int64_t id, const JSONValue& result,
                                        const std::optional<std::string>& error) {
    if (posting && !prompt) {
        unclaimed.push_back({id, result, error});
        co_return;
    }
    if (!prompt || id != *prompt) co_return;
    count();
    if (error) {
        // An error that follows the user's stop is the expected end of the turn, not a failure.
        co_await endTurn(stopping ? TurnOutcome::interrupted : TurnOutcome::failed,
                         TextBound::head(*error, 1200));
        co_return;
    }
    auto reason = result["stopReason"].string().value_or("end_turn");
    if (reason == "cancelled") {
        // A cancel sent because of the output limit ends the turn as completed; other cancels
        // count as an interruption.
        co_await endTurn(spentOut ? TurnOutcome::completed : TurnOutcome::interrupted, "");
    } else if (reason == "refusal") {
        co_await endTurn(TurnOutcome::failed, "The model refused to go on.");
    } else {
        if (reason == "max_tokens")
            report(AgentEvent::notice{
                "The model stopped at the longest answer it can give. Send a follow-up to let it go on."});
        if (reason == "max_turn_requests")
            report(AgentEvent::notice{
                label() + " stopped after as many steps as it takes in one turn. Send a follow-up to let "
                          "it go on."});
        co_await endTurn(TurnOutcome::completed, "");
    }
}

// Clearing the prompt first makes a second call do nothing and keeps reach() from raising new
// questions while the open ones are being closed.
asio::awaitable<void> ACPSession::endTurn(TurnOutcome outcome, std::string message) {
    if (!prompt) co_return;
    prompt.reset();
    flushThought();
    flushText();
    co_await closeAsks();
    // Starts from the beginning each time because finish() must take the call out of the map; the
    // loop ends only through that.
    while (!tools.empty())
        finish(tools.begin()->first, true);
    // What the user allowed or refused holds for one turn: hosts and outside folders are asked
    // about again in the next.
    done.clear();
    refused.clear();
    opened.clear();
    shut.clear();
    reachable.clear();
    messageID.clear();
    stopping = false;
    spentOut = false;
    report(
        AgentEvent::turnEnded{outcome, outcome == TurnOutcome::failed ? std::move(message) : std::string()});
}

// The limit is given in multiples of the longest answer: 2.5 answers of 1000 allow 2500, so 500
// carried over and 2000 used reach it. Without a limit or a known answer size it is not reached.
bool ACPSession::outputReached(const HarnessRecord& counted) const {
    if (!launch.outputAnswers || counted.answer <= 0) return false;
    auto allowed = std::llround(*launch.outputAnswers * static_cast<double>(counted.answer));
    return launch.outputCarried + counted.used >= allowed;
}

// Reads the harness's record and reports the figures when they have changed, then stops the turn
// if they reach the limit.
void ACPSession::count() {
    if (session.empty() || !record) return;
    record->read(session);
    bool reached = outputReached(*record);
    auto key =
        std::to_string(record->answer) + " " + std::to_string(record->used) + (reached ? " true" : " false");
    // The key joins both figures and the flag, as in "1000 300 false", so an unchanged reading is
    // not reported twice.
    if (key == lastOutput) return;
    lastOutput = key;
    report(AgentEvent::output{record->answer, record->used, reached});
    // Marked before the cancel goes out, so that further readings in the same turn do not send
    // another. The turn stays open until the agent's reply arrives.
    if (reached && prompt && !spentOut) {
        spentOut = true;
        cancelFromLimit();
    }
}

void ACPSession::cancelFromLimit() {
    // The peer and the session id are parameters, not captures: they are copied into the
    // coroutine's frame and outlive this function, which returns before the notice is sent.
    auto cancel = [](std::shared_ptr<JSONRPCPeer> peer, std::string session) -> asio::awaitable<void> {
        try {
            co_await peer->notify("session/cancel", withSession(session));
        } catch (const std::exception&) {
        }
    };
    asio::co_spawn(strand, cancel(peer, session), asio::detached);
}

// One token may stand for a host or for a tool call, so both maps are searched. A token in neither
// was answered or closed before, and the caller gets an error.
asio::awaitable<void> ACPSession::decideHere(std::shared_ptr<ACPSession>, std::string token, bool allow) {
    if (auto found = knocks.find(token); found != knocks.end()) {
        auto knock = std::move(found->second);
        knocks.erase(found);
        // The host is filed as opened or shut before the waiting connection is released, so that
        // the next connection to it already finds the decision.
        knocking.erase(knock.host);
        (allow ? opened : shut).insert(knock.host);
        knock.answer->complete(allow);
        co_return;
    }
    auto found = asks.find(token);
    if (found == asks.end()) throw HostError(std::string(SessionSentences::approvalNotOpen));
    auto ask = std::move(found->second);
    asks.erase(found);
    // Remembered before the reply goes out, so that the agent's next request for these folders in
    // this turn counts as granted.
    if (allow) reachable.insert(ask.outside.begin(), ask.outside.end());
    co_await answer(ask, allow);
}

asio::awaitable<void> ACPSession::interruptHere(std::shared_ptr<ACPSession>) {
    // The turn has started once its prompt is being written; the cancel goes out after the prompt.
    if (!prompt && !posting) throw HostError(std::string(SessionSentences::noTurn));
    // Set before the first wait, because a reply that arrives meanwhile must count as an
    // interruption and new host questions must be refused.
    stopping = true;
    // Open questions are answered as cancelled before the cancel itself is sent.
    co_await closeAsks();
    co_await peer->notify("session/cancel", withSession(session));
}

asio::awaitable<void> ACPSession::shutdownHere(std::shared_ptr<ACPSession>) {
    // The polite close is tried only on an idle, living session, and its failure does not keep the
    // process from being ended.
    if (canClose && !closed && !prompt && !session.empty()) {
        try {
            co_await peer->call("session/close", withSession(session), closeTimeout);
        } catch (const std::exception&) {
        }
    }
    co_await terminate(2);
    if (gate) gate->close();
    // The door holds the session and the session holds the door; unless this link is cut, neither
    // would be freed.
    if (door) door->lead(nullptr);
}

// Runs for the life of the process and handles messages strictly in order, so the updates sent
// before a reply are taken in before the turn ends.
asio::awaitable<void> ACPSession::pump(std::shared_ptr<ACPSession>) {
    while (auto message = co_await peer->incoming().next()) {
        if (auto* note = std::get_if<JSONRPCPeer::Incoming::notification>(&message->value)) {
            if (note->method == "session/update") update(note->params);
        } else if (auto* asked = std::get_if<JSONRPCPeer::Incoming::request>(&message->value)) {
            co_await request(asked->id, asked->method, asked->params);
        } else if (auto* answered = std::get_if<JSONRPCPeer::Incoming::reply>(&message->value)) {
            co_await reply(answered->id, answered->result, answered->error);
        }
    }
    // Set before the clean-up, so that a message or connection arriving during it starts nothing
    // new.
    closed = true;
    co_await settle();
    flushThought();
    flushText();
    while (!tools.empty())
        finish(tools.begin()->first, true);
    // The questions are only reported as closed here; with the process gone there is no one to
    // send an answer to.
    for (const auto& [token, ask] : asks)
        report(AgentEvent::approvalClosed{token});
    asks.clear();
    closeKnocks();
    if (gate) gate->close();
    if (door) door->lead(nullptr);
    auto reason = lastLine(process->stderrTail());
    // The base class is named because finish() in this class ends a tool call, not the session.
    LineSession::finish(reason.empty() ? "The agent process exited" : reason);
}

} // namespace fb
