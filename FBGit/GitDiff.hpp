#pragma once
// What the review shows: the change counts of a saved result and the per-file diff of a worktree.

#include "FBCore/Verification.hpp"
#include "FBCore/WireDiff.hpp"
#include "FBGit/GitRunner.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fb::Git {

/// Files changed and lines added and deleted between two commits.
ResultInfo stat(const GitPlace& repo, const std::string& base, const std::string& head);

/// The changed files between `base` and `head`, or without `head` between `base` and the live files of the
/// worktree (untracked ones included; its own index untouched): at most `fileLimit` files, each patch cut at
/// `patchLimit` bytes, at most `totalLimit` bytes of patch read in all.
std::vector<FileDiff> diff(const GitPlace& place, const std::string& base,
                           const std::optional<std::string>& head, std::size_t fileLimit,
                           std::size_t patchLimit, std::size_t totalLimit);

/// A combined unified diff cut into one piece per file, without the file's header lines.
std::vector<std::string> split(std::string_view patch);

} // namespace fb::Git
