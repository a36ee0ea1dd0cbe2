#pragma once
// Merging other results into a task's worktree, abandoning a merge, listing conflicts, resetting a worktree.

#include "FBGit/GitGuard.hpp"

#include <string>
#include <variant>
#include <vector>

namespace fb {

struct MergeOutcome {
    /// The merge succeeded or had nothing to do: HEAD afterwards.
    struct merged {
        std::string head;
        bool operator==(const merged&) const = default;
    };
    /// The merge stopped: the files with unresolved conflicts, never empty; the merge stays in progress.
    struct conflict {
        std::vector<std::string> files;
        bool operator==(const conflict&) const = default;
    };
    using Cases = std::variant<merged, conflict>;
    Cases value;
    bool operator==(const MergeOutcome&) const = default;
};

namespace Git {

/// Merges `commit` into the worktree's branch with a merge commit carrying `message`; a merge git stops
/// before its commit with every file merged is finished. A failure leaves no merge in progress.
MergeOutcome merge(const Worktree& worktree, const std::string& commit, const std::string& message);
/// Abandons a merge in progress; harmless without one, never fails.
void abortMerge(const Worktree& worktree);
/// The files that still have unresolved conflicts; empty when git cannot run. A refusal to run git in the
/// worktree and a git that fails are thrown: neither means that nothing is left to resolve.
std::vector<std::string> unresolved(const Worktree& worktree);
/// Brings back the worktree's last commit when a merge was left half-done (MERGE_HEAD, conflicted or
/// changed files), as an engine killed in the middle of one leaves it; a clean worktree is left alone.
void undoUnfinishedMerge(const Worktree& worktree);
/// Resets the branch, index and files to `commit` and deletes untracked files (ignored ones stay).
void rewind(const Worktree& worktree, const std::string& commit);

} // namespace Git
} // namespace fb
