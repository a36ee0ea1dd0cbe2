// Ending a run: taking its session out, closing what it left open, and the final state with its note.

#include "FBEngine/Engine.hpp"

namespace fb {

asio::awaitable<void> Engine::halt(UUID task, TaskState to, std::string text) {
    // Everything up to the final save happens without an await, so nothing can slip in between.
    std::optional<Running> running = drop(task);
    generations[task] = UUID::random();
    if (auto job = checks.find(task); job != checks.end()) {
        std::shared_ptr<ShellJob> cancelled = std::move(job->second);
        checks.erase(job);
        cancelled->cancel();
    }
    live.erase(task);
    backlog.erase(task);
    closeOpenItems(task, ItemStatus::failed);
    if (auto found = tasks.find(task); found != tasks.end() && found->second.approval &&
                                       found->second.approval->state == ApprovalState::pending) {
        found->second.approval->state = ApprovalState::invalidated;
        approvalTokens.erase(found->second.approval->id);
    }
    bool trouble = to == TaskState::failed || to == TaskState::attention;
    note(task, text, ItemKind::system, trouble ? ItemStatus::failed : ItemStatus::info);
    move(task, to, "", std::move(text));

    if (running) co_await running->session->shutdown();
    co_await models.release(task);
}

std::optional<Engine::Running> Engine::drop(const UUID& task) {
    auto found = sessions.find(task);
    if (found == sessions.end()) return std::nullopt;
    Running running = std::move(found->second);
    sessions.erase(found);
    auto total = consumed.find(task);
    ledger.leave(task, running.agent, total == consumed.end() ? 0 : total->second.total, now());
    return running;
}

void Engine::closeOpenItems(const UUID& task, ItemStatus as) {
    auto found = open.find(task);
    if (found == open.end()) return;
    std::map<std::string, TimelineItem> items = std::move(found->second);
    open.erase(found);
    for (auto& [native, item] : items) {
        item.status = as;
        add(std::move(item));
    }
}

} // namespace fb
