// The status of every agent kind, as clients see it in the host information.

#include "FBEngine/EngineInternals.hpp"

#include "FBAgents/AgentDiscovery.hpp"
#include "FBCore/BlockingRun.hpp"

#include <algorithm>
#include <thread>

namespace fb {

AgentStatus Engine::Options::defaultProbe(AgentKind kind, const AgentConfig& config) {
    return Agents::status(kind, config);
}

asio::awaitable<void> Engine::refreshAgents() {
    // Settings changed while the checks run belong to the next refresh.
    HostSettings current = settings;
    AgentProbe probe = options.probe;
    // A check may block for tens of seconds: all six run side by side, away from the engine's thread, which
    // serves other work until the last one has answered.
    std::vector<AgentStatus> fresh = co_await runBlocking([&current, &probe] {
        constexpr auto kinds = allCases<AgentKind>();
        std::vector<AgentStatus> statuses(kinds.size());
        std::vector<std::jthread> checks;
        for (std::size_t position = 0; position < kinds.size(); ++position) {
            checks.emplace_back([&, position] {
                statuses[position] = probe(kinds[position], current.config(kinds[position]));
            });
        }
        checks.clear(); // joins every check
        return statuses;
    });
    if (fresh == agents) co_return;
    agents = std::move(fresh);
    try {
        store.bump();
    } catch (const std::exception&) {
        // Clients still get the new list with their next change.
    }
}

asio::awaitable<void> Engine::recheckAgent(AgentKind kind) {
    AgentConfig config = settings.config(kind);
    AgentProbe probe = options.probe;
    AgentStatus fresh = co_await runBlocking([&] { return probe(kind, config); });
    auto found = std::find_if(agents.begin(), agents.end(),
                              [&](const AgentStatus& entry) { return entry.kind == kind; });
    if (found == agents.end() || *found == fresh) co_return;
    *found = std::move(fresh);
    try {
        store.bump();
    } catch (const std::exception&) {
        // Clients still get the new status with their next change.
    }
}

} // namespace fb
