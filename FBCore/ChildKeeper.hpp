#pragma once
// What ends this process's children when this process ends, however it ends. Every child carries a mark
// in its environment (this process's own mark, "/", and the child's), which what it starts inherits,
// even in a session of its own. One shell in a session of its own outlives this process: when its input
// ends (this process has ended), it ends the process groups it was told of and every process of this
// user carrying this process's mark, each one as it appears during a grace of two seconds, then kills
// what is left, and removes the folders it made for them. Where children have cgroups of their own
// (ChildCgroup), it kills those whole at once and removes them; the kernel ends the namespaces of those in
// namespaces of their own (ChildStart). A process that clears its environment and leaves the groups, the
// cgroups and the namespaces escapes it.

#include <sys/types.h>

#include <string>

namespace fb::ChildKeeper {

/// The environment variable that holds a child's mark.
inline constexpr const char* variable = "FERN_BRIGHT_KEEPER_MARK";

/// A mark for a new child of this process. The first one starts the keeper.
std::string newMark();
/// Where a folder for this process's children begins its name (in /tmp): the keeper removes such folders
/// once it has ended the children. Starts the keeper.
std::string folderPrefix();
/// Whether a keeper watches this process.
bool watching();
/// The keeper ends the group `leader` leads, unless this process releases it first.
void keep(pid_t leader);
void release(pid_t leader);

} // namespace fb::ChildKeeper
