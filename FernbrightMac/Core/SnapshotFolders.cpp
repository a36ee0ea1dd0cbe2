#include "SnapshotFolders.hpp"

#include "FBCore/Files.hpp"
#include "FBCore/HostError.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <system_error>

namespace fb {

namespace fs = std::filesystem;

namespace {

std::string quoted(const fs::path& path) {
    return "\"" + path.string() + "\"";
}

/// Whether a file can be made in the folder: tried, since permissions alone do not tell (a read-only
/// mount, or the superuser).
std::optional<std::string> unwritable(const fs::path& folder) {
    std::string probe = (folder / ".write-check-XXXXXX").string();
    const int fd = ::mkstemp(probe.data());
    if (fd < 0) return std::string(std::strerror(errno));
    ::close(fd);
    ::unlink(probe.c_str());
    return std::nullopt;
}

/// Makes the folder with its parents; the reason when it is no folder or cannot be made or written.
std::optional<std::string> writableFolder(const fs::path& folder) {
    std::error_code error;
    if (fs::exists(folder, error) && !fs::is_directory(folder, error)) return "it is not a folder";
    fs::create_directories(folder, error);
    if (error) return error.message();
    return unwritable(folder);
}

std::optional<std::string> screenshotFolder(const fs::path& folder) {
    if (auto reason = writableFolder(folder))
        return "No screenshots can be written into " + quoted(folder) + ": " + *reason + ".";
    return std::nullopt;
}

std::optional<std::string> dataFolder(const fs::path& folder) {
    const auto refused = [&](const std::string& why) {
        return "The screenshot walk runs its engine only on a new or empty data folder, or on one an earlier "
               "walk made: " +
               quoted(folder) + " " + why + ".";
    };
    std::error_code error;
    const auto status = fs::symlink_status(folder, error);
    if (fs::exists(status)) {
        if (!fs::is_directory(status)) return refused("is not a folder");
        if (!fs::is_empty(folder, error) && !fs::exists(folder / snapshotDataMark))
            return refused("holds other data");
    }
    if (auto reason = writableFolder(folder))
        return "The screenshot walk cannot use the data folder " + quoted(folder) + ": " + *reason + ".";
    try {
        writeAtomically(folder / snapshotDataMark, "");
    } catch (const HostError& e) {
        return "The screenshot walk cannot use the data folder " + quoted(folder) + ": " + e.what();
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> prepareSnapshotFolders(const LaunchOptions& options) {
    if (!options.snapshot) return std::nullopt;
    if (auto problem = screenshotFolder(*options.snapshot)) return problem;
    if (options.data) return dataFolder(*options.data);
    return std::nullopt;
}

} // namespace fb
