#pragma once
// The Mine groups at the top of the task list: which are listed, each row's lines, its five-dot track,
// its clock and its context menu.

#include "AppModel.hpp"
#include "Desktop.hpp"
#include "TaskRow.hpp"
#include "ViewText.hpp"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace fb {

/// Groups still under way, those that ended less than three days before `now`, and the selected one;
/// every group while archived items are shown. In the model's order.
std::vector<MineGroup> listedGroups(const AppModel& model, Date now);

struct MineRowView {
    UUID id;
    bool selected = false;
    std::string title;
    bool bold = false;
    std::array<Ink, 5> track{};
    ViewText status;
    Ink statusInk = Ink::secondary;
    RowClock clock;
    /// Outside Simple mode: the project, the number of agents and the round, joined with " · ".
    std::optional<std::vector<ViewText>> detail;
    /// "Mine group %@, %@" with the title and the translated status label.
    ViewText accessibility;

    bool operator==(const MineRowView&) const = default;
};

MineRowView mineRow(const AppModel& model, const MineGroup& group,
                    Localizer& localizer = Localizer::shared());
/// The time since the group began, or for a finished group the age of its end.
RowClock mineClock(const MineGroup& group);

struct MineMenuItem {
    enum class Action : std::uint8_t { stop, resume, copyBranch, divider, remove };
    Action action;
    Loc label{""};
    bool enabled = true;
    /// Why the item is off: it needs the service, which does not answer.
    std::optional<Loc> why = std::nullopt;
    bool operator==(const MineMenuItem&) const = default;
};
/// The items that apply to the group; while the service does not answer, those that need it are off with
/// the reason.
std::vector<MineMenuItem> mineMenu(const AppModel& model, const MineGroup& group);
void perform(const MineMenuItem& item, const MineGroup& group, AppModel& model, Desktop& desktop);

/// Choosing a row: no task, this group.
void chooseGroup(AppModel& model, const UUID& group);

} // namespace fb
