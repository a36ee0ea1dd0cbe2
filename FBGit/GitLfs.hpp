#pragma once
// The Git LFS pointers a checkout that fetched nothing left in a task's worktree.

#include "FBGit/GitGuard.hpp"

#include <string>
#include <vector>

namespace fb::Git {

/// The files of the worktree's last commit that git-lfs keeps (attribute filter=lfs) and that hold its
/// pointer in the worktree rather than the object it names: objects the repository does not hold, left as
/// pointers. In git's order, each as file names are shown.
std::vector<std::string> lfsPointers(const Worktree& worktree);

} // namespace fb::Git
