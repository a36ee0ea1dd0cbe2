#pragma once
// The index lock a git left in a task's worktree when it was killed.

#include <cstdint>
#include <string>

namespace fb::Git {

/// Removes the index lock of the task's worktree at `folder` (in its own Git folder, `Git::worktreeRecord`)
/// when it is a regular file made no earlier than `since` (microseconds since 1970): the start of a git of
/// ours that worked there and is now dead, so the lock is its own. A lock older than that git, one a live
/// process holds open, one of a worktree where a git still works (a commit waiting on its editor keeps its
/// lock closed), and the lock of a checkout's own ".git" folder stay.
void clearStaleLock(const std::string& folder, std::int64_t since);

/// The same whatever its age: at start-up every git of the dead engine is gone.
void clearAbandonedLock(const std::string& folder);

} // namespace fb::Git
