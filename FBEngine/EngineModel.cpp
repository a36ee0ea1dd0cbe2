// A model on this machine for R-Odez: the user's own server, or the shared model server loading the folder.

#include "FBEngine/EngineInternals.hpp"

#include "FBCore/HostError.hpp"

namespace fb {

asio::awaitable<void> Engine::serveModel(TaskRecord task, AgentConfig config, AgentLaunch& launch) {
    if (task.agent != AgentKind::gcode) co_return;
    auto choice = ModelChoice::parse(task.model);
    if (!choice || choice->provider != "local") co_return;
    if (auto own = config.environment.find("GCODE_LOCAL_BASE_URL");
        own != config.environment.end() && !own->second.empty()) {
        launch.baseURL = own->second;
        co_return;
    }
    std::string folder = choice->name.empty() ? config.localModel : choice->name;
    if (folder.empty())
        throw HostError("No local model is chosen for R-Odez. Pick its folder in Settings › Agents.");
    move(task.id, TaskState::starting, "Loading " + lastPathComponent(folder));
    launch.baseURL = co_await models.acquire(folder, launch.executable, task.id);
}

} // namespace fb
