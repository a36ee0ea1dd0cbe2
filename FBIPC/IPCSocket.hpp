#pragma once
// Where the background service listens: "<name>.sock" in a folder only this user can enter,
// $XDG_RUNTIME_DIR/fernbright, or without a runtime folder "fernbright" in the user's state folder
// ($XDG_STATE_HOME, else ~/.local/state). A lock file beside the socket lets one service own it at a time.

#include "IPCService.hpp"

#include "FBCore/FileLock.hpp"

#include <sys/types.h>

#include <filesystem>
#include <optional>

namespace fb {

/// The folder of the service sockets; computed only, not created. Throws HostError when neither a
/// runtime folder nor the user's home folder is known.
std::filesystem::path socketFolder();

/// Creates the folder with mode 0700 unless it exists, and refuses one that is a link, is not owned by
/// this user or is open to others. Throws HostError.
void preparePrivateFolder(const std::filesystem::path& folder);

/// The socket of the service, in its prepared folder. Throws HostError for a variant that could change
/// the path (anything outside A-Z, a-z, 0-9, ".", "_" and "-"), for a folder that is not private, and
/// for a path too long for a socket address.
std::filesystem::path socketPath(const LocalService& service);

/// Whether a service of this user listens on the service's socket now. Never waits: a connect that does
/// not complete at once counts as listening. False when the socket cannot be named.
bool serviceListening(const LocalService& service);

/// The process that serves the service's socket now, of whatever user; none when nothing listens. Throws
/// HostError when something listens but its process cannot be told. Never waits.
std::optional<pid_t> servingProcess(const LocalService& service);

/// The exclusive lock that makes one listener the owner of a socket path.
class SocketLock : public FileLock {
public:
    /// Takes the lock on "<socket>.lock" without waiting; throws HostError when another holds it.
    explicit SocketLock(const std::filesystem::path& socket);
};

/// The user id of the process at the other end of a connected Unix socket.
std::optional<uid_t> peerUser(int socket);

/// Whether the process at the other end has closed the connection; what it sent may still wait unread.
bool peerClosed(int socket);

} // namespace fb
