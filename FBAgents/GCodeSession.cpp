/*
 * Runs the agent program as a child process and talks to it in JSON messages set between separator
 * bytes. start turns the launch into arguments and an environment, creates the process, sets the
 * pump going and returns the session once waitUntilReady is through. After that, sendHere,
 * decideHere and interruptHere each check the shared state (`closed`, `turnActive`, `pending`)
 * before they write or signal, and throw a HostError when the request does not fit it.
 */
#include "GCodeSession.hpp"

#include "ReadOnlyCommands.hpp"
#include "TextLines.hpp"

#include "FBCore/HostError.hpp"
#include "FBCore/TextBound.hpp"

#include <asio/detached.hpp>
#include <asio/this_coro.hpp>

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>

namespace fb {

namespace {

// A value outside the enum falls to "default", the mode of askAlways.
std::string_view permissionMode(AccessMode access) {
    switch (access) {
    case AccessMode::supervised:
        return "auto";
    case AccessMode::askAlways:
        return "default";
    case AccessMode::readOnly:
        return "plan";
    }
    return "default";
}

// Matches "--model" and "--model=x" but not "--model-dir", which is a different flag.
bool isFlag(const std::string& argument, std::string_view flag) {
    return argument == flag ||
           (argument.starts_with(flag) && argument.size() > flag.size() && argument[flag.size()] == '=');
}

/// Where a packaged R-Odez keeps its ripgrep: beside the folder two levels above its program.
std::string ripgrepPath(const std::string& executable) {
    // Links are followed first, because the folders are counted from the real program; a path that
    // cannot be resolved is used as given. For /opt/r/a/b/tool the result is
    // /opt/r/ripgrep-runtime/bin/rg. realpath allocates its result here, so free must release it.
    std::unique_ptr<char, decltype(&::free)> real(::realpath(executable.c_str(), nullptr), &::free);
    std::filesystem::path path = real ? real.get() : executable;
    return (path.parent_path().parent_path().parent_path() / "ripgrep-runtime/bin/rg").string();
}

} // namespace

std::vector<std::string> GCodeSession::arguments(const AgentLaunch& launch) {
    constexpr std::string_view reserved[] = {
        "--permission-mode", "--provider", "--model",      "--base-url",
        "--resume",          "--continue", "-c",           "-p",
        "--print",           "--allow",    "--budget-usd", "--handoff-model"};
    // Refuses extra arguments that would compete with the flags set below, in both the "--flag
    // value" and the "--flag=value" form.
    for (const auto& extra : launch.extraArgs)
        for (auto flag : reserved)
            if (isFlag(extra, flag))
                throw HostError("Fern Bright sets " + extra +
                                " for R-Odez itself. Remove it from R-Odez's extra arguments.");
    auto choice = ModelChoice::parse(launch.model);
    if (!choice) {
        if (launch.model.empty())
            throw HostError("No model is chosen for R-Odez. Pick one in Settings › Agents.");
        throw HostError(
            "“" + launch.model +
            "” is not a R-Odez model. Write it as provider:model, for example anthropic:claude-haiku-5-5, "
            "or local.");
    }
    auto args = launch.extraArgs;
    if (choice->provider != "local") {
        args.insert(args.end(), {"--provider", choice->provider});
        if (!choice->name.empty()) args.insert(args.end(), {"--model", choice->name});
    } else {
        if (launch.baseURL.empty()) throw HostError("The local model server is not running.");
        args.insert(args.end(),
                    {"--base-url", launch.baseURL, "--provider", "local", "--model", "local-gguf"});
    }
    args.insert(args.end(), {"--permission-mode", std::string(permissionMode(launch.access))});
    // This mode alone passes commands that need no approval; briefing names such commands to the
    // agent in the same mode.
    if (launch.access == AccessMode::supervised) {
        for (auto command : readOnlyCommands)
            args.insert(args.end(), {"--allow", "Bash(" + std::string(command) + ")"});
        if (auto check = launch.freeCheck()) args.insert(args.end(), {"--allow", "Bash(" + *check + ")"});
    }
    if (!launch.effort.empty()) args.insert(args.end(), {"--effort", launch.effort});
    if (!launch.resume.empty()) args.insert(args.end(), {"--resume", launch.resume});
    if (launch.spendLimit && choice->isPaid()) {
        args.insert(args.end(), {"--budget-usd", dollars(*launch.spendLimit)});
        // The reserve is not among the refused flags, so a value in the extra arguments wins.
        // Otherwise it is a tenth of the limit, at most 0.5: a limit of 2 reserves 0.2, a limit of
        // 20 reserves 0.5.
        bool ownReserve = std::any_of(launch.extraArgs.begin(), launch.extraArgs.end(),
                                      [](const std::string& a) { return isFlag(a, "--budget-reserve-usd"); });
        if (!ownReserve)
            args.insert(args.end(),
                        {"--budget-reserve-usd", dollars(std::min(*launch.spendLimit / 10, 0.5))});
    }
    return args;
}

// Writes at most four decimals and drops trailing zeros: 0.5 gives "0.5", and 10 goes from
// "10.0000" over "10." to "10", as the point stops the loop. Negative amounts give "0".
std::string GCodeSession::dollars(double amount) {
    char text[64];
    std::snprintf(text, sizeof text, "%.4f", amount > 0 ? amount : 0.0);
    std::string written(text);
    while (written.ends_with('0'))
        written.pop_back();
    if (written.ends_with('.')) written.pop_back();
    return written;
}

Environment GCodeSession::environment(const AgentLaunch& launch) {
    auto environment = launch.environment;
    environment["GCODE_DESKTOP"] = "1";
    auto rg = ripgrepPath(launch.executable);
    // A path already set in the launch's environment is kept. The test for a regular file is
    // needed because access() with X_OK also accepts a folder.
    if (!environment.contains("GCODE_RG_PATH") && ::access(rg.c_str(), X_OK) == 0 &&
        std::filesystem::is_regular_file(rg))
        environment["GCODE_RG_PATH"] = rg;
    if (auto choice = ModelChoice::parse(launch.model); choice && choice->isLocal()) {
        // With a local model no request should go through a proxy. Both spellings are handled
        // because programs differ in which one they read.
        for (const char* name :
             {"HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "http_proxy", "https_proxy", "all_proxy"})
            environment.erase(name);
        environment["NO_PROXY"] = "*";
        environment["no_proxy"] = "*";
    }
    return environment;
}

std::string GCodeSession::briefing(const AgentLaunch& launch) {
    if (launch.access != AccessMode::supervised || !launch.resume.empty()) return {};
    // Each command named here must also be allowed by arguments(), or the agent would be told that
    // a command runs freely when it waits for approval.
    std::vector<std::string> commands{"pwd", "ls", "git status", "git diff"};
    if (auto check = launch.freeCheck()) commands.push_back(*check);
    std::string list;
    for (const auto& command : commands)
        list += (list.empty() ? "`" : ", `") + command + "`";
    return "\n\n---\nHow this session is run: you are working under Fern Bright, and a person may not be "
           "watching. "
           "A shell command waits for their approval unless it is exactly one of these, on its own: " +
           list +
           ". So read and search files with the file tools (FileRead, Grep, Glob, ListDir) rather than the "
           "shell, do "
           "not chain commands with && or ;, and use relative paths inside the current folder.";
}

// Searches from the end, so the last "Fatal:" or "Error:" line wins; "Error: no key" gives "no
// key". Without such a line a general sentence is returned.
std::string GCodeSession::exitReason(std::string_view stderrTail) {
    auto lines = textLines(stderrTail);
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        auto line = trimSpacesAndTabs(*it);
        if (!line.starts_with("Fatal:") && !line.starts_with("Error:")) continue;
        return TextBound::head(trimSpacesAndTabs(line.substr(line.find(':') + 1)), 600);
    }
    return "The agent process exited";
}

asio::awaitable<std::shared_ptr<GCodeSession>> GCodeSession::start(AgentLaunch launch,
                                                                   std::shared_ptr<SessionClock> clock) {
    // Comes before the process is created, so a launch that is refused throws without leaving a
    // child behind.
    auto args = arguments(launch);
    auto executor = co_await asio::this_coro::executor;
    auto process = std::make_shared<LineProcess>(launch.executable, args, launch.directory,
                                                 environment(launch), separator, std::nullopt, executor);
    std::shared_ptr<GCodeSession> session(
        new GCodeSession(process, std::move(launch), std::move(clock), executor));
    asio::co_spawn(session->strand, session->pump(session), asio::detached);
    // Carries the message out of the handler, since co_await is not allowed inside a catch block.
    std::string failure;
    try {
        co_await session->onStrand(session->waitUntilReady(session));
        co_return session;
    } catch (const std::exception& error) {
        failure = error.what();
    }
    co_await endFailedStart(process);
    while (co_await session->events().next()) {
    } // the session has read the child's output and standard error to their end
    throw HostError("R-Odez did not start: " + failure);
}

GCodeSession::GCodeSession(std::shared_ptr<LineProcess> process, AgentLaunch launch,
                           std::shared_ptr<SessionClock> clock, const asio::any_io_executor& executor)
    : StrandedSession(std::move(process), std::move(launch), std::move(clock), executor) {}

asio::awaitable<void> GCodeSession::waitUntilReady(std::shared_ptr<GCodeSession>) {
    if (started) co_return;
    if (closed) throw HostError(exitReason(process->stderrTail()));
    // The timer holds the session weakly, so a pending timeout does not keep it alive. It acts
    // only while `ready` is still this waiter; once that is reset or replaced, a late timer does
    // nothing.
    auto waiter = ready = std::make_shared<Completion<std::exception_ptr>>();
    later(readinessTimeout, [weak = weak_from_this(), waiter] {
        auto self = weak.lock();
        if (!self || self->ready != waiter) return;
        self->ready.reset();
        waiter->complete(std::make_exception_ptr(HostError("it did not report a session in time")));
    });
    co_await waiter->wait(); // an exception delivered through it is thrown here
}

// Lets a failure of the process's write reach the caller; tryWrite turns it into false.
void GCodeSession::write(const JSONValue& message) {
    process->write(separator + message.encoded() + separator);
}

bool GCodeSession::tryWrite(const JSONValue& message) {
    try {
        write(message);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

asio::awaitable<void> GCodeSession::shutdown() {
    return held(&GCodeSession::shutdownHere);
}

asio::awaitable<void> GCodeSession::sendHere(std::shared_ptr<GCodeSession>, std::string message) {
    if (closed) throw HostError(std::string(SessionSentences::notRunning));
    bool first = !briefed;
    briefed = true; // a first message whose write fails still counts as briefed
    write(JSONValue::makeObject({{"type", "message"}, {"text", message + (first ? briefing(launch) : "")}}));
    // Set only after the write went through, so a failed one leaves the turn's state as it was and
    // reports no turn.
    turnActive = true;
    stopping = false;
    resent = 0;
    report(AgentEvent::turnStarted{});
    co_return;
}

asio::awaitable<void> GCodeSession::decideHere(std::shared_ptr<GCodeSession>, std::string token, bool allow) {
    // Erasing is also the check: an unknown token throws, and so does a second decision on the
    // same one. The token stays erased even if the write then fails.
    if (!pending.erase(token)) throw HostError(std::string(SessionSentences::approvalNotOpen));
    write(JSONValue::makeObject({{"type", "approval"}, {"requestId", token}, {"allowed", allow}}));
    co_return;
}

asio::awaitable<void> GCodeSession::interruptHere(std::shared_ptr<GCodeSession>) {
    if (closed) throw HostError(std::string(SessionSentences::notRunning));
    if (!turnActive) throw HostError(std::string(SessionSentences::noTurn));
    // Stays set until sendHere clears it for the next message; `turnActive` is left alone here.
    stopping = true;
    process->signal(SIGTERM); // R-Odez stops its turn on SIGTERM; its messages end the turn
    co_return;
}

asio::awaitable<void> GCodeSession::shutdownHere(std::shared_ptr<GCodeSession>) {
    // The agent is asked to leave only between turns; during a turn this goes straight to
    // terminate. A failed write is ignored so that terminate is still reached.
    if (!closed && !turnActive) tryWrite(JSONValue::makeObject({{"type", "message"}, {"text", "/exit"}}));
    co_await terminate(5);
}

} // namespace fb
