/*
 * Builds the Changes pane from the model's diff. The summary is added up over all files, while
 * changeRow is called only for the rows asked for, so the totals do not depend on how far the list
 * is shown. Without files the pane explains itself by a sentence or an empty state. Lines git did
 * not count leave empty texts, not zeros, in both the summary and the rows.
 */
#include "ChangesPaneView.hpp"

#include "ChangeCounts.hpp"
#include "InspectorTabs.hpp"

#include "FBCore/TextBound.hpp"

#include <algorithm>

namespace fb {

namespace {

std::string plus(std::int64_t count) {
    return "+" + std::to_string(count);
}

std::string minus(std::int64_t count) {
    // The sign is U+2212, not the ASCII hyphen, so comparing with "-3" fails.
    return "\u2212" + std::to_string(count);
}

/// The target a link's patch gives it: its one added line.
std::string linkTarget(const std::string& patch) {
    // Takes the first line that begins with "+", so "+../lib" gives "../lib". The patch must
    // therefore have no "+++" header before it.
    std::size_t start = 0;
    while (start < patch.size()) {
        // Without a further line feed find gives npos, which min turns into the end of the patch.
        std::size_t end = std::min(patch.find('\n', start), patch.size());
        std::string_view line(patch.data() + start, end - start);
        if (line.starts_with('+')) return std::string(line.substr(1));
        start = end + 1;
    }
    return "";
}

std::string modeText(const FileDiff& file, Localizer& localizer) {
    if (file.isLink()) {
        std::string target = linkTarget(file.patch);
        // A link whose patch adds no line has no target to name and falls through to the mode
        // check.
        if (!target.empty()) return localizer.tr(Loc("Link to %@", target));
    }
    if (file.modeChanged()) return localizer.tr(Loc("Mode %@ \u2192 %@", file.oldMode, file.newMode));
    return "";
}

} // namespace

ChangesPaneView changesView(const AppModel& model, const TaskRecord& task, bool embedded, std::size_t rows,
                            Localizer& localizer) {
    ChangesPaneView view;
    const auto& diff = model.diff();
    if (diff && !diff->files.empty()) {
        view.shows = ChangesPaneView::Shows::files;
        view.files = diff->files.size();
        std::int64_t added = 0, removed = 0, modes = 0;
        for (const auto& file : diff->files) {
            added += file.additions;
            removed += file.deletions;
            modes += file.modeChanged() ? 1 : 0;
        }
        std::string modeCount = modes == 0   ? ""
                                : modes == 1 ? localizer.tr(Loc("1 mode change"))
                                             : localizer.tr(Loc("%@ mode changes", modes));
        const auto files = std::int64_t(view.files);
        view.summary = {fileCount(files, localizer), plus(added), minus(removed), std::move(modeCount),
                        localizer.tr(diff->live ? Loc("Live, not saved yet") : Loc("Saved result"))};
        // Lines git did not count are never shown as none.
        const std::int64_t uncounted = uncountedFiles(diff->files);
        if (auto left = leftOut(uncounted, files)) view.summary.leftOut = localizer.tr(*left);
        // With no file counted, the totals are emptied so that they do not read as no change. With
        // 1 of 3 uncounted they stay, beside "1 file not counted".
        if (uncounted >= files) view.summary.additions = view.summary.deletions = "";
        const auto shown = std::min(rows, view.files);
        view.rows.reserve(shown);
        for (std::size_t i = 0; i < shown; ++i)
            view.rows.push_back(changeRow(diff->files[i], localizer));
        return view;
    }
    view.shows = embedded ? ChangesPaneView::Shows::sentence : ChangesPaneView::Shows::emptyState;
    // Loading is announced only while there is no diff at all; a diff without files reads "No
    // changes yet" even during a load.
    view.title = localizer.tr(model.diffLoading() && !diff ? Loc("Loading changes") : Loc("No changes yet"));
    view.description =
        localizer.tr(task.worktree.empty() ? Loc("Changes appear once the task has a worktree.")
                                           : Loc("Nothing differs from where this task started."));
    return view;
}

ChangeRow changeRow(const FileDiff& file, Localizer& localizer) {
    ChangeRow row;
    // The unaltered path, apart from the text made for display below.
    row.key = file.path;
    row.path = TextBound::visible(file.oldPath.empty() ? file.path : file.oldPath + " \u2192 " + file.path);
    row.status = file.status;
    row.statusInk = file.status == "A" ? Ink::added : file.status == "D" ? Ink::removed : Ink::secondary;
    row.additions = plus(file.additions);
    row.deletions = minus(file.deletions);
    row.mode = modeText(file, localizer);
    // Tested first, so it wins over a binary flag or a patch, and the counts set above are cleared
    // again.
    if (file.uncounted) {
        row.additions = row.deletions = "";
        row.body = ChangeRow::Body::tooLarge;
        row.sentence = localizer.tr(
            Loc("Git could not compare this file in time, or it is too large for Git to read, so its lines "
                "are not counted or shown. Open the worktree to see it."));
    } else if (file.binary) {
        row.body = ChangeRow::Body::binary;
        row.sentence = localizer.tr(Loc("Binary file"));
    } else if (!file.patch.empty()) {
        row.body = ChangeRow::Body::patch;
        row.patch = file.patch;
        // A shortened patch is still shown, with this note under it; a truncated file with no
        // patch text gets the sentence in the next branch instead.
        if (file.truncated) row.cutOff = localizer.tr(Loc("Cut off. Open the worktree for the rest."));
    } else if (file.truncated) {
        row.body = ChangeRow::Body::tooLarge;
        row.sentence = localizer.tr(Loc("Too large to show here. Open the worktree to see it."));
    } else {
        row.body = ChangeRow::Body::noText;
        row.sentence =
            localizer.tr(file.modeChanged() ? Loc("Only its mode changed") : Loc("No text changes"));
    }
    return row;
}

} // namespace fb
