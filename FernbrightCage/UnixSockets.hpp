#pragma once
// The agent reaches no Unix socket outside the sandbox: it may not make one (a socket pair stays
// possible), so a socket file it can see is of no use to it. Nor does it make a named pipe or socket file,
// on which a git of the engine's would wait.

namespace fb {

/// Loads a seccomp filter on this process and every child it starts afterwards: socket() for the Unix
/// family fails with EACCES, mknod() of a pipe or socket file with EPERM, and io_uring, which could make one
/// past the filter, is not there (ENOSYS).
/// Throws std::system_error when the filter cannot be loaded.
void forbidUnixSocketsAndPipes();

} // namespace fb
