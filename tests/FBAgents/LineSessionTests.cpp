/*
 * Checks that LineSession passes on only JSON objects with a text `type`, and that a handler that
 * throws costs one message and not the session. A small subclass makes `take` callable, and the
 * test hands it lines directly, so the process it is built on serves only the constructor and `io`
 * is never run.
 */
#include "FBAgents/LineSession.hpp"
#include "tests/TempFolder.hpp"

#include <asio/io_context.hpp>

#include <gtest/gtest.h>

#include <stdexcept>

namespace fb {
namespace {

/// A line session that only reads lines, as the sessions' pumps do.
class LineReader final : public LineSession {
public:
    LineReader(std::shared_ptr<LineProcess> process, AgentLaunch launch,
               const asio::any_io_executor& executor)
        : LineSession(std::move(process), std::move(launch), SessionClock::system(), executor) {}
    using LineSession::take;

    // The session operations are empty because the test calls only `take`.
    asio::awaitable<void> send(std::string) override { co_return; }
    asio::awaitable<void> decide(std::string, bool) override { co_return; }
    asio::awaitable<void> interrupt() override { co_return; }
    asio::awaitable<void> shutdown() override { co_return; }
};

TEST(LineSession, LinesThatAreNoTypedObjectsAreSkippedAndAFailedHandlerIsLogged) {
    test::TempFolder temp;
    asio::io_context io;
    AgentLaunch launch;
    launch.kind = AgentKind::claude;
    launch.directory = temp.path;
    auto process = std::make_shared<LineProcess>("/bin/true", std::vector<std::string>{}, temp.path,
                                                 Environment{}, '\n', std::nullopt, io.get_executor());
    LineReader reader(process, launch, io.get_executor());

    std::vector<std::string> handled;
    auto handle = [&](const std::string& type, const JSONValue& message) {
        // Throws before the type is recorded, so "bad" shows up in the log and not in `handled`.
        if (message["fail"].boolean() == true) throw std::runtime_error("it broke");
        handled.push_back(type);
    };
    ::testing::internal::CaptureStderr();
    // The first three lines are skipped without a log entry, the fourth fails in the handler, and
    // the fifth shows that reading goes on afterwards.
    for (const char* line : {"not JSON", R"({"no":"type"})", R"({"type":7})", R"({"type":"bad","fail":true})",
                             R"({"type":"good"})"})
        reader.take(line, handle);
    std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(handled, std::vector<std::string>{"good"});
    EXPECT_EQ(logged, "[host] Claude Code sent a message that could not be handled (bad): it broke\n");
}

} // namespace
} // namespace fb
