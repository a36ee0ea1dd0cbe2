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
std::optional<std::string> writableFolder(const fs::path& folder, MadeFolders& made) {
    std::error_code error;
    if (fs::exists(folder, error) && !fs::is_directory(folder, error)) return "it is not a folder";
    if (auto failed = made.make(folder)) return failed.message();
    return unwritable(folder);
}

/// Tried by making it; what was made for the try goes again, as the walk makes it when it starts.
std::optional<std::string> screenshotFolder(const fs::path& folder) {
    MadeFolders made;
    auto reason = writableFolder(folder, made);
    made.removeEmpty();
    if (reason) return "No screenshots can be written into " + quoted(folder) + ": " + *reason + ".";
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
    MadeFolders made;
    std::optional<std::string> problem;
    if (auto reason = writableFolder(folder, made)) {
        problem = "The screenshot walk cannot use the data folder " + quoted(folder) + ": " + *reason + ".";
    } else {
        try {
            writeAtomically(folder / snapshotDataMark, "");
        } catch (const HostError& e) {
            problem = "The screenshot walk cannot use the data folder " + quoted(folder) + ": " + e.what();
        }
    }
    if (problem) made.removeEmpty();
    return problem;
}

} // namespace

std::error_code MadeFolders::make(const fs::path& folder) {
    std::error_code error;
    // The missing folders, from the deepest up, are the ones this makes.
    std::vector<fs::path> missing;
    for (auto place = folder; !place.empty() && !fs::exists(fs::symlink_status(place, error));
         place = place.parent_path()) {
        missing.push_back(place);
        if (place == place.parent_path()) break;
    }
    fs::create_directories(folder, error);
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
        if (fs::is_directory(fs::symlink_status(*it))) made.push_back(*it);
    return error;
}

void MadeFolders::removeEmpty() {
    // rmdir takes nothing but an empty folder.
    for (auto it = made.rbegin(); it != made.rend(); ++it)
        ::rmdir(it->c_str());
    made.clear();
}

std::optional<std::string> prepareSnapshotFolders(const LaunchOptions& options) {
    if (!options.snapshot) return std::nullopt;
    if (auto problem = screenshotFolder(*options.snapshot)) return problem;
    if (options.data) return dataFolder(*options.data);
    return std::nullopt;
}

} // namespace fb
