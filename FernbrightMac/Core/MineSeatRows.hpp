#pragma once
// What a Mine group's page lists: one row per seat (its agent, what it does now, its use of its
// budget), one row per report, and the five stops of the group's stage track.

#include "AppModel.hpp"
#include "ViewText.hpp"

#include "FBCore/Mine.hpp"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace fb {

/// "Design", "Assign", "Mine", "Review", "Yours".
inline const std::array<Loc, 5> mineStops{"Design", "Assign", "Mine", "Review", "Yours"};

struct SeatRowView {
    UUID seat;
    /// The task the row opens; none for a seat without one.
    std::optional<UUID> task;
    std::string name;
    /// The agent, the model's label and the effort, joined with " · ".
    std::string agent;
    std::string state;
    Ink stateInk = Ink::secondary;
    bool live = false;
    /// Empty for none.
    std::string budget;
    bool benched = false;
    /// "Open %@'s own record", or empty without a task.
    std::string help;
    std::string accessibility;
    bool operator==(const SeatRowView&) const = default;
};

SeatRowView seatRow(const AppModel& model, const MineGroup& group, const MineSeat& seat,
                    Localizer& localizer = Localizer::shared());
/// The seat's use of its budget; empty when there is nothing to say.
std::string seatBudget(const AppModel& model, const MineSeat& seat,
                       Localizer& localizer = Localizer::shared());

struct ReportRowView {
    UUID id;
    /// A line of the host's: one compact line without a header.
    bool system = false;
    std::string label;
    Ink labelInk = Ink::primary;
    /// The author and the round, joined with " · ".
    std::string byline;
    std::string clock;
    /// For a system line its text; otherwise the Markdown text with its blocks made plain.
    std::string text;
    bool open = false;
    /// "Show all" or "Show less"; empty for no button.
    std::string fold;
    bool operator==(const ReportRowView&) const = default;
};

/// More than 320 characters, or at least four line breaks.
bool isLongReport(std::string_view text);
ReportRowView reportRow(const MineReport& report, bool open, bool foldable, Date now,
                        Localizer& localizer = Localizer::shared());

} // namespace fb
