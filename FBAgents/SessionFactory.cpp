/*
 * Picks the session class by the launch's agent kind and hands the launch over to it. The mock
 * session is made directly; the others are awaited, so an exception from their start reaches the
 * caller of launch.
 */
#include "SessionFactory.hpp"

#include "ACPSession.hpp"
#include "ClaudeSession.hpp"
#include "CodexSession.hpp"
#include "GCodeSession.hpp"
#include "MockSession.hpp"

#include "FBCore/HostError.hpp"

#include <asio/this_coro.hpp>

namespace fb::Agents {

asio::awaitable<std::shared_ptr<AgentSession>> launch(AgentLaunch launch) {
    auto executor = co_await asio::this_coro::executor;
    switch (launch.kind) {
    case AgentKind::mock:
        co_return MockSession::make(std::move(launch), executor);
    case AgentKind::claude:
        co_return co_await ClaudeSession::start(std::move(launch));
    case AgentKind::gcode:
        co_return co_await GCodeSession::start(std::move(launch));
    case AgentKind::codex:
        co_return co_await CodexSession::start(std::move(launch));
    case AgentKind::dsh:
    case AgentKind::opencode:
        co_return co_await ACPSession::start(std::move(launch));
    }
    // A kind without a case of its own ends here, where the launch has not been moved from and its
    // kind can still be named.
    throw HostError(std::string(label(launch.kind)) + " did not start: its adapter is not available yet.");
}

} // namespace fb::Agents
