#include "CodexSession.hpp"

#include "TextLines.hpp"

#include "FBCore/HostError.hpp"
#include "FBCore/Product.hpp"
#include "FBCore/TextBound.hpp"

#include <asio/detached.hpp>
#include <asio/this_coro.hpp>

namespace fb {

using namespace std::string_literals;

std::string CodexSession::lastLine(std::string_view text) {
    auto lines = textLines(text);
    if (lines.empty()) return {};
    return TextBound::head(trimSpacesAndTabs(lines.back()), 300);
}

JSONValue CodexSession::threadParams(const AgentLaunch& launch) {
    std::string_view policy = "on-request", sandbox = "workspace-write";
    if (launch.access == AccessMode::askAlways) policy = "untrusted";
    if (launch.access == AccessMode::readOnly) policy = "never", sandbox = "read-only";
    JSONValue::Object params{{"cwd", JSONValue(launch.directory)},
                             {"approvalPolicy", JSONValue(policy)},
                             {"sandbox", JSONValue(sandbox)}};
    if (!launch.model.empty()) params["model"] = JSONValue(launch.model);
    if (!launch.resume.empty()) params["threadId"] = JSONValue(launch.resume);
    return JSONValue(std::move(params));
}

asio::awaitable<std::shared_ptr<CodexSession>> CodexSession::start(AgentLaunch launch) {
    auto args = launch.extraArgs;
    args.emplace_back("app-server");
    auto executor = co_await asio::this_coro::executor;
    auto process = std::make_shared<LineProcess>(launch.executable, args, launch.directory,
                                                 launch.environment, '\n', std::nullopt, executor);
    std::shared_ptr<CodexSession> session(new CodexSession(process, std::move(launch), executor));
    asio::co_spawn(session->strand, session->pump(session), asio::detached);
    std::optional<std::string> failure;
    try {
        co_await session->onStrand(session->handshake(session));
        co_return session;
    } catch (const std::exception& error) {
        failure = startFailure(error);
    }
    co_await endFailedStart(process);
    while (co_await session->events().next()) {
    } // the session has read the child's output and standard error to their end
    auto sentence = "Codex did not start: " + failure.value_or(std::string(SessionSentences::exited));
    if (auto line = lastLine(process->stderrTail()); !line.empty()) sentence += " — " + line;
    throw HostError(sentence);
}

CodexSession::CodexSession(std::shared_ptr<LineProcess> process, AgentLaunch launch,
                           const asio::any_io_executor& executor)
    : StrandedSession(process, std::move(launch), SessionClock::system(), executor),
      peer(JSONRPCPeer::make(process, false, executor)), allowance(Date::now()) {}

asio::awaitable<void> CodexSession::handshake(std::shared_ptr<CodexSession> self) {
    auto client = JSONValue::makeObject(
        {{"name", "fern_bright"}, {"title", "Fern Bright"}, {"version", JSONValue(Product::version)}});
    auto hello = JSONValue::makeObject({{"clientInfo", client}});
    co_await peer->call("initialize"s, std::move(hello), callTimeout);
    co_await peer->notify("initialized"s);
    auto params = threadParams(launch);
    std::string method = launch.resume.empty() ? "thread/start" : "thread/resume";
    auto result = co_await peer->call(method, std::move(params), callTimeout);
    auto id = result["thread"]["id"].string();
    if (!id || (!launch.resume.empty() && *id != launch.resume))
        throw HostError("Codex returned an unexpected thread");
    thread = *id;
    report(AgentEvent::session{thread, result["model"].string().value_or(launch.model)});
    asio::co_spawn(strand, readRateLimits(self), asio::detached);
}

asio::awaitable<void> CodexSession::readRateLimits(std::shared_ptr<CodexSession>) {
    try {
        auto result = co_await peer->call("account/rateLimits/read"s, JSONValue(JSONValue::Object{}),
                                          rateLimitsTimeout);
        rateLimits(result["rateLimits"], std::nullopt);
    } catch (const std::exception&) {
        // without a reading the windows stay as they were
    }
}

asio::awaitable<void> CodexSession::shutdown() {
    auto self = shared_from_this(); // the session outlives the termination
    co_await terminate(2);
}

asio::awaitable<void> CodexSession::sendHere(std::shared_ptr<CodexSession>, std::string message) {
    if (closed) throw HostError(std::string(SessionSentences::notRunning));
    auto input = JSONValue::makeObject(
        {{"type", "text"}, {"text", std::move(message)}, {"text_elements", JSONValue(JSONValue::Array{})}});
    JSONValue::Object params{{"threadId", JSONValue(thread)}, {"input", JSONValue::makeArray({input})}};
    if (!launch.effort.empty()) params["effort"] = JSONValue(launch.effort);
    auto result = co_await peer->call("turn/start"s, JSONValue(std::move(params)), callTimeout);
    if (auto id = result["turn"]["id"].string(); id && turn.empty()) turn = *id;
}

asio::awaitable<void> CodexSession::interruptHere(std::shared_ptr<CodexSession>) {
    if (turn.empty()) throw HostError(std::string(SessionSentences::noTurn));
    auto params = JSONValue::makeObject({{"threadId", JSONValue(thread)}, {"turnId", JSONValue(turn)}});
    co_await peer->call("turn/interrupt"s, std::move(params), interruptTimeout);
}

} // namespace fb
