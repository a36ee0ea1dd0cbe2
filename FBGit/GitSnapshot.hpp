#pragma once
// What an agent changed in its worktree, and saving that state as a commit on the worktree's branch.

#include "FBGit/GitGuard.hpp"

#include <string>
#include <vector>

namespace fb::Git {

/// The sorted paths that differ from `since`, new untracked files included (ignored ones not).
std::vector<std::string> changed(const Worktree& worktree, const std::string& since, double timeout);

/// Stages everything into the worktree's own index and commits that tree on the old HEAD alone, unsigned,
/// without hooks and under the identity of the user's settings (else the fallback), whatever merge,
/// cherry-pick, revert or sequencer state the worktree's Git folder holds (nothing when the tree is HEAD's,
/// as when the only change is inside a submodule); gives the commit HEAD names afterwards. Files too large
/// for git to take in (`saveStaging`) stay out of it; their paths go into `leftOut` when given, but for
/// tracked files that grew too large, which keep their earlier content in the commit: those go into
/// `grown` when given. `submodules`: the index's `gitlinks` when they are already listed.
std::string snapshot(const Worktree& worktree, const std::string& message,
                     std::vector<std::string>* leftOut = nullptr, std::vector<std::string>* grown = nullptr,
                     const std::vector<std::string>* submodules = nullptr);

/// What tidying a task's worktree after a session did.
struct Tidied {
    std::vector<std::string> released;   ///< the branches of the states cleared (`clearForeignStates`)
    std::vector<std::string> undone;     ///< the submodules emptied (`undoLostCheckouts`)
    std::vector<std::string> submodules; ///< the index's gitlinks, where that look listed them
};

/// `clearForeignStates`, then, after work in a sandbox (the only place a checkout's Git folder goes with
/// its session), `undoLostCheckouts` even when the first failed: what each did is in `tidied` whatever
/// became of the other. Throws the first failure once both ran.
void tidy(const Worktree& worktree, Tidied& tidied, bool afterSandbox);

/// Commits the worktree as a merge of HEAD and `source` when the merge in progress there is the merge of
/// `source` (MERGE_HEAD names it), else as `snapshot` does; the merge state is gone afterwards. Gives HEAD.
std::string finishMerge(const Worktree& worktree, const std::string& source, const std::string& message);

/// The submodules whose folders hold what a snapshot cannot take: changes inside a checked-out submodule
/// (its own files, found by `changedInside` without reading them; a new commit there is taken), or anything
/// in the folder of one that is not checked out. Sorted paths.
std::vector<std::string> leftInSubmodules(const Worktree& worktree);

} // namespace fb::Git
