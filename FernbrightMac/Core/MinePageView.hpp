#pragma once
// What the page of one Mine group shows: where it stands (status line, stage track, card, approval or
// Now box), its seats, its report log and the entries of its menu.

#include "MineReview.hpp"
#include "MineSeatRows.hpp"
#include "NowBoxView.hpp"

#include <array>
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

/// The card under the stage track: which one the group's state calls for, and what it says. The page
/// makes its card again only when this changes.
struct MineCardView {
    enum class Kind : std::uint8_t { none, done, paused, review };
    Kind kind = Kind::none;
    /// The paused card: stopped by the user (plain) or needing attention (warning colours).
    bool stoppedByUser = false;
    std::string pausedTitle;
    std::string pausedNote;
    /// The done card: the sentence about the result, and the merge command; none without changes.
    std::optional<std::string> doneResult;
    std::string mergeCommand;
    /// Why the paused card's buttons are off: the window is cut off from the service.
    std::optional<std::string> unavailable;

    bool operator==(const MineCardView&) const = default;
};

struct MinePageView {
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
    /// Why Stop and the menu's commands are off: the window is cut off from the service.
    std::optional<std::string> unavailable;
    std::vector<MineMenuEntry> menu;

    MineCardView card;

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

} // namespace fb
