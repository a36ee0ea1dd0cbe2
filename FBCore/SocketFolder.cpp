/*
 * Works out where the user's sockets go, from the environment first and the account entry last,
 * without touching the disk for the folder itself. Creating the folder and judging its type, owner
 * and mode is a separate step, as is measuring a socket's path.
 */
#include "FBCore/SocketFolder.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace fb::SocketFolder {

namespace fs = std::filesystem;

namespace {

/// The variable's value when it is an absolute path.
std::optional<fs::path> absoluteVariable(const char* name) {
    const char* value = std::getenv(name);
    if (!value || *value != '/') return std::nullopt;
    return fs::path(value);
}

/// $XDG_STATE_HOME, else ~/.local/state, with the home from $HOME or else the user's account.
std::optional<fs::path> stateHome() {
    if (auto state = absoluteVariable("XDG_STATE_HOME")) return *state;
    if (auto home = absoluteVariable("HOME")) return *home / ".local" / "state";
    passwd entry{};
    passwd* found = nullptr;
    std::array<char, 16384> buffer{};
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
        !found->pw_dir || *found->pw_dir != '/')
        return std::nullopt;
    // Copied into a path before the buffer that holds the text of pw_dir goes away.
    return fs::path(found->pw_dir) / ".local" / "state";
}

} // namespace

std::optional<fs::path> user() {
    if (auto runtime = absoluteVariable("XDG_RUNTIME_DIR")) return *runtime / "fernbright";
    if (auto state = stateHome()) return *state / "fernbright";
    return std::nullopt;
}

bool makePrivate(const fs::path& folder) {
    // Only the last level is made, so a missing parent throws. An existing path goes on to the
    // checks: a folder with mode 0755 gives false and stays unchanged.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        throw std::system_error(errno, std::system_category());
    struct stat info {};
    return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
           (info.st_mode & 0777) == 0700;
}

bool fitsAddress(const fs::path& socket) {
    // The strict comparison leaves room for the ending zero: with Linux's 108 bytes, a path of 107
    // fits and one of 108 does not.
    return socket.native().size() < sizeof(sockaddr_un::sun_path);
}

} // namespace fb::SocketFolder
