#pragma once
// The page of one Mine group while it is on screen: the view state it keeps for the group (the review
// feedback and the unfolded reports) and the group's actions.

#include "Desktop.hpp"
#include "MinePageView.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace fb {

class MineGroupController {
public:
    MineGroupController(AppModel& model, Desktop& desktop, UUID group);
    ~MineGroupController();
    MineGroupController(const MineGroupController&) = delete;
    MineGroupController& operator=(const MineGroupController&) = delete;

    const UUID& group() const { return group_; }
    /// The group as mirrored now; none once it is gone.
    std::optional<MineGroup> current() const;
    const std::string& feedback() const { return feedback_; }
    const std::set<UUID>& expanded() const { return expanded_; }
    /// Tells the observer after every change of the view state.
    [[nodiscard]] Subscription observe(std::function<void()> observer) {
        return observers_.add(std::move(observer));
    }

    void setFeedback(std::string text);
    void toggle(const UUID& report);
    void stop();
    void resume();
    void perform(MineMenuEntry::Action action);
    void copyMerge();
    /// The inspector's Changes tab, reloaded, for the group's lead.
    void showChanges();
    /// Sends the verdict with the feedback as it is now; an accepted one clears the feedback.
    void decide(bool pass, bool redo);
    /// Opens a seat's own task.
    void openSeat(const UUID& task);

private:
    AppModel& model_;
    Desktop& desktop_;
    const UUID group_;
    std::string feedback_;
    std::set<UUID> expanded_;
    Observers<> observers_;
    std::shared_ptr<MineGroupController*> alive_;
};

} // namespace fb
