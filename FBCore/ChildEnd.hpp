#pragma once
// Ending what a child of this process started wherever it went: its tree, its group, what carries its mark
// and what is in its cgroup.

#include "ProcessTree.hpp"

#include <sys/types.h>

#include <string_view>

namespace fb::ChildEnd {

/// Ends what a child started wherever it went: the tree of `pid`, the group `pid` leads when `group`,
/// every process carrying `entry` and every one in the child's cgroup (ChildCgroup), each one asked again as
/// it appears during the grace. After `grace` seconds the cgroup is killed whole, and what is left elsewhere
/// is stopped (SIGSTOP), looked for again until a look finds nothing new (also among this process's own
/// children, where it adopts orphans), and then killed, so that nothing it starts meanwhile is missed. A
/// `pid` of 0: only what carries `entry`. `since`: an epoch taken before the child started, so that only
/// what started after it is read. A process found is signalled only while it is still the one found (its
/// start time), never a later owner of its id. Returns at once when nothing is found.
void terminateMarked(pid_t pid, bool group, std::string_view entry, double grace,
                     const ProcessTree::Epoch& since = {});

} // namespace fb::ChildEnd
