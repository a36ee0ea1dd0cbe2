/*
 * Builds Claude Code's command line, starts the process, carries out the initialize exchange and
 * writes user messages to it. start() spawns the pump before it sends the request, because the
 * pump reads the answer, and hands out the session only once that answer is in. If the exchange
 * fails, it ends the process, drains the events and throws the reason. Sending a message also
 * opens a turn through beginTurn, which the reading side calls too; the shared turnActive flag
 * keeps that to one start report a turn.
 */
#include "ClaudeSession.hpp"

#include "TextLines.hpp"

#include "FBCore/HostError.hpp"
#include "FBCore/TextBound.hpp"
#include "FBCore/Unicode.hpp"

#include <asio/detached.hpp>
#include <asio/this_coro.hpp>

namespace fb {

namespace {

// The result goes on the command line and is also the session's first `mode`, so noteMode reports
// only a departure from what was asked for.
std::string_view permissionMode(AccessMode access) {
    switch (access) {
    case AccessMode::supervised:
        return "acceptEdits";
    case AccessMode::askAlways:
        return "default";
    case AccessMode::readOnly:
        return "plan";
    }
    return "default";
}

/// The settings text for the access mode, when it needs one.
std::optional<std::string> settings(const AgentLaunch& launch) {
    switch (launch.access) {
    case AccessMode::supervised:
        if (auto check = launch.freeCheck()) {
            // A check of "make test" gives {"permissions":{"allow":["Bash(make test)"]}}.
            auto allow = JSONValue::makeObject({{"allow", JSONValue::makeArray({"Bash(" + *check + ")"})}});
            return JSONValue::makeObject({{"permissions", allow}}).encoded();
        }
        return std::nullopt;
    case AccessMode::askAlways:
        return R"({"permissions":{"ask":["Bash"]}})";
    case AccessMode::readOnly:
        return R"({"useAutoModeDuringPlan":false})";
    }
    return std::nullopt;
}

} // namespace

JSONValue controlRequest(std::string_view subtype) {
    return JSONValue::makeObject({{"subtype", subtype}});
}

std::vector<std::string> ClaudeSession::arguments(const AgentLaunch& launch) {
    // The search looks inside each argument, so a joined form such as
    // "--permission-mode=bypassPermissions" is refused as well.
    for (const auto& extra : launch.extraArgs)
        for (std::string_view bypass :
             {"--dangerously-skip-permissions", "--allow-dangerously-skip-permissions", "bypassPermissions"})
            if (extra.find(bypass) != std::string::npos)
                throw HostError(
                    "Fern Bright never runs Claude Code with permission checks bypassed. Remove " + extra +
                    " from its extra arguments.");
    auto args = launch.extraArgs;
    // "--permission-mode" has to stay last in this list, because the next argument appended is its
    // value.
    for (std::string_view fixed :
         {"-p", "--output-format", "stream-json", "--input-format", "stream-json", "--verbose",
          "--include-partial-messages", "--permission-prompt-tool", "stdio", "--permission-mode"})
        args.emplace_back(fixed);
    args.emplace_back(permissionMode(launch.access));
    // On work a confined agent wrote, nothing of the worktree's own configuration is loaded: its settings
    // (hooks, status line, key helpers, plugins, skills, commands, agents) and its MCP servers.
    if (launch.cagedWork) args.insert(args.end(), {"--setting-sources", "user", "--strict-mcp-config"});
    auto has = [&](auto test) { return std::any_of(launch.extraArgs.begin(), launch.extraArgs.end(), test); };
    // Settings among the extra arguments take the place of the generated ones. The prefix test
    // matches both "--settings" and "--settings=...".
    if (auto text = settings(launch);
        text && !has([](const std::string& a) { return a.starts_with("--settings"); }))
        args.insert(args.end(), {"--settings", *text});
    if (!launch.model.empty()) args.insert(args.end(), {"--model", launch.model});
    if (!launch.effort.empty() && !has([](const std::string& a) { return a == "--effort"; }))
        args.insert(args.end(), {"--effort", launch.effort});
    if (!launch.resume.empty()) args.insert(args.end(), {"--resume", launch.resume});
    return args;
}

std::string ClaudeSession::lastLine(std::string_view text) {
    auto lines = textLines(text);
    // Going backwards skips blank lines at the end: "a", "b", "" gives "b". A text of blank lines
    // alone gives an empty string.
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
        if (!unicode::trimmed(*it, unicode::isBlankOrNewline).empty())
            return TextBound::head(trimSpacesAndTabs(*it), 300);
    return {};
}

asio::awaitable<std::shared_ptr<ClaudeSession>> ClaudeSession::start(AgentLaunch launch,
                                                                     std::shared_ptr<SessionClock> clock) {
    auto args = arguments(launch);
    auto executor = co_await asio::this_coro::executor;
    auto process = std::make_shared<LineProcess>(launch.executable, args, launch.directory,
                                                 launch.environment, '\n', std::nullopt, executor);
    std::shared_ptr<ClaudeSession> session(
        new ClaudeSession(process, std::move(launch), std::move(clock), executor));
    // The pump holds its own reference, so the session lives as long as the detached coroutine
    // runs.
    asio::co_spawn(session->strand, session->pump(session), asio::detached);
    std::optional<std::string> failure;
    try {
        co_await session->onStrand(
            session->controlHere(session, controlRequest("initialize"), initializeTimeout));
        co_return session;
    } catch (const std::exception& error) {
        // A catch block cannot contain co_await, so the reason is kept here and the cleanup
        // follows outside it.
        failure = startFailure(error);
    }
    co_await endFailedStart(process);
    // This loop must come before the sentence is built, since the exit reason and the standard
    // error tail are complete only afterwards.
    while (co_await session->events().next()) {
    } // the session has read the child's output and standard error to their end
    auto sentence = "Claude Code did not start: " + failure.value_or(session->exitReason());
    auto line = lastLine(process->stderrTail());
    // The last error line is added only if the sentence does not contain it already.
    if (!line.empty() && sentence.find(line) == std::string::npos) sentence += " — " + line;
    throw HostError(sentence);
}

// The parameter `launch` has been moved into the base by the time `mode` is set, hence the read
// through this->launch.
ClaudeSession::ClaudeSession(std::shared_ptr<LineProcess> process, AgentLaunch launch,
                             std::shared_ptr<SessionClock> clock, const asio::any_io_executor& executor)
    : StrandedSession(std::move(process), std::move(launch), std::move(clock), executor),
      mode(permissionMode(this->launch.access)) {}

void ClaudeSession::write(const JSONValue& message) {
    process->write(message.encoded());
}

// Safe to repeat: a second call within a turn does nothing. Besides sendHere, an "init" report and
// a main agent's message call it, so a turn Claude Code starts by itself is opened too.
void ClaudeSession::beginTurn() {
    if (turnActive) return;
    turnActive = true;
    report(AgentEvent::turnStarted{});
}

asio::awaitable<void> ClaudeSession::shutdown() {
    auto self = shared_from_this(); // the session outlives the termination
    co_await terminate(2);
}

asio::awaitable<void> ClaudeSession::sendHere(std::shared_ptr<ClaudeSession>, std::string message) {
    // The pump sets `closed` once the output has ended. The turn is opened only after the write,
    // so a write that throws leaves no turn open.
    if (closed) throw HostError(std::string(SessionSentences::notRunning));
    auto content = JSONValue::makeArray({JSONValue::makeObject({{"type", "text"}, {"text", message}})});
    write(JSONValue::makeObject({{"type", "user"},
                                 {"message", JSONValue::makeObject({{"role", "user"}, {"content", content}})},
                                 {"parent_tool_use_id", nullptr},
                                 {"session_id", ""}}));
    beginTurn();
    co_return;
}

} // namespace fb
