/*
 * Decides which inspector sections a view mode offers and words their titles and one-line notes.
 * `shownTab` checks a choice against the mode's list, and `expertFolds` joins the checks and
 * changes notes with the task's status and revision. Nothing is kept between calls; model, task
 * and diff are read anew each time.
 */
#include "InspectorTabs.hpp"

#include "ChangeCounts.hpp"
#include "LastKnown.hpp"

#include <algorithm>
#include <numeric>

namespace fb {

std::vector<InspectorTab> inspectorTabs(ViewMode mode) {
    if (mode == ViewMode::simple) return {InspectorTab::changes, InspectorTab::checks};
    return {InspectorTab::changes, InspectorTab::checks, InspectorTab::details};
}

InspectorTab shownTab(ViewMode mode, InspectorTab chosen) {
    auto tabs = inspectorTabs(mode);
    // In Simple mode a choice of Details gives Changes; in the other modes it stands.
    return std::ranges::find(tabs, chosen) != tabs.end() ? chosen : InspectorTab::changes;
}

Loc tabTitle(InspectorTab tab) {
    switch (tab) {
    case InspectorTab::changes:
        return Loc("Changes");
    case InspectorTab::checks:
        return Loc("Checks");
    case InspectorTab::details:
        return Loc("Details");
    }
    // The switch has no default, so a compiler can warn about a tab without a title; a value that
    // no case handles ends here.
    return Loc("Changes");
}

InspectorSection sectionOf(InspectorTab tab) {
    switch (tab) {
    case InspectorTab::changes:
        return InspectorSection::changes;
    case InspectorTab::checks:
        return InspectorSection::checks;
    case InspectorTab::details:
        return InspectorSection::details;
    }
    return InspectorSection::changes;
}

std::string fileCount(std::int64_t count, Localizer& localizer) {
    // The singular is a text of its own for translation; zero takes the plural, "0 files".
    return count == 1 ? localizer.tr(Loc("1 file")) : localizer.tr(Loc("%@ files", count));
}

std::string checksNote(const TaskRecord& task, Localizer& localizer) {
    if (!task.verification) return localizer.tr(Loc("Not run"));
    const auto& run = *task.verification;
    switch (run.state) {
    case VerificationState::running:
        return localizer.tr(Loc("Running"));
    case VerificationState::passed:
        return localizer.tr(Loc("Passed"));
    case VerificationState::failed:
        // A failed run that recorded no exit code reads as exit -1.
        return localizer.tr(Loc("Failed (exit %@)", run.exitCode.value_or(-1)));
    case VerificationState::timedOut:
        return localizer.tr(Loc("Timed out"));
    case VerificationState::cancelled:
        return localizer.tr(Loc("Stopped"));
    }
    return {};
}

std::string changesNote(const std::optional<DiffReply>& diff, Localizer& localizer) {
    // A diff that is missing and one without files give the same note.
    if (!diff || diff->files.empty()) return localizer.tr(Loc("None"));
    std::int64_t added = 0, removed = 0;
    for (const auto& file : diff->files) {
        added += file.additions;
        removed += file.deletions;
    }
    // Made signed to match `uncounted`, so the comparison below does not mix signed and unsigned
    // numbers.
    const auto files = std::int64_t(diff->files.size());
    const std::int64_t uncounted = uncountedFiles(diff->files);
    std::string note = fileCount(files, localizer);
    // Lines git did not count are never shown as none.
    if (uncounted < files) note += " · +" + std::to_string(added) + " \u2212" + std::to_string(removed);
    // Both numbers are passed because the wording differs when all files are uncounted and when
    // only some are.
    if (auto left = leftOut(uncounted, files)) note += " · " + localizer.tr(*left);
    return note;
}

std::vector<InspectorFold> expertFolds(const AppModel& model, const TaskRecord& task, Localizer& localizer) {
    // The last string of each entry is a settings key: changing one cuts the fold off from the
    // state stored under the old name. The changes note reads the model's current diff, so `task`
    // must be the task that diff belongs to.
    return {
        {InspectorSection::actions, localizer.tr(Loc("Actions")),
         shownStatus(model, task, localizer).resolve(localizer), "expertFoldClosed.actions"},
        {InspectorSection::details, localizer.tr(Loc("Details")),
         localizer.tr(Loc("r%@ · attempt %@", task.revision, task.attempt)), "expertFoldClosed.details"},
        {InspectorSection::checks, localizer.tr(Loc("Checks")), checksNote(task, localizer),
         "expertFoldClosed.checks"},
        {InspectorSection::changes, localizer.tr(Loc("Changes")), changesNote(model.diff(), localizer),
         "expertFoldClosed.changes"},
    };
}

} // namespace fb
