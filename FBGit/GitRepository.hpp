#pragma once
// Reading facts about a repository without changing it: the project check, the composer's facts, refs.

#include "FBCore/WireDiff.hpp"
#include "FBGit/GitRunner.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace fb {

/// A folder checked as a project.
struct RepoStatus {
    std::string root;                  ///< the top-level folder, links resolved
    std::string commonDir;             ///< the Git folder shared by all worktrees, absolute and standardised
    std::string head;                  ///< the full commit id of HEAD
    std::string branch;                ///< the checked-out branch; empty when HEAD is detached
    bool dirty = false;                ///< "status --porcelain" prints anything
    std::vector<std::string> warnings; ///< submodules, Git LFS, sparse checkout, in that order
    bool operator==(const RepoStatus&) const = default;
};

namespace Git {

/// Checks a folder offered as a project; refusals are thrown as their sentences.
RepoStatus inspect(const std::string& folder);
/// Local branches (most recently committed first), the current branch and whether the work tree is dirty.
RepoInfo info(const GitPlace& repo);
/// The full commit id `ref` names: "Invalid ref", or "Could not find '<ref>' in this repository".
std::string resolve(const std::string& ref, const GitPlace& repo);
/// The full commit id of HEAD.
std::string head(const GitPlace& place);
/// Whether "status --porcelain" prints anything; false when git fails. These quick questions throw a
/// refusal to run git (GitFolderRefused) rather than answer "no".
bool isDirty(const GitPlace& place);
/// The same for a caller that must not take a failing git for a clean tree: the failure is thrown.
bool hasChanges(const GitPlace& place);
/// What the work tree holds that HEAD does not, as git lists it, with each listed file's size, times and
/// inode: two looks differ when anything changed between them, a file changed again included, and no file
/// is read. Empty when nothing differs; none when git fails; a refusal to run git is thrown.
std::optional<std::string> changesOf(const GitPlace& place);
/// Whether the local branch exists; false when git fails or the name is no valid ref.
bool branchExists(const std::string& branch, const GitPlace& repo);
/// Whether `ancestor` is `descendant` or one of its ancestors; false for bad names and when git fails.
bool isAncestor(const std::string& ancestor, const std::string& descendant, const GitPlace& repo);
/// "status path" lines of the files that differ, at most `limit` of them, then "… and N more".
std::vector<std::string> names(const GitPlace& repo, const std::string& base, const std::string& head,
                               std::size_t limit);

} // namespace Git
} // namespace fb
