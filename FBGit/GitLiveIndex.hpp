#pragma once
// A worktree's live files staged into an index file of the engine's own, so that comparing them with a
// commit needs neither the worktree's own index nor the Git queue.

#include "FBGit/GitGuard.hpp"
#include "FBGit/GitRunner.hpp"

#include <optional>
#include <string>

namespace fb::Git {

/// The live files of a worktree (untracked ones included) staged into an index file of the engine's own, the
/// worktree's own index untouched, so that comparing them changes nothing and needs no order with other git
/// work; the file is removed with it. What `liveStaging` leaves out keeps what `HEAD` holds.
class LiveIndex {
public:
    /// Stages the worktree at `place`. The index starts as `HEAD` with the times of the files the
    /// worktree's own index holds as `HEAD` does, so that git reads only the files that changed; no flag of
    /// that index (skip-worktree, assume-unchanged) hides a file from this one.
    explicit LiveIndex(GitPlace place);
    /// The same for a task's worktree, entered (`enter`); its own index is the one its record holds.
    explicit LiveIndex(const Worktree& worktree);
    ~LiveIndex();
    LiveIndex(LiveIndex&& other) noexcept;
    LiveIndex(const LiveIndex&) = delete;
    LiveIndex& operator=(const LiveIndex&) = delete;
    LiveIndex& operator=(LiveIndex&&) = delete;

    const GitPlace& place() const { return place_; }
    /// What makes a git read this index.
    Environment environment() const;

private:
    LiveIndex(GitPlace place, std::optional<std::string> ownIndex);
    void remove() const;

    GitPlace place_;
    std::string path_;
};

} // namespace fb::Git
