#pragma once
// A task's worktree as the engine made it, and the check that it still belongs there before git runs in it.

#include "FBGit/GitRunner.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace fb {

struct Worktree {
    std::string repo;   ///< the user's repository it was made from
    std::string path;   ///< its folder
    std::string branch; ///< the branch checked out in it
    bool operator==(const Worktree&) const = default;
};

namespace Git {

/// Checks that the worktree's `.git` pointer leads into the repository's worktree records, that the record's
/// `commondir` leads back to the repository and that its HEAD is still the branch; gives the guarded place to
/// run git there. Throws "This worktree no longer points at its repository and branch: " + path otherwise;
/// refuses a link or special file in its own Git folder and a pipe or other special file where git reads
/// ignore rules or attributes, naming the file, and a worktree whose own settings (config.worktree) hold
/// one that could run a program or move where git works and that git did not copy from the user's
/// checkout, naming it.
GitPlace enter(const Worktree& worktree);

/// The worktree's record among its repository's worktree records, where its `.git` pointer leads, checked
/// from the files alone to name this worktree back (its `gitdir` file is the worktree's `.git`): a pointer
/// rewritten to lead to another worktree's record is not taken. None otherwise.
std::optional<std::filesystem::path> verifiedRecord(const Worktree& worktree);

/// Where the text of the `.git` file in `folder` points, read as git reads it: "gitdir: " and the path up to
/// the line's end, a relative one taken from `folder`. None for any other text.
std::optional<std::filesystem::path> pointedFolder(std::string_view pointer,
                                                   const std::filesystem::path& folder);

/// The Git folder of the linked worktree at `folder`, as its `.git` file points to it: the canonical path of
/// a record among a repository's worktree records ("<Git folder>/worktrees/<name>") whose `commondir` leads
/// back to that Git folder. None for a `.git` folder, a link, or a pointer anywhere else.
std::optional<std::filesystem::path> worktreeRecord(const std::filesystem::path& folder);

} // namespace Git
} // namespace fb
