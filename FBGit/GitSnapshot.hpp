#pragma once
// What an agent changed in its worktree, and saving that state as a commit on the worktree's branch.

#include "FBGit/GitGuard.hpp"

#include <string>
#include <vector>

namespace fb::Git {

/// The sorted paths that differ from `since`, new untracked files included (ignored ones not).
std::vector<std::string> changed(const Worktree& worktree, const std::string& since, double timeout);

/// Stages everything and commits it unsigned and without hooks (nothing when there are no changes);
/// gives the commit HEAD names afterwards.
std::string snapshot(const Worktree& worktree, const std::string& message);

} // namespace fb::Git
