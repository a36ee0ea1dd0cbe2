#pragma once
// A cgroup for each child that carries a mark, where this process's user may make them: below this
// process's own cgroup in the cgroup v2 hierarchy, when its user may write there (a systemd user service's
// cgroup, which the user's manager holds). What the child starts stays in it, wherever it goes and however
// fast it forks, so its end is one write that kills them all (cgroup.kill). Elsewhere there is none, and the
// marks alone find what a child started.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace fb::ChildCgroup {

/// The cgroup the children's cgroups are made in, found once; none where they cannot be made.
const std::optional<std::filesystem::path>& home();

/// Where the cgroup of the child carrying `entry` ("NAME=<keeper's mark>/<child's>") is: its name is
/// "fernbright-<keeper's mark>-<child's>".
std::optional<std::filesystem::path> of(std::string_view entry);

/// Makes the child's cgroup and opens its cgroup.procs for writing, for the child to join it before it
/// runs anything; -1 where there is none.
int make(std::string_view entry);

/// Whether the child has a cgroup now.
bool exists(std::string_view entry);

/// The processes in the child's cgroup now, also in the cgroups made below it.
std::vector<pid_t> members(std::string_view entry);

/// The processes in every child's cgroup, and below them: those are found through their cgroups.
std::vector<pid_t> everyChildsMembers();

/// Freezes the child's cgroup with all below it, so that none of them forks more, or thaws it; false where
/// it has none.
bool freeze(std::string_view entry, bool frozen);

/// Kills every process in the child's cgroup and below it, also one it forks meanwhile; false where it has
/// none.
bool kill(std::string_view entry);

/// Removes the child's cgroup, and the cgroups made below it first, unless a process still runs in one (the
/// keeper removes such ones at the end).
void remove(std::string_view entry);

} // namespace fb::ChildCgroup
