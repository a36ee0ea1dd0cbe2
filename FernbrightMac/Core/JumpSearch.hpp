#pragma once
// The jump palette's search: every listed task, found by words of its title, project and branch.

#include "AppModel.hpp"

#include <optional>
#include <string>
#include <vector>

namespace fb {

inline constexpr std::size_t jumpLimit = 12;

/// The first 12 tasks of the pool (needs you, in progress, done) whose search text holds every word of
/// the query: first those whose title holds them as whole words, then those whose title holds them inside
/// longer words, then those found through their project or branch (never through the part of the branch
/// the engine generated); words are split at spaces only, case does not matter.
std::vector<TaskRecord> jumpMatches(const AppModel& model, const std::string& query);
/// Closes the palette and selects the task, when one is given.
void jumpTo(AppModel& model, const std::optional<TaskRecord>& task);

} // namespace fb
