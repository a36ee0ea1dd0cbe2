// Ending a run: taking its session out, closing what it left open, and the final state with its note.

#include "FBEngine/EngineInternals.hpp"

namespace fb {

asio::awaitable<std::optional<std::string>> Engine::halt(UUID task, TaskState to, std::string text) {
    // Everything up to the final save happens without an await, so nothing can slip in between.
    std::optional<Run> ended = endRun(task);
    if (ended) closeOpenItems(std::move(ended->open), ItemStatus::failed);
    if (auto found = tasks.find(task); found != tasks.end() && found->second.approval &&
                                       found->second.approval->state == ApprovalState::pending) {
        found->second.approval->state = ApprovalState::invalidated;
    }
    bool trouble = to == TaskState::failed || to == TaskState::attention;
    note(task, text, ItemKind::system, trouble ? ItemStatus::failed : ItemStatus::info);
    std::optional<std::string> refused = move(task, to, "", std::move(text));

    if (ended && ended->session) co_await ended->session->agent->shutdown();
    co_await models.release(task);
    co_return refused;
}

void Engine::closeOpenItems(std::map<std::string, TimelineItem> items, ItemStatus as) {
    for (auto& [native, item] : items) {
        item.status = as;
        add(std::move(item));
    }
}

} // namespace fb
