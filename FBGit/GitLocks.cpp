#include "FBGit/GitLocks.hpp"

#include "FBCore/SafeFile.hpp"
#include "FBGit/GitOutput.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <optional>

namespace fb::Git {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t pointerLimit = 4096;
/// Process start times are known to the second only (the boot time has no finer grain).
constexpr std::int64_t startGrain = 1'000'000;

/// The folder's own Git folder: ".git" itself, or where its "gitdir: " pointer leads.
std::optional<fs::path> gitFolderOf(const fs::path& folder) {
    std::error_code error;
    fs::path dotGit = folder / ".git";
    auto type = fs::symlink_status(dotGit, error).type();
    if (type == fs::file_type::directory) return dotGit;
    if (type != fs::file_type::regular) return std::nullopt;
    auto pointer = SafeFile::tryRead(dotGit, pointerLimit);
    if (!pointer) return std::nullopt;
    std::string text = trim(*pointer);
    if (!text.starts_with("gitdir: ")) return std::nullopt;
    fs::path target(text.substr(8));
    return target.is_absolute() ? target : folder / target;
}

} // namespace

void clearStaleLock(const std::string& folder, std::int64_t since) {
    auto gitFolder = gitFolderOf(folder);
    if (!gitFolder) return;
    fs::path lock = *gitFolder / "index.lock";
    struct stat status {};
    if (::lstat(lock.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return;
    std::int64_t made =
        static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000 + status.st_mtim.tv_nsec / 1000;
    if (made + startGrain < since) return;
    std::error_code ignored;
    fs::remove(lock, ignored);
}

} // namespace fb::Git
