#include "FBGit/GitBranchStates.hpp"

#include "FBCore/OpenedFolder.hpp"
#include "FBGit/GitOutput.hpp"

#include <optional>
#include <set>

namespace fb::Git {

namespace {

/// A branch file larger than this names no branch of the task's.
constexpr std::uint64_t branchFileLimit = 4096;

/// The branch a state's file names as git reads it: without "refs/heads/". None when the file is not a
/// regular file of a branch's size, or names none ("detached HEAD": no branch name holds a blank).
std::optional<std::string> namedBranch(const OpenedFolder& folder, const std::string& file) {
    std::optional<std::string> text = folder.readSmall(file, branchFileLimit);
    if (!text) return std::nullopt;
    std::string branch = trim(*text);
    if (branch.starts_with("refs/heads/")) branch.erase(0, 11);
    if (branch.empty() || branch.find_first_of(" \t\n") != std::string::npos) return std::nullopt;
    return branch;
}

} // namespace

std::vector<std::string> clearForeignStates(const Worktree& worktree) {
    // Every step is taken from the record's own descriptor and follows no link: a link the agent left in its
    // Git folder (its "refs", a state folder) is removed as a link, and what it points to stays.
    std::optional<std::filesystem::path> record = verifiedRecord(worktree);
    if (!record) return {};
    std::optional<OpenedFolder> folder = OpenedFolder::open(record->string());
    if (!folder) return {};
    std::set<std::string> named;
    for (const char* state : {"rebase-merge", "rebase-apply"}) {
        std::optional<OpenedFolder> inside = folder->folder(state);
        if (!inside) continue;
        std::optional<std::string> branch = namedBranch(*inside, "head-name");
        if (!branch || *branch == worktree.branch) continue;
        folder->remove(state);
        named.insert(*branch);
    }
    // Git takes a bisect as under way while its log is there, on the branch its start file names.
    if (folder->has("BISECT_LOG")) {
        std::optional<std::string> branch = namedBranch(*folder, "BISECT_START");
        if (branch && *branch != worktree.branch) {
            for (const std::string& name : folder->names())
                if (name.starts_with("BISECT_")) folder->remove(name);
            if (std::optional<OpenedFolder> refs = folder->folder("refs")) refs->remove("bisect");
            named.insert(*branch);
        }
    }
    return shownNames(std::vector<std::string>(named.begin(), named.end()));
}

} // namespace fb::Git
