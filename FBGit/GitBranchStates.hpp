#pragma once
// The unfinished rebase or bisect a task's worktree records in its own Git folder. Git takes the branch such
// a state names as checked out in that worktree, so a state an agent planted naming another branch (the
// user's, another task's) keeps the user's git and the engine from moving or deleting that branch.

#include "FBGit/GitGuard.hpp"

#include <string>
#include <vector>

namespace fb::Git {

/// Removes from the worktree's own Git folder each rebase state ("rebase-merge", "rebase-apply") and the
/// bisect state ("BISECT_*" and its refs) whose branch is not the worktree's own; gives the branches they
/// named, sorted, each once, as they are shown. A state whose branch file is a link or a special file is left
/// to the guard, which refuses git there and names it.
std::vector<std::string> clearForeignStates(const Worktree& worktree);

} // namespace fb::Git
