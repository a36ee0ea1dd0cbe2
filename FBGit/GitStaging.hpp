#pragma once
// Which of a worktree's new and changed files a staging gives git to read, decided before git reads any:
// git reads a file whole to take it in (the holes of a sparse file as zeros), and while it reads, the one
// Git queue waits. What is left out stays in the worktree.

#include "FBGit/GitRunner.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fb::Git {

/// The most bytes of files one staging takes in: no git of the engine holds more whole (a merge reads
/// each side of a file whole), and at git's slowest rate here (about 25 MB/s for data that does not
/// compress) reading it takes a third of git's time-out.
inline constexpr std::uint64_t stagingBound = memoryBound;
/// The most files a staging can leave out: git matches every path it looks at against each one.
inline constexpr std::size_t leftOutLimit = 1000;

/// A regular file git would read to stage it: its path (git's bytes) and its apparent size, which is what
/// git reads whatever blocks the file holds.
struct StagedFile {
    std::string path;
    std::uint64_t size = 0;
    bool tracked = false; ///< in the index already: what it held before stays there when it is left out
    bool operator==(const StagedFile&) const = default;
};

/// What one staging of a worktree leaves out, and how long its git may take.
struct Staging {
    std::vector<std::string> leftOut; ///< paths as git's bytes, sorted
    std::vector<std::string> grown{}; ///< those of them that are tracked: their earlier content stays
    double timeout = defaultTimeout;
};

/// Of `files`, those left out when they are taken the smallest first while all taken add up to at most
/// `bound` bytes; sorted. More than `leftOutLimit` throws "Too many files are too large for Git to take
/// in: <count>. Remove them, or list them in .gitignore."
std::vector<std::string> leftOut(std::vector<StagedFile> files, std::uint64_t bound = stagingBound);

/// The regular files git reads to stage everything in the worktree at `place` into the index `extra`
/// names (the worktree's own without one): new files (ignored ones not) and tracked files whose size or
/// times differ from the index. Found from git's lists and the files' own sizes; no file is read.
std::vector<StagedFile> toRead(const GitPlace& place, const Environment& extra = {});

/// The save's staging: into the worktree's own index, within `stagingBound`.
Staging saveStaging(const GitPlace& place);

/// A live diff's staging into the index `extra` names: it leaves out, of what git reads into that index,
/// what the save would of its own, and its git gets
/// the time the files it reads need at git's slowest rate and no more, so that a file an agent makes large
/// after this look holds the Git queue no longer than that.
Staging liveStaging(const GitPlace& place, const Environment& extra);

} // namespace fb::Git
