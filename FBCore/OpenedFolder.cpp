#include "FBCore/OpenedFolder.hpp"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fb {

namespace {

constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

/// How many folders deep `remove` holds descriptors open: a folder deeper is moved up into the one removed
/// and emptied from there.
constexpr int depthLimit = 64;
/// How many folders one removal moves up at most: past them, what lies deeper is left.
constexpr int moveLimit = 4096;

struct Removal {
    int top = -1;
    int moved = 0; ///< folders moved up
    int named = 0; ///< names tried for them: some may be taken
};

std::vector<std::string> namesIn(int fd) {
    std::vector<std::string> found;
    int copy = ::openat(fd, ".", folderFlags);
    if (copy < 0) return found;
    auto close = [](DIR* listing) { ::closedir(listing); };
    std::unique_ptr<DIR, decltype(close)> listing(::fdopendir(copy), close);
    if (!listing) {
        ::close(copy);
        return found;
    }
    while (dirent* entry = ::readdir(listing.get())) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") found.push_back(std::move(name));
    }
    return found;
}

/// The folder `name` in `parent`, opened to be emptied: its rights are made the owner's first where they were
/// taken away. Never a link, and never a name looked up again once it was opened.
int openToEmpty(int parent, const std::string& name) {
    int fd = ::openat(parent, name.c_str(), folderFlags);
    if (fd < 0 && errno == EACCES) {
        // Unreadable, it opens only as a path, whose mode is set through the kernel's link to that very
        // descriptor (fchmod refuses one opened as a path).
        int path = ::openat(parent, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (path < 0) return -1;
        std::string opened = "/proc/self/fd/" + std::to_string(path);
        if (::chmod(opened.c_str(), S_IRWXU) == 0) fd = ::openat(path, ".", folderFlags);
        ::close(path);
        return fd;
    }
    struct stat info {};
    if (fd >= 0 && ::fstat(fd, &info) == 0 && (info.st_mode & S_IRWXU) != S_IRWXU) ::fchmod(fd, S_IRWXU);
    return fd;
}

/// Why the entry stays, 0 when it is gone.
int removeBelow(int parent, const std::string& name, int depth, Removal& removal) {
    struct stat info {};
    if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : errno;
    if (!S_ISDIR(info.st_mode)) return ::unlinkat(parent, name.c_str(), 0) == 0 ? 0 : errno;
    if (depth == depthLimit) {
        // The entry itself is moved, under a name not taken yet; it stays while it is there.
        while (removal.moved < moveLimit) {
            std::string up = ".deeper-" + std::to_string(++removal.named);
            if (::renameat2(parent, name.c_str(), removal.top, up.c_str(), RENAME_NOREPLACE) == 0) {
                ++removal.moved;
                return 0;
            }
            if (errno != EEXIST) return errno;
        }
        return ENOTEMPTY;
    }
    int fd = openToEmpty(parent, name);
    if (fd < 0) return errno;
    if (depth == 0) removal.top = fd;
    // Folders moved up into the one removed are emptied in another round.
    int left = 0; ///< why an entry inside stays
    for (bool again = true; again;) {
        int before = removal.moved;
        left = 0;
        for (const std::string& entry : namesIn(fd))
            if (int error = removeBelow(fd, entry, depth + 1, removal); error && !left) left = error;
        again = depth == 0 && removal.moved != before;
    }
    ::close(fd);
    if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0) return 0;
    // A folder stays because of what stays in it.
    return errno == ENOTEMPTY && left ? left : errno;
}

} // namespace

std::optional<OpenedFolder> OpenedFolder::open(const std::string& path) {
    int fd = ::open(path.c_str(), folderFlags);
    if (fd < 0) return std::nullopt;
    return OpenedFolder(fd);
}

OpenedFolder::OpenedFolder(OpenedFolder&& other) noexcept : fd(std::exchange(other.fd, -1)) {}

OpenedFolder& OpenedFolder::operator=(OpenedFolder&& other) noexcept {
    if (this != &other) {
        if (fd >= 0) ::close(fd);
        fd = std::exchange(other.fd, -1);
    }
    return *this;
}

OpenedFolder::~OpenedFolder() {
    if (fd >= 0) ::close(fd);
}

std::optional<OpenedFolder> OpenedFolder::folder(const std::string& name) const {
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
        return std::nullopt;
    int inside = ::openat(fd, name.c_str(), folderFlags);
    if (inside < 0) return std::nullopt;
    return OpenedFolder(inside);
}

bool OpenedFolder::has(const std::string& name) const {
    struct stat info {};
    return ::fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

std::vector<std::string> OpenedFolder::names() const {
    return namesIn(fd);
}

std::optional<std::string> OpenedFolder::readSmall(const std::string& name, std::uint64_t limit) const {
    if (name.find('/') != std::string::npos) return std::nullopt;
    int file = ::openat(fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (file < 0) return std::nullopt;
    std::unique_ptr<int, void (*)(int*)> closing(&file, [](int* open) { ::close(*open); });
    struct stat info {};
    if (::fstat(file, &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::uint64_t>(info.st_size) > limit)
        return std::nullopt;
    std::string text;
    char buffer[4096];
    while (text.size() <= limit) {
        ssize_t got = ::read(file, buffer, sizeof buffer);
        if (got < 0) return std::nullopt;
        if (got == 0) return text;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return std::nullopt;
}

std::error_code OpenedFolder::remove(const std::string& name) const {
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
        return std::make_error_code(std::errc::invalid_argument);
    Removal removal;
    return std::error_code(removeBelow(fd, name, 0, removal), std::generic_category());
}

std::error_code OpenedFolder::removeAt(const std::filesystem::path& path) {
    std::filesystem::path whole = path.has_filename() ? path : path.parent_path();
    // The folders above are the caller's own places, whatever links lead there.
    std::filesystem::path above = whole.has_parent_path() ? whole.parent_path() : ".";
    int parent = ::open(above.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0)
        return errno == ENOENT ? std::error_code() : std::error_code(errno, std::generic_category());
    return OpenedFolder(parent).remove(whole.filename().string());
}

} // namespace fb
