#pragma once
// The submodules of a task's worktree, and the repositories an agent made in it, whose settings, hooks,
// objects and attributes are the agent's: no git of the engine runs in one (it would run the filters, the
// file-system monitor or the promisor fetch they name), and what is inside one is found without reading its
// files.

#include "FBGit/GitGuard.hpp"
#include "FBGit/GitOptions.hpp"
#include "FBGit/GitRunner.hpp"
#include "FBGit/GitStaging.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace fb::Git {

/// The paths of the submodules (gitlinks) in the index, sorted, each once.
std::vector<std::string> gitlinks(const GitPlace& place, const Environment& extra = {});

/// Stages everything "add -A" stages but the files `staging` leaves out, its "add" within the staging's
/// time. Each submodule's folder is left out of "add", which would ask a git inside it whether it is dirty,
/// and staged by update-index, which only reads the commit its HEAD names. `submodules`: the index's
/// `gitlinks` when they are already listed.
void stageAll(const GitPlace& place, const Environment& extra, const Staging& staging,
              const std::vector<std::string>* submodules = nullptr);

/// The settings that have git take every submodule the worktree's ".gitmodules" names (in the worktree,
/// the index or HEAD, wherever git would read it) as ignored. A submodule's own "ignore = none" there would
/// otherwise win over git's own choice to ignore submodules where no option can say so: the "stash create"
/// git's merge runs asks a git inside each checked-out one whether it is dirty.
Options::NamedValues ignoringSubmodules(const GitPlace& place);

/// Whether the checked-out repository at `folder` holds new files (ignored ones not), or tracked files that
/// are gone or whose type, size or times differ from its index. Git runs in an empty repository of the
/// engine's own with the folder as its work tree and a copy of the folder's index and ignore rules, so none
/// of the folder's own settings, hooks or objects is read; it only lists files and the index, and no file
/// is read, so a file whose times alone changed counts as changed, and one changed within the same clock
/// tick as the index was written, keeping its size, does not. Ignore rules that only the folder's own
/// settings name (core.excludesFile there) or that its index holds without the file are not known, so such
/// a file counts as new. True when git cannot tell.
bool changedInside(const std::filesystem::path& folder);

/// Empties each submodule of the worktree whose checkout's Git folder lay below the worktree's own and is
/// gone, as a sandboxed session's is when it ends: a ".git" pointing at nothing keeps the user's git from
/// reading the worktree. The folder is left as a submodule not checked out, and nothing of what was in it is
/// read or kept. Gives the paths of the submodules emptied, sorted, as they are shown; stops at what cannot
/// be removed. The index's `gitlinks` it listed go into `submodules` when given.
std::vector<std::string> undoLostCheckouts(const Worktree& worktree,
                                           std::vector<std::string>* submodules = nullptr);

} // namespace fb::Git
