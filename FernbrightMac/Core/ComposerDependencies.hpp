#pragma once
// Where a new task starts: a base branch of the repository, or the saved results of other tasks of the
// project (its dependencies), which disable the base branch while any is chosen.

#include "ComposerFacts.hpp"
#include "ComposerMenu.hpp"

#include <optional>
#include <vector>

namespace fb {

/// The project's agent tasks that are neither archived nor cancelled, newest first.
std::vector<TaskRecord> dependencyCandidates(const AppModel& model, const std::optional<Project>& project);

ComposerMenu baseMenu(const AppModel& model, const ComposerState& state, const ComposerFacts& facts,
                      Localizer& localizer);
/// The candidates' toggles, then those chosen earlier that are no longer candidates (archived or
/// cancelled meanwhile) so they can be switched off; none while there is nothing to list. A chosen task
/// deleted meanwhile is left out, as starting leaves it out.
std::optional<ComposerMenu> dependencyMenu(const AppModel& model, const ComposerState& state,
                                           const ComposerFacts& facts, Localizer& localizer);

} // namespace fb
