/*
 * Gives the sessions built on one agent child their common steps. Each output line goes through
 * take, which parses it and passes a typed message to the session's handler; when output ends,
 * settle leaves time for the last diagnostics and finish reports the exit and ends the event
 * queue. Ending a child blocks, so that work goes to runBlocking.
 */
#include "LineSession.hpp"

#include "ToolText.hpp"

#include "FBCore/BlockingRun.hpp"
#include "FBCore/HostLog.hpp"

#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>

#include <unistd.h>

namespace fb {

// The parameters are moved from by the time roots and pid are set, so both read the members, which
// are declared earlier and therefore already hold their values.
LineSession::LineSession(std::shared_ptr<LineProcess> process, AgentLaunch launch,
                         std::shared_ptr<SessionClock> clock, const asio::any_io_executor& executor)
    : strand(asio::make_strand(executor)), process(std::move(process)), launch(std::move(launch)),
      clock(std::move(clock)), roots(ToolText::roots(this->launch.directory)), pid(this->process->pid()) {}

asio::awaitable<void> LineSession::terminate(double grace) {
    // A raw pointer, not a shared_ptr copy: g++ 12 destroys a temporary inside a co_await expression
    // twice, which would release the process once too often. The session owns it while this runs.
    co_await runBlocking([process = process.get(), grace] {
        process->terminate(grace);
        return true;
    });
}

// Status 0 returns at once; status 1, or none yet, waits 80 ms on a timer that blocks no thread.
asio::awaitable<void> LineSession::settle() {
    auto status = process->exitStatus();
    if (status && *status == 0) co_return;
    asio::steady_timer pause(strand, std::chrono::milliseconds(80));
    asio::error_code ignored;
    co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

namespace {

// Taking clock and action by value keeps them in the coroutine's frame through the sleep, after
// later has returned.
asio::awaitable<void> sleepThen(std::shared_ptr<SessionClock> clock, SessionClock::duration length,
                                std::function<void()> action) {
    co_await clock->sleep(length);
    action();
}

} // namespace

void LineSession::later(SessionClock::duration length, std::function<void()> action) {
    asio::co_spawn(strand, sleepThen(clock, length, std::move(action)), asio::detached);
}

void LineSession::finish(std::string reason) {
    report(AgentEvent::exited{std::move(reason)});
    queue.finish();
}

void LineSession::take(std::string_view line,
                       const std::function<void(const std::string& type, const JSONValue& message)>& handle) {
    JSONValue message;
    try {
        message = JSONValue::parse(line);
    } catch (const std::exception&) {
        return;
    }
    auto type = message["type"].string();
    if (!type) return;
    // Kept apart from the parse, whose failures are dropped without a log entry.
    try {
        handle(*type, message);
    } catch (const std::exception& error) {
        hostLog(std::string(label(launch.kind)) + " sent a message that could not be handled (" + *type +
                "): " + error.what());
    }
}

asio::awaitable<void> endFailedStart(std::shared_ptr<LineProcess> process) {
    co_await runBlocking([&] {
        process->terminate(2);
        return true;
    });
}

// The type is tested rather than the text, because InputClosed is thrown with different sentences.
std::optional<std::string> startFailure(const std::exception& error) {
    if (dynamic_cast<const InputClosed*>(&error)) return std::nullopt;
    return error.what();
}

} // namespace fb
