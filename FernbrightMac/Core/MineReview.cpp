#include "MineReview.hpp"

#include "FBCore/Unicode.hpp"

namespace fb {

ChecksLine checksLine(const AppModel& model, const MineGroup& group, Localizer& localizer) {
    const auto& check = group.verification;
    if (!check) {
        auto project = model.project(group.projectID);
        if (project && !project->testCommand.empty()) return {localizer.tr("Not run")};
        return {localizer.tr("No check command set for this project")};
    }
    using S = VerificationState;
    switch (check->state) {
    case S::running:
        return {localizer.tr(Loc("Running · %@", check->command))};
    case S::passed:
        return {localizer.tr(Loc("Passed · %@", check->command)), Ink::accent};
    case S::failed:
        return {localizer.tr(Loc("Failed (exit %@) · %@", check->exitCode.value_or(-1), check->command)),
                Ink::bad};
    case S::timedOut:
        return {localizer.tr(Loc("Timed out · %@", check->command)), Ink::bad};
    case S::cancelled:
        break;
    }
    return {localizer.tr(Loc("Stopped before finishing · %@", check->command)), Ink::bad};
}

bool hasChanges(const MineGroup& group) {
    return group.result && !group.result->isEmpty();
}

std::string changesLine(const MineGroup& group, Localizer& localizer) {
    if (!hasChanges(group)) return localizer.tr("No files changed");
    const auto& result = *group.result;
    if (result.files == 1) return localizer.tr(Loc("1 file, +%@ −%@", result.additions, result.deletions));
    return localizer.tr(Loc("%@ files, +%@ −%@", result.files, result.additions, result.deletions));
}

MineReviewView mineReview(const AppModel& model, const MineGroup& group, const std::string& feedback,
                          Localizer& localizer) {
    MineReviewView view;
    view.checks = checksLine(model, group, localizer);
    view.changes = changesLine(group, localizer);
    view.canView = hasChanges(group);
    if (!group.branch.empty()) view.branch = group.branch;
    view.canSendBack = !unicode::trimmed(feedback, unicode::isBlankOrNewline).empty();
    return view;
}

} // namespace fb
