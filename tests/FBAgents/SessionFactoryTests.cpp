/*
 * Launches agents through the factory inside one coroutine: the demo agent must deliver a session
 * event first, and the other kinds must fail with their adapter's message. Results are collected
 * in locals and compared once the loop has run dry.
 */
#include "FBAgents/SessionFactory.hpp"

#include "FBCore/HostError.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <gtest/gtest.h>

namespace fb {
namespace {

TEST(SessionFactory, StartsTheDemoAgentPassesOnAdapterFailuresAndRefusesKindsWithoutAnAdapter) {
    asio::io_context io;
    std::optional<AgentEvent> first;
    std::vector<std::string> refusals;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            AgentLaunch demo;
            demo.kind = AgentKind::mock;
            auto session = co_await Agents::launch(demo);
            // The demo agent runs without a process of its own.
            EXPECT_EQ(session->processID(), std::nullopt);
            first = co_await session->events().next();
            co_await session->shutdown();
            for (auto kind : {AgentKind::codex, AgentKind::claude, AgentKind::gcode}) {
                AgentLaunch launch;
                launch.kind = kind;
                launch.executable = "/nonexistent/agent";
                launch.model = "anthropic";
                try {
                    co_await Agents::launch(launch);
                } catch (const HostError& error) {
                    // Catching inside the loop lets the remaining kinds be tried after a refusal.
                    refusals.push_back(error.description);
                }
            }
        },
        asio::detached);
    io.run();
    // ASSERT macros contain a plain return, which a coroutine does not allow, so these checks wait
    // until run() returns.
    ASSERT_TRUE(first);
    EXPECT_TRUE(std::holds_alternative<AgentEvent::session>(first->value));
    EXPECT_EQ(refusals, (std::vector<std::string>{"/nonexistent/agent is not an executable file",
                                                  "/nonexistent/agent is not an executable file",
                                                  "/nonexistent/agent is not an executable file"}));
}

} // namespace
} // namespace fb
