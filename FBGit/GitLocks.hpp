#pragma once
// The index lock a git left in a task's worktree when it was killed.

#include <cstdint>
#include <string>

namespace fb::Git {

/// Removes the index lock of the task's worktree at `folder` (in its own Git folder under the repository's
/// worktree records) when it is a regular file made no earlier than `since` (microseconds since 1970): the
/// start of a git of ours that worked there and is now dead, so the lock is its own. A lock older than that
/// git, one a live process holds open, and the lock of a checkout's own ".git" folder stay.
void clearStaleLock(const std::string& folder, std::int64_t since);

/// The same whatever its age: at start-up every git of the dead engine is gone, and a git that still
/// works there holds its lock open until it is done.
void clearAbandonedLock(const std::string& folder);

} // namespace fb::Git
