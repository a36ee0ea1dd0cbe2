#pragma once
// Running line-protocol sessions against the fake-agent program in tests: a clock moved by hand, a
// scenario written to a temporary folder, and helpers that run coroutines and gather events.

#include "tests/TempFolder.hpp"

#include "FBAgents/AgentLaunch.hpp"
#include "FBAgents/AgentSession.hpp"
#include "FBAgents/SessionClock.hpp"

#include "FBCore/Coding.hpp"
#include "FBCore/Completion.hpp"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace fb::testing {

/// Time that moves only when the test says so.
class ManualClock final : public SessionClock {
public:
    duration now() const override {
        std::lock_guard guard(mutex);
        return current;
    }
    asio::awaitable<void> sleep(duration length) override {
        auto waiter = std::make_shared<Completion<bool>>();
        {
            std::lock_guard guard(mutex);
            sleepers.push_back({current + length, waiter});
        }
        co_await waiter->wait();
    }
    /// Moves time on and wakes every sleeper whose time has come.
    void advance(duration by) {
        std::vector<std::shared_ptr<Completion<bool>>> due;
        {
            std::lock_guard guard(mutex);
            current += by;
            std::erase_if(sleepers, [&](const Sleeper& s) {
                if (s.until > current) return false;
                due.push_back(s.waiter);
                return true;
            });
        }
        for (auto& waiter : due)
            waiter->complete(true);
    }
    std::size_t sleeping() const {
        std::lock_guard guard(mutex);
        return sleepers.size();
    }

private:
    struct Sleeper {
        duration until;
        std::shared_ptr<Completion<bool>> waiter;
    };
    mutable std::mutex mutex;
    duration current{};
    std::vector<Sleeper> sleepers;
};

/// Waits on the caller's executor until the condition holds.
inline asio::awaitable<void> until(std::function<bool()> condition) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    while (!condition()) {
        timer.expires_after(std::chrono::milliseconds(2));
        co_await timer.async_wait(asio::use_awaitable);
    }
}

/// The sentence of a failure, or "" for none.
inline std::string failure(std::exception_ptr error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

/// Events as JSON lines, so that a mismatch shows where the sequences part.
inline std::string shown(const std::vector<AgentEvent>& events) {
    std::string text;
    for (const auto& event : events)
        text += toJsonText(event.value, DateChannel::wire) + "\n";
    return text;
}

/// Takes events until one of the case `Last` arrives (included) or the stream ends.
template <class Last> asio::awaitable<std::vector<AgentEvent>> eventsThrough(AgentSession& session) {
    std::vector<AgentEvent> events;
    while (auto event = co_await session.events().next()) {
        events.push_back(*event);
        if (std::holds_alternative<Last>(event->value)) break;
    }
    co_return events;
}

/// Where the fake agent program is.
inline std::string fakeAgent() {
    const char* bin = std::getenv("FB_TEST_BIN");
    return std::string(bin ? bin : "build/bin") + "/fake-agent";
}

/// The frames a fake agent recorded, one JSON text a line, decoded.
inline std::vector<nlohmann::json> recordedFrames(const std::string& path) {
    std::vector<nlohmann::json> frames;
    std::ifstream lines(path);
    for (std::string line; std::getline(lines, line);)
        frames.push_back(nlohmann::json::parse(line));
    return frames;
}

/// An io_context to run sessions on and a clock that moves when the test says so.
class SessionRunTest : public ::testing::Test {
protected:
    /// Runs the body on the io_context until everything it started has ended.
    void run(std::function<asio::awaitable<void>()> body) {
        std::exception_ptr failure;
        asio::co_spawn(io, std::move(body), [&](std::exception_ptr e) {
            failure = e;
            clock->advance(std::chrono::hours(1000)); // wakes the timers nobody needs any more
        });
        io.restart();
        io.run();
        if (failure) std::rethrow_exception(failure);
    }

    asio::io_context io;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
};

/// A worktree folder and the fake agent's scenario and record.
class AgentPeerTest : public SessionRunTest {
protected:
    using Json = nlohmann::json;

    AgentPeerTest() {
        std::filesystem::create_directories(temp / "work");
        std::filesystem::create_directories(temp / "record");
    }

    /// A launch of the fake agent in the worktree, playing the scenario.
    AgentLaunch launch(AgentKind kind, const Json& scenario, AccessMode access = AccessMode::askAlways) {
        temp.write("scenario.json", scenario.dump());
        AgentLaunch launch;
        launch.kind = kind;
        launch.executable = fakeAgent();
        launch.directory = temp / "work";
        launch.environment = {{"PATH", "/usr/bin:/bin"},
                              {"FAKE_AGENT_SCENARIO", temp / "scenario.json"},
                              {"FAKE_AGENT_RECORD", temp / "record"}};
        launch.access = access;
        return launch;
    }

    /// The frames the fake agent received, decoded.
    std::vector<Json> received() const { return recordedFrames(temp / "record/frames"); }

    test::TempFolder temp;
};

} // namespace fb::testing
