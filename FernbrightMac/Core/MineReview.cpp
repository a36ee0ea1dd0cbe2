/*
 * Sums up a group's work for the user's decision in the words a task's review card uses: asTask()
 * puts the group's result and checks into a TaskRecord, and the task versions of checksLine() and
 * changesLine() do the wording.
 */
#include "MineReview.hpp"

#include "LastKnown.hpp"

#include "FBCore/Unicode.hpp"

namespace fb {

namespace {

/// The group's result and checks as a task carries them, for the lines a task's review card reads.
TaskRecord asTask(const MineGroup& group) {
    // Only these fields are filled; a line that came to read another one would see its default.
    TaskRecord task;
    task.projectID = group.projectID;
    task.result = group.result;
    task.verification = group.verification;
    return task;
}

} // namespace

ChecksLine checksLine(const AppModel& model, const MineGroup& group, Localizer& localizer) {
    // The TaskRecord argument selects the task overload, so this doesn't call itself.
    return checksLine(model, asTask(group), localizer);
}

bool hasChanges(const MineGroup& group) {
    return group.result && !group.result->isEmpty();
}

std::string changesLine(const MineGroup& group, Localizer& localizer) {
    return changesLine(asTask(group), localizer);
}

MineReviewView mineReview(const AppModel& model, const MineGroup& group, const std::string& feedback,
                          Localizer& localizer) {
    MineReviewView view;
    view.checks = checksLine(model, group, localizer);
    view.changes = changesLine(group, localizer);
    view.canView = hasChanges(group);
    if (!group.branch.empty()) view.branch = group.branch;
    view.feedback = feedback;
    // Blanks and line breaks alone don't count as feedback.
    view.canSendBack = !unicode::trimmed(feedback, unicode::isBlankOrNewline).empty();
    if (auto why = cutOffReason(model)) view.unavailable = localizer.tr(*why);
    return view;
}

} // namespace fb
