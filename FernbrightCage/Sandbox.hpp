#pragma once
// What the sandbox of one confined agent holds, and the bubblewrap command that makes it.

#include "FernbrightCage/LaunchArguments.hpp"

#include <string>
#include <vector>

namespace fb {

/// The existing folders the agent may write below, with symbolic links resolved; never the root, and
/// never /tmp, which inside is the session's own.
std::vector<std::string> writableFolders(const LaunchArguments& arguments);

/// The existing single files the agent may change in place. A file is never widened to its folder: it
/// cannot be replaced, removed or given a neighbour (a ".lock" companion is granted only as a file that
/// is already there).
std::vector<std::string> writableFiles(const LaunchArguments& arguments);

/// The gates this sandbox reaches: each port of the profile whose gate has a Unix socket of ours in the
/// gates' folder; none without that folder.
std::vector<std::pair<int, std::string>> gateSockets(const LaunchArguments& arguments);

/// bubblewrap's command line: new user, pid, net and ipc namespaces; "/" read-only; a private /tmp
/// (TMPDIR, TMUX_TMPDIR), /dev (read-only but its /dev/shm) and /proc, every folder in memory sized
/// (`MemoryBounds`); the user's runtime folder, the gates' folder and every data
/// directory hidden, with the agent's own folders and the files it must read shown again; the writable
/// folders and files and the gate sockets bound; the pinned files of each writable folder read-only; the
/// worktree's Git folder and the repository's objects in memory, with copies of what git reads there
/// (descriptors this process leaves open for bubblewrap to read); the agent's own cache folder in place of
/// the user's. It runs `self` as the inner stage.
std::vector<std::string> bubblewrapCommand(const LaunchArguments& arguments, const std::string& self);

} // namespace fb
