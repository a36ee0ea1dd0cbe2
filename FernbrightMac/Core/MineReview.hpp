#pragma once
// The review card of a Mine group that waits for the user: the checks and changes it sums up (read as a
// task's review card reads them), and which of the three decisions the feedback allows.

#include "AppModel.hpp"
#include "StateCards.hpp"

#include <optional>
#include <string>

namespace fb {

ChecksLine checksLine(const AppModel& model, const MineGroup& group,
                      Localizer& localizer = Localizer::shared());
/// "No files changed", "1 file, +3 −1" or "4 files, +30 −12".
std::string changesLine(const MineGroup& group, Localizer& localizer = Localizer::shared());
/// The group has a result with changes to look at.
bool hasChanges(const MineGroup& group);

struct MineReviewView {
    ChecksLine checks;
    std::string changes;
    /// The "View" button beside the changes.
    bool canView = false;
    /// The "Branch" row; none without a branch.
    std::optional<std::string> branch;
    /// What the user wrote for the lead, as typed.
    std::string feedback;
    /// Send Back and Start Over need something to say; Pass never does.
    bool canSendBack = false;
    /// Why the three decisions are off: the window is cut off from the service.
    std::optional<std::string> unavailable;
    bool operator==(const MineReviewView&) const = default;
};

MineReviewView mineReview(const AppModel& model, const MineGroup& group, const std::string& feedback,
                          Localizer& localizer = Localizer::shared());

} // namespace fb
