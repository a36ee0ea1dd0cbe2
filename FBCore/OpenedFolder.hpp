#pragma once
// A folder held open, and the steps below it that never follow a link: each name is opened relative to the
// folder's descriptor with O_NOFOLLOW, so a link planted on the way is met as a link, never as its target.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace fb {

class OpenedFolder {
public:
    /// Opens the folder at `path`, whose last part must not be a link; none when it is not a folder.
    static std::optional<OpenedFolder> open(const std::string& path);

    OpenedFolder(OpenedFolder&& other) noexcept;
    OpenedFolder& operator=(OpenedFolder&& other) noexcept;
    OpenedFolder(const OpenedFolder&) = delete;
    OpenedFolder& operator=(const OpenedFolder&) = delete;
    ~OpenedFolder();

    /// The folder `name` inside; none when it is missing, a link or anything but a folder.
    std::optional<OpenedFolder> folder(const std::string& name) const;
    /// Whether an entry `name` is there, of any kind (a link counts as itself).
    bool has(const std::string& name) const;
    /// The names inside, without "." and "..".
    std::vector<std::string> names() const;
    /// The text of the regular file `name` when it holds at most `limit` bytes; none when it is missing,
    /// larger, a link, a pipe or anything else.
    std::optional<std::string> readSmall(const std::string& name, std::uint64_t limit) const;
    /// Removes the entry `name` and, for a folder, all it holds, whatever rights an agent left on the folders
    /// (they are made the owner's again); a link is removed, never followed. Whatever cannot be removed is
    /// left; gives why the entry is still there, nothing when it is gone.
    std::error_code remove(const std::string& name) const;
    /// The same for what is at `path`: its last part is never followed, the folders above it are.
    static std::error_code removeAt(const std::filesystem::path& path);

    int descriptor() const { return fd; }

private:
    explicit OpenedFolder(int fd) : fd(fd) {}
    int fd = -1;
};

} // namespace fb
