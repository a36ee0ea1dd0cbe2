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

/// The folder's own Git folder when the folder is a linked worktree: where its ".git" file points, a record
/// among the repository's worktree records. A ".git" folder is a checkout's own, whose lock is never ours.
std::optional<fs::path> recordOf(const fs::path& folder) {
    std::error_code error;
    fs::path dotGit = folder / ".git";
    if (fs::symlink_status(dotGit, error).type() != fs::file_type::regular) return std::nullopt;
    auto pointer = SafeFile::tryRead(dotGit, pointerLimit);
    if (!pointer) return std::nullopt;
    std::string text = trim(*pointer);
    if (!text.starts_with("gitdir: ")) return std::nullopt;
    fs::path target(text.substr(8));
    if (!target.is_absolute()) target = folder / target;
    target = target.lexically_normal();
    if (!target.has_filename()) target = target.parent_path();
    if (target.parent_path().filename() != "worktrees") return std::nullopt;
    return target;
}

/// The worktree's index lock, when it is a regular file; its status in `status`.
std::optional<fs::path> indexLock(const std::string& folder, struct stat& status) {
    auto record = recordOf(folder);
    if (!record) return std::nullopt;
    fs::path lock = *record / "index.lock";
    if (::lstat(lock.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    return lock;
}

/// Whether a process this one can see has the file open.
bool heldOpen(const struct stat& file) {
    std::error_code error;
    for (fs::directory_iterator process("/proc", error), end; !error && process != end;
         process.increment(error)) {
        const std::string name = process->path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code unreadable;
        for (fs::directory_iterator fd(process->path() / "fd", unreadable); !unreadable && fd != end;
             fd.increment(unreadable)) {
            struct stat open {};
            if (::stat(fd->path().c_str(), &open) == 0 && open.st_dev == file.st_dev &&
                open.st_ino == file.st_ino)
                return true;
        }
    }
    return false;
}

} // namespace

void clearAbandonedLock(const std::string& folder) {
    struct stat status {};
    auto lock = indexLock(folder, status);
    if (!lock || heldOpen(status)) return;
    std::error_code ignored;
    fs::remove(*lock, ignored);
}

void clearStaleLock(const std::string& folder, std::int64_t since) {
    struct stat status {};
    auto lock = indexLock(folder, status);
    if (!lock) return;
    std::int64_t made =
        static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000 + status.st_mtim.tv_nsec / 1000;
    if (made + startGrain < since || heldOpen(status)) return;
    std::error_code ignored;
    fs::remove(*lock, ignored);
}

} // namespace fb::Git
