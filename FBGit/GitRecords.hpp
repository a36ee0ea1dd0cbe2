#pragma once
// The Git folders of a repository's worktrees, whose files git reads whole and follows when they are
// links: a link to /dev/zero or a pipe there would hold git reading or waiting without end, so no git
// runs while one is there.

#include "FBCore/HostError.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace fb::Git {

/// Git refused before it ran: a file it would read is a link or a special file. Never taken for a "no".
class GitFolderRefused : public HostError {
public:
    using HostError::HostError;
};

/// Refuses a link, pipe, socket or device among the files git reads in `folder` (a worktree's own Git
/// folder: its pointers, HEAD and index, and the state of a commit, merge, rebase, bisect or cherry-pick
/// there), each looked at without following links; the rest of the folder (an editor's lock link, a
/// submodule's hooks) is not git's to read there. Throws GitFolderRefused naming the file and the way out.
void checkGitFolder(const std::filesystem::path& folder);

/// The same for the Git folder of every linked worktree of the repository whose top folder is `folder`
/// (git reads them all to learn which branches are checked out); nothing when it has no ".git" there.
void checkWorktreeFolders(const std::string& folder);

/// The Git folder the repository whose top folder is `folder` keeps its worktrees' folders in
/// ("<common>/worktrees"), found without git; none when it has no ".git" there.
std::optional<std::filesystem::path> worktreeRecords(const std::string& folder);

} // namespace fb::Git
