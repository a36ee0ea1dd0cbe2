// The engine's calls into parts not built yet. Until those join, each is the simplest correct stand-in:
// Mine and phone steps do nothing.

#include "FBEngine/Engine.hpp"

namespace fb {

// ---- Mine group and phone link stand-ins

asio::awaitable<void> Engine::mineAdvance(UUID) {
    co_return;
}

asio::awaitable<void> Engine::mineTick(Date) {
    co_return;
}

void Engine::minePause(const UUID& id, const std::string& text) {
    auto found = groups.find(id);
    if (found == groups.end()) return;
    MineGroup group = found->second;
    bool was = group.paused;
    group.paused = true;
    group.note = text;
    group.activity.clear();
    group.reporting = false;
    if (!was) {
        group.revision += 1;
        if (group.needsYou()) group.unread = true;
    }
    save(std::move(group));
}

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
