// The engine's calls into the run pipeline, the Mine group engine and the phone link. Until those join,
// each is the simplest correct stand-in: queued tasks stay queued, Mine and phone steps do nothing.

#include "FBEngine/Engine.hpp"

namespace fb {

void Engine::schedule() {}

asio::awaitable<void> Engine::stop(UUID task) {
    this->task(task);
    co_return;
}

asio::awaitable<void> Engine::decide(UUID task, UUID, bool, std::optional<std::string>) {
    this->task(task);
    co_return;
}

asio::awaitable<void> Engine::switchBack(UUID task) {
    this->task(task);
    co_return;
}

asio::awaitable<void> Engine::verify(UUID, UUID) {
    co_return;
}

asio::awaitable<void> Engine::halt(UUID task, TaskState to, std::string text) {
    sessions.erase(task);
    generations[task] = UUID::random();
    note(task, text, ItemKind::system, ItemStatus::info);
    move(task, to, "", text);
    co_return;
}

void Engine::pauseAtSafePoint(const UUID&, Date) {}

asio::awaitable<void> Engine::settle(UUID, Approval, ApprovalState, std::optional<std::string>) {
    co_return;
}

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
