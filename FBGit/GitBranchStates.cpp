#include "FBGit/GitBranchStates.hpp"

#include "FBCore/SafeFile.hpp"
#include "FBGit/GitOutput.hpp"

#include <filesystem>
#include <optional>
#include <set>

namespace fb::Git {

namespace {

namespace fs = std::filesystem;

/// A branch file larger than this names no branch of the task's.
constexpr std::uint64_t branchFileLimit = 4096;

/// The branch a state's file names as git reads it: without "refs/heads/". None when the file is not a
/// regular file of a branch's size, or names none ("detached HEAD": no branch name holds a blank).
std::optional<std::string> namedBranch(const fs::path& file) {
    std::optional<std::string> text = SafeFile::tryRead(file, branchFileLimit);
    if (!text) return std::nullopt;
    std::string branch = trim(*text);
    if (branch.starts_with("refs/heads/")) branch.erase(0, 11);
    if (branch.empty() || branch.find_first_of(" \t\n") != std::string::npos) return std::nullopt;
    return branch;
}

void removeState(const fs::path& path) {
    std::error_code ignored;
    // Links inside are removed, never followed.
    fs::remove_all(path, ignored);
}

} // namespace

std::vector<std::string> clearForeignStates(const Worktree& worktree) {
    std::optional<fs::path> folder = worktreeRecord(worktree.path);
    if (!folder) return {};
    std::set<std::string> named;
    std::error_code error;
    for (const char* state : {"rebase-merge", "rebase-apply"}) {
        if (!fs::is_directory(fs::symlink_status(*folder / state, error))) continue;
        std::optional<std::string> branch = namedBranch(*folder / state / "head-name");
        if (!branch || *branch == worktree.branch) continue;
        removeState(*folder / state);
        named.insert(*branch);
    }
    // Git takes a bisect as under way while its log is there, on the branch its start file names.
    if (fs::exists(fs::symlink_status(*folder / "BISECT_LOG", error))) {
        std::optional<std::string> branch = namedBranch(*folder / "BISECT_START");
        if (branch && *branch != worktree.branch) {
            for (const fs::directory_entry& entry : fs::directory_iterator(*folder, error))
                if (entry.path().filename().string().starts_with("BISECT_")) removeState(entry.path());
            removeState(*folder / "refs" / "bisect");
            named.insert(*branch);
        }
    }
    return shownNames(std::vector<std::string>(named.begin(), named.end()));
}

} // namespace fb::Git
