#pragma once
// Starting the session that speaks an agent's protocol.

#include "AgentLaunch.hpp"
#include "AgentSession.hpp"

#include <asio/awaitable.hpp>

#include <memory>

namespace fb::Agents {

/// Starts the adapter for the launch's kind and returns it once it is ready for `send`. The session
/// runs on its own strand of the caller's executor.
asio::awaitable<std::shared_ptr<AgentSession>> launch(AgentLaunch launch);

} // namespace fb::Agents
