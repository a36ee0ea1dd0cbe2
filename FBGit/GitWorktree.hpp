#pragma once
// Making and removing the worktrees and branches of task attempts.

#include "FBGit/GitRunner.hpp"

#include <string>

namespace fb::Git {

/// Creates `path` (and its missing parents) as a worktree on the new `branch`, made at `base`.
void addWorktree(const std::string& repo, const std::string& path, const std::string& branch,
                 const std::string& base);
/// Whether the repository lists a worktree at `path` (links resolved); false when git cannot list them.
bool ownsWorktree(const std::string& repo, const std::string& path);
/// Removes a listed worktree; for an unlisted one (or a repository git cannot read), only prunes the
/// records of vanished worktrees, and never fails.
void removeWorktree(const std::string& repo, const std::string& path, bool force);
/// Removes a task's worktree for good: as removeWorktree with force, and when the repository does not list
/// it (or is gone), a folder left at `path` that is a linked worktree (its `.git` a file) is deleted too.
void discardWorktree(const std::string& repo, const std::string& path);
/// Removes what an attempt killed while it made this worktree left: the worktree at `path`, when the
/// repository lists it there on `branch`, and the branch. A branch without that worktree may be the user's
/// and stays. Gives whether the branch is gone now.
bool clearLeftover(const std::string& repo, const std::string& path, const std::string& branch);
/// Deletes a local branch, merged or not; a missing branch is no failure.
void deleteBranch(const std::string& repo, const std::string& branch);

} // namespace fb::Git
