#pragma once
// The tray panel: the connection and queue state, what needs the user (pending approvals as cards), what
// is in progress, and the commands; and the tray icon's count and description.

#include "AppModel.hpp"
#include "TaskRow.hpp"
#include "ViewText.hpp"

#include <optional>
#include <vector>

namespace fb {

struct PanelEntry {
    TaskRecord task;
    /// Answered in place: the task waits for this pending approval.
    bool card = false;
    bool operator==(const PanelEntry&) const = default;
};

struct MenuBarPanelView {
    Ink dot = Ink::rest;
    Loc status{""};
    std::int64_t needsYouCount = 0;
    std::vector<PanelEntry> needsYou;
    std::int64_t activeCount = 0;
    std::vector<TaskRecord> active;
    bool nothing = false;
    Loc queue{""};
    /// Why the queue's item and the approvals' answers are off: they need the service, which does not answer.
    std::optional<Loc> why;
    bool stopAll = false;
    Loc quit{""};
    bool operator==(const MenuBarPanelView&) const = default;
};

inline constexpr std::size_t panelNeedsYou = 4, panelActive = 5;

MenuBarPanelView menuBarPanel(const AppModel& model);

/// A pending approval as its card shows it: the task's title and clock, the command translated at its
/// step's place, and the folder in its home-folder form.
struct ApprovalCard {
    UUID task;
    std::string title;
    RowClock clock;
    std::string command;
    std::string folder;
    bool operator==(const ApprovalCard&) const = default;
};
/// The card of a task that holds an approval.
ApprovalCard approvalCard(const TaskRecord& task, Localizer& localizer = Localizer::shared());
/// Answers the approval of the task as the model holds it when the answer is given.
void decide(AppModel& model, const UUID& task, bool allow);
/// "Fern Bright", or "Fern Bright, %@ waiting for you" with the count.
std::string trayDescription(std::int64_t count, Localizer& localizer = Localizer::shared());

} // namespace fb
