#pragma once
// The inspector column: the sections the tabbed layout offers, the one it shows, and the Expert layout's
// folds with their titles, one-line notes and the settings keys of their closed state.

#include "AppModel.hpp"

#include <optional>
#include <string>
#include <vector>

namespace fb {

/// Simple: changes and checks; Pro and Expert: details too.
std::vector<InspectorTab> inspectorTabs(ViewMode mode);
/// The chosen section when the mode offers it, else changes; the model's choice is kept either way.
InspectorTab shownTab(ViewMode mode, InspectorTab chosen);
/// The segment's title: "Changes", "Checks" or "Details".
Loc tabTitle(InspectorTab tab);

/// "1 file", else "%@ files".
std::string fileCount(std::int64_t count, Localizer& localizer = Localizer::shared());
/// The outcome of the task's last check run, "Not run" without one.
std::string checksNote(const TaskRecord& task, Localizer& localizer = Localizer::shared());
/// "None" without changed files, else the file count, the signed totals of the files git counted and the
/// files it did not: "3 files · +120 −4", "3 files · +120 −4 · 1 file not counted", "1 file · lines not
/// counted".
std::string changesNote(const std::optional<DiffReply>& diff, Localizer& localizer = Localizer::shared());

enum class InspectorSection : std::uint8_t { actions, details, checks, changes };

/// The section a tab shows.
InspectorSection sectionOf(InspectorTab tab);

struct InspectorFold {
    InspectorSection section = InspectorSection::actions;
    std::string title;
    std::string note;
    /// The settings key that holds true while the fold is closed.
    std::string closedKey;
    bool operator==(const InspectorFold&) const = default;
};

/// The Expert layout's folds, in order: Actions, Details, Checks, Changes.
std::vector<InspectorFold> expertFolds(const AppModel& model, const TaskRecord& task,
                                       Localizer& localizer = Localizer::shared());

} // namespace fb
