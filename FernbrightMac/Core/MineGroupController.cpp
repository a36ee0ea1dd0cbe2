/*
 * Carries out the actions of one Mine group's view. It keeps only the group's id and looks the
 * group up in the model when an action needs its folder or branch, so a group that is gone makes
 * those actions do nothing. The typed feedback and the expanded reports live here, and changes to
 * them notify the observers.
 */
#include "MineGroupController.hpp"

namespace fb {

MineGroupController::MineGroupController(AppModel& model, Desktop& desktop, UUID group)
    : model_(model), desktop_(desktop), group_(group), alive_(std::make_shared<MineGroupController*>(this)) {}

MineGroupController::~MineGroupController() = default;

std::optional<MineGroup> MineGroupController::current() const {
    auto found = model_.groups->find(group_);
    if (found == model_.groups->end()) return std::nullopt;
    return found->second;
}

void MineGroupController::setFeedback(std::string text) {
    if (text == feedback_) return;
    feedback_ = std::move(text);
    observers_.notify();
}

void MineGroupController::toggle(const UUID& report) {
    // erase gives 0 when the report was not expanded, and then it is inserted.
    if (!expanded_.erase(report)) expanded_.insert(report);
    observers_.notify();
}

void MineGroupController::stop() {
    model_.run(CommandOp{CommandOp::groupStop{group_}});
}

void MineGroupController::resume() {
    model_.run(CommandOp{CommandOp::groupResume{group_}});
}

void MineGroupController::perform(MineMenuEntry::Action action) {
    auto group = current();
    if (!group) return;
    using A = MineMenuEntry::Action;
    switch (action) {
    case A::progressReport:
        model_.run(CommandOp{CommandOp::groupReport{group_}});
        break;
    case A::showFolder:
        desktop_.showFolder(group->worktree);
        break;
    case A::openTerminal:
        desktop_.openTerminal(group->worktree);
        break;
    case A::copyBranch:
        desktop_.copy(group->branch);
        break;
    case A::remove:
        // Deletes nothing here; it only hands a copy of the group to the model.
        model_.deletingGroup.set(*group);
        break;
    case A::divider:
        break;
    }
}

void MineGroupController::copyMerge() {
    if (auto group = current()) desktop_.copy("git merge " + group->branch);
}

void MineGroupController::showChanges() {
    model_.inspectorTab.set(InspectorTab::changes);
    model_.showInspector.set(true);
    model_.refreshDiffIfNeeded(true);
}

void MineGroupController::decide(bool pass, bool redo) {
    // The feedback is copied into the command now, so later typing does not change what is sent.
    CommandOp op{CommandOp::groupDecide{group_, pass, feedback_, redo}};
    std::weak_ptr<MineGroupController*> self = alive_;
    // The lambda captures nothing and takes all it needs as parameters: the coroutine keeps its
    // own copies of those, while captures would be lost with the temporary lambda.
    model_.spawn(
        [](AppModel& model, CommandOp op, std::weak_ptr<MineGroupController*> self) -> asio::awaitable<void> {
            auto receipt = co_await model.perform(std::move(op));
            // The controller may have been destroyed during the wait, and then the lock gives
            // null. The feedback is cleared only after a receipt that is ok, so a failed decision
            // keeps the text.
            auto controller = self.lock();
            if (controller && receipt && receipt->ok) (*controller)->setFeedback({});
        }(model_, std::move(op), self));
}

void MineGroupController::openSeat(const UUID& task) {
    model_.select(task);
}

} // namespace fb
