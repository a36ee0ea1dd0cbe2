#include "IPCSocket.hpp"

#include "FBCore/HostError.hpp"
#include "FBCore/SocketFolder.hpp"
#include "FBCore/Spawn.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

namespace fb {

namespace fs = std::filesystem;

fs::path socketFolder() {
    if (auto folder = SocketFolder::user()) return *folder;
    throw HostError("Could not create the folder of the background service's socket.");
}

void preparePrivateFolder(const fs::path& folder) {
    bool isPrivate = false;
    try {
        isPrivate = SocketFolder::makePrivate(folder);
    } catch (const std::system_error&) {
        throw HostError("Could not create the folder of the background service's socket.");
    }
    if (!isPrivate)
        throw HostError("The folder of the background service's socket is not private to this user.");
}

fs::path socketPath(const LocalService& service) {
    // The fixed parts of the name use only these characters, so this checks the variant.
    bool plain = std::all_of(service.name.begin(), service.name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
               c == '_' || c == '-';
    });
    if (!plain) throw HostError("A variant may contain only letters, digits, dots, hyphens and underscores.");
    fs::path folder = socketFolder();
    fs::path path = folder / (service.name + ".sock");
    if (!SocketFolder::fitsAddress(path))
        throw HostError("The path of the background service's socket is too long.");
    // Missing parents (a fresh ~/.local/state) are made; the folder itself must be private.
    std::error_code ignored;
    fs::create_directories(folder.parent_path(), ignored);
    preparePrivateFolder(folder);
    return path;
}

SocketLock::SocketLock(const fs::path& socket)
    : FileLock(fs::path(socket) += ".lock", "Could not open the background service's lock file.",
               "Another Fern Bright Host is already running for this variant.") {}

namespace {

/// The process at the other end of a connected local socket, as the kernel recorded it at the connect.
std::optional<ucred> peerCredentials(int socket) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return std::nullopt;
    return credentials;
}

/// Who answers a connect to the service's socket now, without waiting.
struct Probe {
    bool listening = false;
    /// The peer, when the connect completed at once.
    std::optional<ucred> peer;
};

Probe probeService(const LocalService& service) {
    fs::path socket;
    try {
        socket = socketPath(service);
    } catch (const HostError&) {
        return {};
    }
    FileDescriptor probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!probe) return {};
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    if (::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        auto peer = peerCredentials(probe.get());
        if (!peer) return {};
        return {true, peer};
    }
    // A full backlog: someone listens, and the client's own connect will wait its turn.
    return {errno == EAGAIN || errno == EINPROGRESS, {}};
}

} // namespace

bool serviceListening(const LocalService& service) {
    const auto probe = probeService(service);
    if (!probe.listening) return false;
    return !probe.peer || probe.peer->uid == ::getuid();
}

std::optional<pid_t> servingProcess(const LocalService& service) {
    const auto probe = probeService(service);
    if (!probe.listening) return std::nullopt;
    if (!probe.peer || probe.peer->pid <= 0)
        throw HostError("Fern Bright could not tell which process serves the background service.");
    return probe.peer->pid;
}

std::optional<uid_t> peerUser(int socket) {
    auto peer = peerCredentials(socket);
    if (!peer) return std::nullopt;
    return peer->uid;
}

bool peerClosed(int socket) {
    // A closed peer hangs up both directions; one that only ended its writing does not.
    pollfd probe{socket, 0, 0};
    return ::poll(&probe, 1, 0) == 1 && (probe.revents & POLLHUP) != 0;
}

} // namespace fb
