#pragma once
// The one way to open a file whose path or content another party can plant: an agent's folders, the files
// of the data directory an agent can see, the cloud store and the mailbox folders. A link at the end of
// the path is never followed, a FIFO or device is never waited on, the open descriptor must be a regular
// file, and every read has a cap; anything else is a FileRefused with a sentence, never a hang.

#include "HostError.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace fb {

/// Why a path was not opened or read.
enum class FileRefusal { missing, link, notRegular, tooLarge, failed };

class FileRefused : public HostError {
public:
    FileRefused(FileRefusal why, std::string sentence) : HostError(std::move(sentence)), why(why) {}
    FileRefusal why;
};

/// Writes every byte to the descriptor, again after an interruption; 0, or the errno of the failure.
int writeAll(int fd, std::string_view bytes);

class SafeFile {
public:
    /// Opens the regular file at the path for reading (O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC), checked with
    /// fstat on the open descriptor. Throws FileRefused.
    static SafeFile open(const std::filesystem::path& path);
    /// The same, or none.
    static std::optional<SafeFile> tryOpen(const std::filesystem::path& path);
    /// Opens the existing regular file at the path for adding to its end, with the same checks. Throws
    /// FileRefused.
    static SafeFile openToAppend(const std::filesystem::path& path);
    /// The whole regular file at the path, at most `cap` bytes: a larger one is refused. Throws FileRefused.
    static std::string read(const std::filesystem::path& path, std::uint64_t cap);
    /// The same, or none.
    static std::optional<std::string> tryRead(const std::filesystem::path& path, std::uint64_t cap);

    /// Makes a new file with the bytes and the mode, flushed to disk; never follows or replaces anything at
    /// the path. Throws HostError; nothing is left at the path after a failure.
    static void create(const std::filesystem::path& path, std::string_view bytes, unsigned mode);
    /// Puts a new file with the bytes and the mode at the path through a fresh temporary file beside it
    /// renamed over it: whatever was at the path (a link or FIFO too) is replaced, never written through.
    /// Throws HostError.
    static void replace(const std::filesystem::path& path, std::string_view bytes, unsigned mode);
    /// The same, giving the failure instead of throwing it, for callers that tell it in their own words.
    static std::error_code tryReplace(const std::filesystem::path& path, std::string_view bytes,
                                      unsigned mode);

    SafeFile(SafeFile&& other) noexcept;
    SafeFile& operator=(SafeFile&& other) noexcept;
    SafeFile(const SafeFile&) = delete;
    SafeFile& operator=(const SafeFile&) = delete;
    ~SafeFile();

    /// The file's length now.
    std::uint64_t size() const;
    /// Everything from the start, at most `cap` bytes: a larger file is refused. Throws FileRefused.
    std::string readAll(std::uint64_t cap) const;
    /// Up to `max` bytes from `offset`, fewer at the end of the file. Throws FileRefused.
    std::string readAt(std::uint64_t offset, std::size_t max) const;
    /// The open descriptor, for what else the caller does with the file (fchmod, say).
    int descriptor() const { return fd; }

private:
    SafeFile(int fd, std::filesystem::path path) : fd(fd), path(std::move(path)) {}
    static SafeFile opened(const std::filesystem::path& path, int access);

    int fd = -1;
    std::filesystem::path path;
};

} // namespace fb
