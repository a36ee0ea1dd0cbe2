/*
 * Prepares the content of the changes pane and of each file's row. The pane lists files once the
 * model's diff holds at least one; otherwise it carries a title and a description instead. Counts
 * become signed strings and sentences are translated here, so a view has only to place them.
 */
#include "InspectorChanges.hpp"

#include "Inspector.hpp"

#include "FBCore/TextBound.hpp"

namespace fb {

namespace {

std::string plus(std::int64_t count) {
    return "+" + std::to_string(count);
}

std::string minus(std::int64_t count) {
    // This is the minus sign U+2212, not the ASCII hyphen, so code that reads the text back as a
    // number must expect it.
    return "\u2212" + std::to_string(count);
}

} // namespace

ChangesPaneView changesView(const AppModel& model, const TaskRecord& task, bool embedded,
                            Localizer& localizer) {
    ChangesPaneView view;
    const auto& diff = model.diff();
    if (diff && !diff->files.empty()) {
        view.shows = ChangesPaneView::Shows::files;
        view.files = diff->files.size();
        std::int64_t added = 0, removed = 0;
        for (const auto& file : diff->files) {
            added += file.additions;
            removed += file.deletions;
        }
        view.summary = {fileCount(std::int64_t(view.files), localizer), plus(added), minus(removed),
                        localizer.tr(diff->live ? Loc("Live, not saved yet") : Loc("Saved result"))};
        return view;
    }
    view.shows = embedded ? ChangesPaneView::Shows::sentence : ChangesPaneView::Shows::emptyState;
    // An empty diff already counts as an answer, so the title stays "No changes yet" even while
    // another load runs.
    view.title = localizer.tr(model.diffLoading() && !diff ? Loc("Loading changes") : Loc("No changes yet"));
    view.description =
        localizer.tr(task.worktree.empty() ? Loc("Changes appear once the task has a worktree.")
                                           : Loc("Nothing differs from where this task started."));
    return view;
}

ChangeRow changeRow(const FileDiff& file, Localizer& localizer) {
    ChangeRow row;
    row.key = file.path;
    // With an old path the row shows both, as in "a.txt → b.txt"; `key` stays the raw current
    // path, apart from the text prepared for display.
    row.path = TextBound::visible(file.oldPath.empty() ? file.path : file.oldPath + " \u2192 " + file.path);
    row.status = file.status;
    row.statusInk = file.status == "A" ? Ink::added : file.status == "D" ? Ink::removed : Ink::secondary;
    row.additions = plus(file.additions);
    row.deletions = minus(file.deletions);
    // The order of the tests decides: a binary file never shows a patch, a truncated file with
    // some patch text shows it with a cut-off note, and a truncated file with none counts as too
    // large.
    if (file.binary) {
        row.body = ChangeRow::Body::binary;
        row.sentence = localizer.tr(Loc("Binary file"));
    } else if (!file.patch.empty()) {
        row.body = ChangeRow::Body::patch;
        if (file.truncated) row.cutOff = localizer.tr(Loc("Cut off. Open the worktree for the rest."));
    } else if (file.truncated) {
        row.body = ChangeRow::Body::tooLarge;
        row.sentence = localizer.tr(Loc("Too large to show here. Open the worktree to see it."));
    } else {
        row.body = ChangeRow::Body::noText;
        row.sentence = localizer.tr(Loc("No text changes"));
    }
    return row;
}

} // namespace fb
