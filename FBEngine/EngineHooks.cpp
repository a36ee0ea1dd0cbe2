// The engine's calls into parts not built yet. Until those join, each is the simplest correct stand-in:
// queued tasks stay queued, Mine and phone steps do nothing.

#include "FBEngine/Engine.hpp"

namespace fb {

// ---- run pipeline stand-ins; each goes when its real form lands

void Engine::schedule() {}

std::optional<std::string> Engine::blocker(const TaskRecord&) const {
    return std::nullopt;
}

asio::awaitable<void> Engine::launch(UUID, UUID) {
    co_return;
}

bool Engine::isStarting(const UUID& task, const UUID& generation) const {
    auto found = tasks.find(task);
    return current(task, generation) && found != tasks.end() && found->second.state == TaskState::starting;
}

asio::awaitable<void> Engine::openSession(UUID, UUID) {
    co_return;
}

asio::awaitable<void> Engine::nextTurn(UUID, UUID) {
    co_return;
}

asio::awaitable<void> Engine::ingest(UUID task, UUID generation, AgentEvent event) {
    co_await absorb(task, generation, std::move(event));
}

asio::awaitable<void> Engine::turnEnded(UUID, UUID, TurnOutcome, std::string) {
    co_return;
}

asio::awaitable<void> Engine::stop(UUID task) {
    this->task(task);
    co_return;
}

asio::awaitable<void> Engine::halt(UUID task, TaskState to, std::string text) {
    sessions.erase(task);
    generations[task] = UUID::random();
    note(task, text, ItemKind::system, ItemStatus::info);
    move(task, to, "", text);
    co_return;
}

std::optional<Engine::Running> Engine::drop(const UUID& task) {
    auto found = sessions.find(task);
    if (found == sessions.end()) return std::nullopt;
    Running running = std::move(found->second);
    sessions.erase(found);
    return running;
}

void Engine::closeOpenItems(const UUID& task, ItemStatus) {
    open.erase(task);
}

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
