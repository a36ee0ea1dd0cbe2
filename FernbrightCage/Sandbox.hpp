#pragma once
// What the sandbox of one confined agent holds, and the bubblewrap command that makes it.

#include "FernbrightCage/LaunchArguments.hpp"

#include <string>
#include <vector>

namespace fb {

/// The existing folders the agent may write below: each writable folder, the folder of each writable
/// file (a ref and its .lock are renamed into place, which a single-file rule cannot allow), with
/// symbolic links resolved.
std::vector<std::string> writableFolders(const LaunchArguments& arguments);

/// The gates this sandbox reaches: each port of the profile whose gate has a Unix socket of ours.
std::vector<std::pair<int, std::string>> gateSockets(const LaunchArguments& arguments);

/// bubblewrap's command line: new user, pid, net and ipc namespaces; "/" read-only; a private /tmp,
/// /dev and /proc; the user's runtime folder and the data directories hidden; the writable folders
/// and the gate sockets bound; the worktree's Git pointers read-only. It runs `self` as the inner stage.
std::vector<std::string> bubblewrapCommand(const LaunchArguments& arguments, const std::string& self);

} // namespace fb
