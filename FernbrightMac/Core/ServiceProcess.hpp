#pragma once
// Ending the background service's process however it was started: the process the service's socket names
// as its peer, stopped as its user would stop it.

#include <sys/types.h>

#include <chrono>

namespace fb {

/// Asks process `pid` to stop (SIGTERM) and waits until it has ended, for at most `patience`; a process
/// already gone is done. Only a FernbrightHost of this user is asked: anything else is refused. Throws a
/// HostError sentence that says why it could not stop it.
void endServiceProcess(pid_t pid, std::chrono::milliseconds patience);

} // namespace fb
