#include "AppModel.hpp"

namespace fb {

void AppModel::select(std::optional<UUID> task) {
    setSelection(task, true);
}

void AppModel::bringUp(std::optional<UUID> task) {
    setSelection(task, false);
}

void AppModel::setSelection(std::optional<UUID> task, bool byUser) {
    if (task == selection()) {
        // Chosen again, the selection is the user's own, whoever made it.
        if (!byUser || !task) return;
        movedOn_.reset();
        userChose_ = true;
        looks_.set(looks_() + 1);
        return;
    }
    movedOn_.reset();
    userChose_ = byUser;
    // What the task showed, in case the user comes back to it while the service does not answer.
    if (selection() && (cursor().itemVersion != 0 || !items->empty()))
        keptActivity_.keep(*selection(), {items(), hasEarlier()});
    selection_.set(task);
    if (task) {
        auto found = tasks->find(*task);
        if (found != tasks->end()) selectGroup(found->second.group);
    }
    selectionChanged();
    if (byUser && task) looks_.set(looks_() + 1);
}

bool AppModel::activityLastKnown() const {
    return showsKept_ && cursor().itemVersion == 0;
}

void AppModel::moveOn(const UUID& task, Date answered) {
    // A task the user already has on screen was not brought there by the app.
    if (task == selection()) return;
    bringUp(task);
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
    // Cut off, what the task showed last shows again until the service answers.
    const auto* kept = selection() && cutOff() ? keptActivity_.find(*selection()) : nullptr;
    showsKept_ = kept != nullptr;
    items.set(kept ? kept->items : std::vector<TimelineItem>{});
    live.set({});
    hasEarlier.set(kept && kept->hasEarlier);
    cursor.mutate([](SyncCursor& c) { return std::exchange(c.itemVersion, 0) != 0; });
    diff.set(std::nullopt);
    diffStamp.set("");
    checkLog.set("");
    if (auto task = selected(); task && task->unread && !cutOff())
        run(CommandOp{CommandOp::flag{task->id, std::nullopt, std::nullopt, false}});
    spawn(poll());
}

} // namespace fb
