// The status of every agent kind, as clients see it in the host information.

#include "FBEngine/Engine.hpp"

namespace fb {

asio::awaitable<void> Engine::refreshAgents() {
    // Stand-in: the agents' discovery joins with the agent runtime; the list keeps its statuses.
    co_return;
}

} // namespace fb
