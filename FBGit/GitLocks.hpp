#pragma once
// The index lock a git left when it was killed.

#include <cstdint>
#include <string>

namespace fb::Git {

/// Removes the index lock of the repository or worktree at `folder` when it is a regular file made no
/// earlier than `since` (microseconds since 1970): the start of a git of ours that worked there and is
/// now dead, so the lock is its own. A lock older than that git belongs to someone else and stays.
void clearStaleLock(const std::string& folder, std::int64_t since);

/// Removes the index lock of the repository or worktree at `folder` when it is a regular file that no live
/// process has open: a git that made it and still works holds it open until it is done.
void clearAbandonedLock(const std::string& folder);

} // namespace fb::Git
