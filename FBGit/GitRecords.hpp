#pragma once
// The Git folders of a repository's worktrees, whose files git reads whole and follows when they are
// links: a link to /dev/zero or a pipe there would hold git reading or waiting without end, so no git
// runs while one is there.

#include <filesystem>
#include <string>

namespace fb::Git {

/// Refuses a link, pipe, socket or device anywhere in `folder` (a worktree's own Git folder, walked
/// without following links): throws "A file Git reads in this repository is a link or a special file, so
/// Fern Bright runs no git in it: " + its path.
void checkGitFolder(const std::filesystem::path& folder);

/// The same for the Git folder of every linked worktree of the repository whose top folder is `folder`
/// (git reads them all to learn which branches are checked out); nothing when it has no ".git" there.
void checkWorktreeFolders(const std::string& folder);

} // namespace fb::Git
