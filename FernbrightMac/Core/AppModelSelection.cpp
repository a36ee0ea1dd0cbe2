#include "AppModel.hpp"

namespace fb {

void AppModel::select(std::optional<UUID> task) {
    if (task == selection()) return;
    movedOn_.reset();
    selection_.set(task);
    if (task) {
        auto found = tasks->find(*task);
        if (found != tasks->end()) selectGroup(found->second.group);
    }
    selectionChanged();
}

void AppModel::moveOn(const UUID& task, Date answered) {
    // A task the user already has on screen was not brought there by the app.
    if (task == selection()) return;
    select(task);
    movedOn_ = MovedOn{task, answered};
}

void AppModel::selectGroup(std::optional<UUID> group) {
    if (group == groupSelection()) return;
    groupSelection_.set(group);
    if (group) {
        auto found = groups->find(*group);
        // Cut off, the flag waits for the next selection rather than put a refusal in the banner.
        if (found != groups->end() && found->second.unread && !cutOff())
            run(CommandOp{CommandOp::groupFlag{*group, false}});
    }
    if (!selection()) selectionChanged();
}

void AppModel::selectionChanged() {
    items.set({});
    live.set({});
    hasEarlier.set(false);
    cursor.mutate([](SyncCursor& c) { return std::exchange(c.itemVersion, 0) != 0; });
    diff.set(std::nullopt);
    diffStamp.set("");
    checkLog.set("");
    if (auto task = selected(); task && task->unread && !cutOff())
        run(CommandOp{CommandOp::flag{task->id, std::nullopt, std::nullopt, false}});
    spawn(poll());
}

} // namespace fb
