#include "IPCSocket.hpp"

#include "FBCore/HostError.hpp"

#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>

namespace fb {

namespace fs = std::filesystem;

namespace {

/// The variable's value when it is an absolute path.
std::optional<fs::path> absoluteVariable(const char* name) {
    const char* value = std::getenv(name);
    if (!value || *value != '/') return std::nullopt;
    return fs::path(value);
}

/// The user's state folder: $XDG_STATE_HOME, else ~/.local/state.
fs::path stateHome() {
    if (auto state = absoluteVariable("XDG_STATE_HOME")) return *state;
    if (auto home = absoluteVariable("HOME")) return *home / ".local" / "state";
    const passwd* user = ::getpwuid(::geteuid());
    if (!user || !user->pw_dir || *user->pw_dir != '/')
        throw HostError("Could not create the folder of the background service's socket.");
    return fs::path(user->pw_dir) / ".local" / "state";
}

} // namespace

fs::path socketFolder() {
    if (auto runtime = absoluteVariable("XDG_RUNTIME_DIR")) return *runtime / "fernbright";
    // Inside the user's own folders, which no other user can fill first (unlike a shared /tmp).
    return stateHome() / "fernbright";
}

void preparePrivateFolder(const fs::path& folder) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        throw HostError("Could not create the folder of the background service's socket.");
    // lstat, so a link planted in place of the folder is refused rather than followed.
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
        (info.st_mode & 0777) != 0700)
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
    if (path.native().size() >= sizeof(sockaddr_un::sun_path))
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

std::optional<uid_t> peerUser(int socket) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return std::nullopt;
    return credentials.uid;
}

} // namespace fb
