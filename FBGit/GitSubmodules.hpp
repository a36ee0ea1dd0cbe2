#pragma once
// The submodules of a task's worktree, and the repositories an agent made in it, whose settings and
// attributes are the agent's: no git of the engine asks a git inside one whether it is dirty (that git
// would run the submodule's own filters), and what is inside one is found without reading its files.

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
/// and staged by update-index, which only reads the commit its HEAD names.
void stageAll(const GitPlace& place, const Environment& extra, const Staging& staging);

/// Whether the checked-out repository at `folder` holds new files (ignored ones not), or tracked files that
/// are gone or whose type, size or times differ from its index. Git there only lists files and its index;
/// no file is read, so a file whose times alone changed counts as changed, and one changed within the same
/// clock tick as the index was written, keeping its size, does not. True when git cannot tell.
bool changedInside(const std::filesystem::path& folder);

} // namespace fb::Git
