// The engine's calls into parts not built yet. Until those join, each is the simplest correct stand-in:
// phone steps do nothing.

#include "FBEngine/Engine.hpp"

namespace fb {

// ---- Phone link stand-ins

asio::awaitable<void> Engine::startRemote() {
    co_return;
}

void Engine::stopRemote() {}

void Engine::remoteTick(Date) {}

RemoteBrief Engine::remoteBrief() const {
    return RemoteBrief{settings.remoteAccess, static_cast<std::int64_t>(devices.size()), 0, false};
}

RemoteStatus Engine::remoteStatus() const {
    return RemoteStatus{};
}

} // namespace fb
