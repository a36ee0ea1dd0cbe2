#pragma once
// The page of one Mine group: where it stands (status line, stage track, card, approval or Now box),
// its seats and its report log, its actions, and the view state the page keeps while it shows the
// group: the review feedback and the unfolded reports.

#include "Desktop.hpp"
#include "MineReview.hpp"
#include "MineSeatRows.hpp"
#include "NowBoxView.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace fb {

struct MineMenuEntry {
    enum class Action : std::uint8_t {
        progressReport,
        showFolder,
        openTerminal,
        copyBranch,
        divider,
        remove
    };
    Action action = Action::divider;
    std::string label;
    bool enabled = true;
    bool operator==(const MineMenuEntry&) const = default;
};

struct MinePageView {
    enum class Card : std::uint8_t { none, done, paused, review };

    std::string title;
    /// The translated status label in the group's tone, and the facts after it.
    std::string status;
    Tone tone = Tone::accent;
    std::string meta;
    std::array<std::string, 5> stops;
    int stage = 0;
    bool live = false;
    std::string here;
    /// "Stage %@ of 5, %@: %@".
    std::string trackAccessibility;
    bool showsStop = false;
    std::vector<MineMenuEntry> menu;

    Card card = Card::none;
    /// The paused card: stopped by the user (plain) or needing attention (warning colours).
    bool stoppedByUser = false;
    std::string pausedTitle;
    std::string pausedNote;
    /// The done card: the sentence about the result, and the merge command; none without changes.
    std::optional<std::string> doneResult;
    std::string mergeCommand;

    /// The live slot: a member's approval, or the Now box while the group works.
    std::optional<UUID> approvalTask;
    /// "Now", the activity, and "progress report on its way" while one is asked for.
    std::optional<NowBoxView> now;

    std::vector<SeatRowView> seats;
    /// The number of listed reports; empty when none is listed.
    std::string reportsNote;
    std::vector<ReportRowView> reports;
    /// Every report of the group, listed or not: a change scrolls the log to its end.
    std::size_t reportCount = 0;

    bool operator==(const MinePageView&) const = default;
};

/// `expanded` holds the reports the user unfolded.
MinePageView minePage(const AppModel& model, const MineGroup& group, const std::set<UUID>& expanded, Date now,
                      Localizer& localizer = Localizer::shared());
/// The status line's facts after the status label.
std::string mineMeta(const AppModel& model, const MineGroup& group,
                     Localizer& localizer = Localizer::shared());
/// The text at the current stop.
std::string mineHere(const MineGroup& group, Localizer& localizer = Localizer::shared());

/// The page's view state and its actions, for the group it was made for.
class MineView {
public:
    MineView(AppModel& model, Desktop& desktop, UUID group);
    ~MineView();
    MineView(const MineView&) = delete;
    MineView& operator=(const MineView&) = delete;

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

private:
    AppModel& model_;
    Desktop& desktop_;
    const UUID group_;
    std::string feedback_;
    std::set<UUID> expanded_;
    Observers<> observers_;
    std::shared_ptr<MineView*> alive_;
};

} // namespace fb
