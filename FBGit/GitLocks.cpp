#include "FBGit/GitLocks.hpp"

#include "FBCore/ProcessTree.hpp"
#include "FBGit/GitGuard.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>

namespace fb::Git {

namespace {

namespace fs = std::filesystem;

/// Process start times are known to the second only (the boot time has no finer grain).
constexpr std::int64_t startGrain = 1'000'000;

/// The worktree's index lock, when it is a regular file in the worktree's own Git folder; its status in
/// `status`. A checkout's own ".git" folder holds no lock of ours.
std::optional<fs::path> indexLock(const fs::path& record, struct stat& status) {
    fs::path lock = record / "index.lock";
    if (::lstat(lock.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    return lock;
}

std::optional<fs::path> linkOf(const fs::path& link) {
    std::error_code error;
    fs::path target = fs::read_symlink(link, error);
    if (error) return std::nullopt;
    return target;
}

bool within(const fs::path& path, const fs::path& folder) {
    auto [end, _] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    return end == folder.end();
}

/// Whether a git works in the worktree: git or one of its programs whose current folder is in the worktree
/// or in its Git folder. A git need not hold its lock open meanwhile (a commit waiting on its editor does
/// not).
bool gitWorksIn(const fs::path& worktree, const fs::path& record) {
    std::error_code error;
    fs::path top = fs::canonical(worktree, error);
    if (error) top = worktree;
    for (pid_t pid : ProcessTree::startedSince({})) {
        const fs::path proc = "/proc/" + std::to_string(pid);
        auto program = linkOf(proc / "exe");
        if (!program) continue;
        std::string name = program->filename().string();
        if (name != "git" && !name.starts_with("git-")) continue;
        auto folder = linkOf(proc / "cwd");
        if (folder && (within(*folder, top) || within(*folder, record))) return true;
    }
    return false;
}

/// Whether a process this one can see has the file open.
bool heldOpen(const struct stat& file) {
    for (pid_t pid : ProcessTree::startedSince({})) {
        std::error_code unreadable;
        for (fs::directory_iterator fd("/proc/" + std::to_string(pid) + "/fd", unreadable), end;
             !unreadable && fd != end; fd.increment(unreadable)) {
            struct stat open {};
            if (::stat(fd->path().c_str(), &open) == 0 && open.st_dev == file.st_dev &&
                open.st_ino == file.st_ino)
                return true;
        }
    }
    return false;
}

/// Removes the worktree's lock when it is no older than `since` (or whatever its age without it) and no
/// one is at work on it.
void clearLock(const std::string& folder, std::optional<std::int64_t> since) {
    auto record = worktreeRecord(folder);
    if (!record) return;
    struct stat status {};
    auto lock = indexLock(*record, status);
    if (!lock) return;
    std::int64_t made =
        static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000 + status.st_mtim.tv_nsec / 1000;
    if ((since && made + startGrain < *since) || heldOpen(status) || gitWorksIn(folder, *record)) return;
    std::error_code ignored;
    fs::remove(*lock, ignored);
}

} // namespace

void clearAbandonedLock(const std::string& folder) {
    clearLock(folder, std::nullopt);
}

void clearStaleLock(const std::string& folder, std::int64_t since) {
    clearLock(folder, since);
}

} // namespace fb::Git
