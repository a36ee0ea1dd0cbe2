/*
 * Reads and writes files through raw descriptors, checking a file's type and size on the
 * descriptor that is then read, so a path swapped in between changes nothing. Both ways of opening
 * go through opened, which turns an errno into a FileRefusal; reading builds on that and on
 * readAt. Writing goes through fill and closed, which hand back the first errno, and ends in a new
 * file or a rename over the old one.
 */
#include "SafeFile.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

namespace fb {

namespace fs = std::filesystem;

namespace {

std::string reason(int error) {
    return std::generic_category().message(error);
}

// Builds the exception without throwing it, so callers throw the result. The detail is the cap for
// tooLarge and the error text for failed; the other reasons ignore it.
FileRefused refused(FileRefusal why, const fs::path& path, const std::string& detail = {}) {
    const std::string& name = path.string();
    switch (why) {
    case FileRefusal::missing:
        return FileRefused(why, name + " does not exist.");
    case FileRefusal::link:
        return FileRefused(why, name + " is a symbolic link, which is not followed.");
    case FileRefusal::notRegular:
        return FileRefused(why, name + " is not a regular file.");
    case FileRefusal::tooLarge:
        return FileRefused(why, name + " is larger than " + detail + " bytes.");
    case FileRefusal::failed:
        break;
    }
    return FileRefused(why, name + " could not be read: " + detail + ".");
}

HostError cannotWrite(const fs::path& path, int error) {
    return HostError(path.string() + " could not be written: " + reason(error) + ".");
}

/// Writes every byte, then the mode (whatever the umask made of it), then flushes to disk; 0 or the errno.
int fill(int fd, std::string_view bytes, unsigned mode) {
    // The mode is set on the open descriptor after the writing, so a file meant to be 0400 still
    // gets its bytes.
    if (int error = writeAll(fd, bytes)) return error;
    if (::fchmod(fd, static_cast<mode_t>(mode)) != 0 || ::fsync(fd) != 0) return errno;
    return 0;
}

/// Closes the descriptor and keeps the first failure.
int closed(int fd, int error) {
    if (::close(fd) != 0 && error == 0) return errno;
    return error;
}

} // namespace

int writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        // No progress without an errno becomes EIO, since trying again could loop forever.
        if (written <= 0) return written < 0 ? errno : EIO;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

SafeFile SafeFile::open(const fs::path& path) {
    return opened(path, O_RDONLY);
}

SafeFile SafeFile::openToAppend(const fs::path& path) {
    return opened(path, O_WRONLY | O_APPEND);
}

SafeFile SafeFile::opened(const fs::path& path, int access) {
    // O_NONBLOCK lets a FIFO without a writer open for reading at once, to be turned down by the
    // type check below; O_NOCTTY keeps a terminal at the path from becoming the controlling one.
    int fd = ::open(path.c_str(), access | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        int error = errno;
        if (error == ENOENT || error == ENOTDIR) throw refused(FileRefusal::missing, path);
        if (error == ELOOP) throw refused(FileRefusal::link, path);
        // A socket cannot be opened at all.
        if (error == ENXIO) throw refused(FileRefusal::notRegular, path);
        throw refused(FileRefusal::failed, path, reason(error));
    }
    // The descriptor gets its owner before the checks, so a throw from either of them closes it.
    SafeFile file(fd, path);
    struct stat info {};
    if (::fstat(fd, &info) != 0) throw refused(FileRefusal::failed, path, reason(errno));
    if (!S_ISREG(info.st_mode)) throw refused(FileRefusal::notRegular, path);
    return file;
}

std::optional<SafeFile> SafeFile::tryOpen(const fs::path& path) {
    try {
        return open(path);
    } catch (const FileRefused&) {
        return std::nullopt;
    }
}

std::string SafeFile::read(const fs::path& path, std::uint64_t cap) {
    return open(path).readAll(cap);
}

std::optional<std::string> SafeFile::tryRead(const fs::path& path, std::uint64_t cap) {
    try {
        return read(path, cap);
    } catch (const FileRefused&) {
        return std::nullopt;
    }
}

void SafeFile::create(const fs::path& path, std::string_view bytes, unsigned mode) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                    static_cast<mode_t>(mode));
    // With O_EXCL an existing path fails here, before the unlink below can touch it.
    if (fd < 0) throw cannotWrite(path, errno);
    if (int error = closed(fd, fill(fd, bytes, mode))) {
        ::unlink(path.c_str());
        throw cannotWrite(path, error);
    }
}

void SafeFile::replace(const fs::path& path, std::string_view bytes, unsigned mode) {
    if (auto error = tryReplace(path, bytes, mode)) throw cannotWrite(path, error.value());
}

std::error_code SafeFile::tryReplace(const fs::path& path, std::string_view bytes, unsigned mode) {
    // The temporary sits in the target's own folder because rename cannot cross file systems; for
    // /a/state the pattern is /a/.state.XXXXXX, whose last six characters mkostemp overwrites in
    // place.
    std::string temporary = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
    int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return {errno, std::generic_category()};
    int error = closed(fd, fill(fd, bytes, mode));
    // Renamed only once filled, flushed and closed, so whoever opens the path meets the old file
    // or the complete new one.
    if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
    if (error != 0) ::unlink(temporary.c_str());
    return {error, std::generic_category()};
}

SafeFile::SafeFile(SafeFile&& other) noexcept
    : fd(std::exchange(other.fd, -1)), path(std::move(other.path)) {}

SafeFile& SafeFile::operator=(SafeFile&& other) noexcept {
    if (this != &other) {
        if (fd >= 0) ::close(fd);
        fd = std::exchange(other.fd, -1);
        path = std::move(other.path);
    }
    return *this;
}

SafeFile::~SafeFile() {
    if (fd >= 0) ::close(fd);
}

std::uint64_t SafeFile::size() const {
    struct stat info {};
    if (::fstat(fd, &info) != 0) throw refused(FileRefusal::failed, path, reason(errno));
    return static_cast<std::uint64_t>(info.st_size);
}

std::string SafeFile::readAll(std::uint64_t cap) const {
    auto tooLarge = [&] { return refused(FileRefusal::tooLarge, path, std::to_string(cap)); };
    if (size() > cap) throw tooLarge();
    // One byte past the cap tells a file that grew since.
    std::string bytes = readAt(0, static_cast<std::size_t>(std::min<std::uint64_t>(cap, SIZE_MAX - 1) + 1));
    // With a cap of 100, a file of 100 bytes passes the first look and 101 are asked for; had it
    // grown to 150, 101 come back and it is refused. The SIZE_MAX - 1 bound keeps the + 1 from
    // wrapping to 0.
    if (bytes.size() > cap) throw tooLarge();
    return bytes;
}

std::string SafeFile::readAt(std::uint64_t offset, std::size_t max) const {
    std::string bytes;
    char buffer[65536];
    while (bytes.size() < max) {
        std::size_t wanted = std::min(sizeof buffer, max - bytes.size());
        // The position follows from the bytes gathered so far, so a short read simply continues,
        // and pread leaves the descriptor's own offset alone.
        ssize_t n = ::pread(fd, buffer, wanted, static_cast<off_t>(offset + bytes.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw refused(FileRefusal::failed, path, reason(errno));
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
}

} // namespace fb
