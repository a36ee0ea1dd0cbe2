#pragma once
// What the review shows: the change counts of a saved result and the per-file diff of a worktree.

#include "FBCore/Verification.hpp"
#include "FBCore/WireDiff.hpp"
#include "FBGit/GitLiveIndex.hpp"
#include "FBGit/GitRunner.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fb::Git {

/// What a comparison may spend on git's comparing of what files hold. Git's diff of some files (millions of
/// lines drawn from a few, as generated data has) takes minutes; such a file is left not counted and not
/// shown, and the other files are counted and shown all the same. Git's own processor time is what is
/// bounded, not the wall clock's, so that the machine's load does not move the outcome; the wall clock
/// bounds the whole call above it. One git compares the whole change on half of the processor time; the
/// files are compared in groups, the smallest first, each group on processor time in proportion to its
/// files' sizes, doubled each round for those that did not finish, and a group that does not finish is
/// split. The groups count lines beside that git on the other half once it has had half a second alone, and
/// stop once it has counted every file, so a file git cannot compare in time costs the clock one half, not
/// both in turn; they read patches after it, on all it left, at least half. So a file that git compares in
/// its own time is counted and shown whatever the files beside it.
struct DiffBudget {
    /// The bytes a group of files holds at most; a file larger than this is compared by a git of its own.
    std::uint64_t alone = std::uint64_t(1) << 20;
    /// Seconds of processor time for the gits of the change's counts together, and again for its patches;
    /// the listing's rename detection may use as much. Counting runs its two halves at once, so on the
    /// clock it takes about half of this on a machine with a processor to spare.
    double processor = 12;
    /// Seconds of the wall clock the whole call takes at most, listing the change included.
    double wall = 60;
};

/// Files changed and lines added and deleted between two commits. A file whose lines git did not count
/// (one it could not compare within the budget, or a changed one over the big-file size, which git does not
/// read) adds no lines and is counted in `ResultInfo::uncounted`; its path goes into `uncounted` when given.
ResultInfo stat(const GitPlace& repo, const std::string& base, const std::string& head,
                std::vector<std::string>* uncounted = nullptr, const DiffBudget& budget = {});

/// The changed files between `base` and `head`, or without `head` between `base` and the live files of the
/// worktree (untracked ones included; its own index untouched): at most `fileLimit` files, each patch cut at
/// `patchLimit` bytes or at its equal share of `totalLimit`, whichever is less.
std::vector<FileDiff> diff(const GitPlace& place, const std::string& base,
                           const std::optional<std::string>& head, std::size_t fileLimit,
                           std::size_t patchLimit, std::size_t totalLimit, const DiffBudget& budget = {});

/// The same between `base` and the live files staged in `live`.
std::vector<FileDiff> diff(const LiveIndex& live, const std::string& base, std::size_t fileLimit,
                           std::size_t patchLimit, std::size_t totalLimit, const DiffBudget& budget = {});

/// One file's part of a unified diff: its "diff --git" line, and what follows without the file's header
/// lines.
struct PatchPart {
    std::string header;
    std::string text;
    bool operator==(const PatchPart&) const = default;
};

/// A combined unified diff cut into one part per file; what comes before the first file is dropped.
std::vector<PatchPart> split(std::string_view patch);

/// The "diff --git" line git writes for a file at `oldPath` (the same as `path` unless renamed or copied),
/// with the usual prefixes, quoted as git quotes a path that needs it.
std::string patchHeader(const std::string& oldPath, const std::string& path);

} // namespace fb::Git
