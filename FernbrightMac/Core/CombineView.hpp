#pragma once
// The combine sheet: the project's combinable tasks, the ticked ones, the button's label and state, and
// the send that follows the sheet's close.

#include "AppModel.hpp"
#include "ViewText.hpp"

#include <set>
#include <string>
#include <vector>

namespace fb {

struct CombineView {
    std::optional<UUID> project;
    std::vector<TaskRecord> tasks;
    /// Shown instead of the rows when fewer than two tasks are listed.
    std::optional<Loc> shortage;
    Loc button{""};
    bool canCombine = false;
    bool operator==(const CombineView&) const = default;
};

CombineView combineView(const AppModel& model, const std::set<UUID>& chosen);

/// One listed task as its checkbox shows it.
struct CombineRow {
    UUID id;
    std::string title;
    ViewText status;
    std::string size;
    bool operator==(const CombineRow&) const = default;
};
CombineRow combineRow(const TaskRecord& task, Localizer& localizer = Localizer::shared());
/// "+12 −3", of the files whose lines git counted, and "· 1 file not counted" where it did not count
/// every file; "lines not counted" where it counted none.
std::string resultSize(const ResultInfo& result, Localizer& localizer = Localizer::shared());
/// Closes the sheet and sends the ticked tasks that are still listed, oldest first, with the name as
/// typed; selects the new integration task when the engine accepts. Nothing happens without a project.
void combine(AppModel& model, const std::set<UUID>& chosen, const std::string& title);

} // namespace fb
