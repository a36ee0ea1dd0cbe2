#pragma once
// Making and removing the worktrees and branches of task attempts.

#include "FBGit/GitRunner.hpp"

#include <string>
#include <vector>

namespace fb::Git {

/// Whose work a commit holds, for checking it out.
enum class Origin {
    /// The user's own: checked out as the user's git checks it out, with the user's hooks, git-lfs's
    /// downloads and the transports the user's settings allow (a partial clone fetches what it lacks).
    user,
    /// An agent's (a task's result, or a merge the engine made of results): checked out as git in a task's
    /// worktree runs (`Options::guard`), with no hook and no transport and with git-lfs fetching nothing,
    /// so that nothing in the checkout (a hook manager's script, an `.lfsconfig`) chooses a program or a
    /// host; an LFS object the repository does not hold stays its pointer.
    agent
};

/// The branches the engine made: every one under its prefix, and those it recorded (made under an earlier
/// prefix).
struct EngineBranches {
    std::string prefix;
    std::vector<std::string> names;
};

/// The user's when one of the repository's branches other than the engine's, a tag, a remote-tracking branch
/// or the checkout's detached HEAD holds `commit` (the cage keeps all of them out of an agent's reach), else
/// an agent's: held only by the engine's branches, or by nothing.
Origin originOf(const std::string& repo, const std::string& commit, const EngineBranches& engine);

/// Creates `path` (and its missing parents) as a worktree on the new `branch`, made at `base` and checked
/// out as its `origin` says, a whole checkout whatever sparse patterns the user's checkout has (those stay
/// as they are), with a settings file of its own (config.worktree) in its Git folder, empty unless git
/// copied the user's. When git fails after making them (a refusing post-checkout hook), the worktree and
/// the new branch are taken away.
void addWorktree(const std::string& repo, const std::string& path, const std::string& branch,
                 const std::string& base, Origin origin = Origin::user);
/// Whether the repository lists a worktree at `path` (links resolved); false when git cannot list them. A
/// refusal to run git there (GitFolderRefused) is thrown, as by every operation here.
bool ownsWorktree(const std::string& repo, const std::string& path);
/// Removes a listed worktree; for an unlisted one (or a repository git cannot read), only prunes the
/// records of vanished worktrees, and fails only when git is refused.
void removeWorktree(const std::string& repo, const std::string& path, bool force);
/// Removes a task's worktree for good: its Git folder first when that holds a file git must not read
/// (removed without git, links not followed), then as removeWorktree with force, and when the repository
/// does not list it (or is gone), a folder left at `path` that is a linked worktree (its `.git` a file).
void discardWorktree(const std::string& repo, const std::string& path);
/// A merge commit a start makes on its new branch: the commit it merges and its message.
struct StartMerge {
    std::string commit;
    std::string message;
};

/// Removes what a start of this attempt that was killed while it made its worktree left, so that this
/// start can make them again, when the branch holds nothing but that start's own work (it points at
/// `start` or a commit before it, or at some of `merges`, in order, made on top of that): the worktree at
/// `path`, when the repository lists it there on `branch`, and the branch; or the branch alone when no
/// worktree has it checked out. Any other branch of that name may hold the user's work and stays. Gives
/// whether the branch is gone now.
bool clearLeftover(const std::string& repo, const std::string& path, const std::string& branch,
                   const std::string& start, const std::vector<StartMerge>& merges);
/// Deletes a local branch, merged or not; a missing branch is no failure.
void deleteBranch(const std::string& repo, const std::string& branch);

} // namespace fb::Git
