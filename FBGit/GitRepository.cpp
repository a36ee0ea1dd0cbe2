/*
 * Answers questions about a repository by running git and reading what it prints: whether a folder
 * is usable, its branches, what a name resolves to, what has changed. Names from callers go
 * through `checkRef` before they reach a command line. Some functions let a failure out as an
 * exception, while others turn it into a plain "no" or an empty optional; a GitFolderRefused is
 * rethrown even by those, so that a refusal to run git is not mistaken for an answer.
 */
#include "FBGit/GitRepository.hpp"

#include "FBCore/SafeFile.hpp"
#include "FBCore/Unicode.hpp"
#include "FBGit/GitOptions.hpp"
#include "FBGit/GitOutput.hpp"
#include "FBGit/GitRecords.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <iterator>

namespace fb::Git {

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t attributesLimit = 1 << 20;

std::vector<std::string> repoWarnings(const fs::path& root) {
    std::vector<std::string> warnings;
    std::error_code error;
    // The link itself is looked at, so a .gitmodules that is a dangling link still counts.
    if (fs::exists(fs::symlink_status(root / ".gitmodules", error)))
        warnings.emplace_back("Submodules are not checked out in task worktrees.");

    // Only the file in the top folder is searched, and one that cannot be read gives no warning.
    std::optional<std::string> attributes = SafeFile::tryRead(root / ".gitattributes", attributesLimit);
    if (attributes && unicode::isValidUTF8(*attributes) &&
        attributes->find("filter=lfs") != std::string::npos)
        warnings.emplace_back("Git LFS files appear as pointers unless LFS is installed.");

    // With --bool git prints "true" for other spellings such as "yes" or "on". An unset key makes
    // git fail, which means no warning.
    ProcessOutput sparse = run({"config", "--bool", "core.sparseCheckout"}, root.string());
    if (sparse.ok() && trim(sparse.text()) == "true")
        warnings.emplace_back("Sparse checkout settings are not applied to task worktrees.");
    return warnings;
}

/// The checked-out branch, or an empty text when HEAD is detached.
std::string currentBranch(const GitPlace& place) {
    // Git exits with an error when HEAD names no branch, so a failure is read as detached.
    ProcessOutput output = run({"symbolic-ref", "--quiet", "--short", "HEAD"}, place);
    return output.ok() ? trim(output.text()) : std::string();
}

/// True exactly when the question was asked and git answered it with status 0; a refused name, a git
/// that cannot run and any other status are all no.
/// Git's answer; "no" when git fails, but never for a refusal to run it.
template <class Question> bool yes(Question question) {
    try {
        return question().ok();
    } catch (const GitFolderRefused&) {
        throw;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

// The checks run from the general to the particular, each with its own message: the folder exists,
// it is in a repository, the repository is not bare, it has a commit. Only then is the rest asked,
// from the top level rather than from `folder`.
RepoStatus inspect(const std::string& folder) {
    std::error_code error;
    if (!fs::is_directory(folder, error)) throw HostError("That folder does not exist");

    // Absolute paths: a relative common folder would be relative to `folder`, not to the top level.
    ProcessOutput probe = run({"rev-parse", "--is-bare-repository", "--path-format=absolute",
                               "--show-toplevel", "--git-common-dir"},
                              folder);
    // For /r/src in an ordinary repository at /r the three lines are "false", "/r" and "/r/.git".
    std::vector<std::string> lines = pieces(probe.text(), '\n');
    // In a bare repository git answers "true" and then fails on --show-toplevel.
    bool bare = !lines.empty() && lines.front() == "true";
    // A bare repository fails the probe too, so it is let through here to get its own message
    // below.
    if (!probe.ok() && !bare) throw HostError("That folder is not inside a Git repository");
    if (bare || lines.size() != 3 || lines.front() != "false")
        throw HostError("Bare repositories are not supported");

    RepoStatus status;
    // Links in the root are resolved, with git's own line kept when that fails; the common folder
    // is only tidied as text.
    fs::path root = fs::canonical(lines[1], error);
    status.root = error ? lines[1] : root.string();
    status.commonDir = fs::path(lines[2]).lexically_normal().string();

    // On a branch without commits HEAD names nothing, so --verify fails.
    ProcessOutput head = run({"rev-parse", "--verify", "HEAD^{commit}"}, status.root);
    if (!head.ok())
        throw HostError("This repository has no commits yet. Make a first commit, then add it again.");
    status.head = trim(head.text());
    status.branch = currentBranch(status.root);
    status.dirty = hasChanges(status.root);
    status.warnings = repoWarnings(status.root);
    return status;
}

RepoInfo info(const GitPlace& repo) {
    RepoInfo info;
    // The minus in the sort key puts the branch with the newest commit first.
    info.branches = pieces(
        must({"for-each-ref", "--sort=-committerdate", "--format=%(refname:short)", "refs/heads"}, repo),
        '\n');
    info.current = currentBranch(repo);
    info.dirty = hasChanges(repo);
    return info;
}

std::string resolve(const std::string& ref, const GitPlace& repo) {
    checkRef(ref);
    // "^{commit}" makes an annotated tag give the commit it points at and refuses a name that
    // leads to no commit. --end-of-options keeps the name from being read as an option.
    ProcessOutput output =
        run({"rev-parse", "--verify", "--quiet", "--end-of-options", ref + "^{commit}"}, repo);
    std::string commit = trim(output.text());
    // 40 is the length of a full SHA-1 id in hex; the 64 digits of a SHA-256 id pass as well.
    if (!output.ok() || commit.size() < 40)
        throw HostError("Could not find '" + ref + "' in this repository");
    return commit;
}

std::string head(const GitPlace& place) {
    return must({"rev-parse", "--verify", "HEAD^{commit}"}, place);
}

// A place where git fails counts as unchanged here; call `hasChanges` where that failure must be
// noticed.
bool isDirty(const GitPlace& place) {
    try {
        return hasChanges(place);
    } catch (const GitFolderRefused&) {
        throw;
    } catch (const std::exception&) {
        return false;
    }
}

// The porcelain form prints a line for each change and nothing for a clean tree, so any output
// means yes.
bool hasChanges(const GitPlace& place) {
    std::vector<std::string> arguments = {"status", "--porcelain"};
    arguments.insert(arguments.end(), Options::status().begin(), Options::status().end());
    return !must(arguments, place).empty();
}

// Builds a text to compare with an earlier one. Git prints the same " M a.txt" however often a
// changed file is edited again, so size, times and inode are added to make a further edit show. A
// clean tree gives an empty text, which differs from the empty optional given when git fails.
std::optional<std::string> changesOf(const GitPlace& place) {
    // Without "all" git may name just a new folder, and an edit to a file inside it would leave
    // the text as it was.
    std::vector<std::string> arguments = {"status", "--porcelain", "-z", "--untracked-files=all"};
    arguments.insert(arguments.end(), Options::status().begin(), Options::status().end());
    ProcessOutput output;
    try {
        output = run(arguments, place);
    } catch (const GitFolderRefused&) {
        throw;
    } catch (const HostError&) {
        return std::nullopt;
    }
    if (!output.ok()) return std::nullopt;
    std::string look;
    for (const std::string& entry : pieces(printed(output), '\0')) {
        look += entry;
        // Each entry is two letters, a blank and the path (renames are off).
        struct stat status {};
        // For " M a.txt" the path starts at index 3. A deleted file fails `lstat` and adds only
        // its entry; a link is measured itself, not its target.
        if (entry.size() > 3 && ::lstat((fs::path(place.folder) / entry.substr(3)).c_str(), &status) == 0)
            look += " " + std::to_string(status.st_size) + " " + std::to_string(status.st_mtim.tv_sec) + "." +
                    std::to_string(status.st_mtim.tv_nsec) + " " + std::to_string(status.st_ctim.tv_sec) +
                    "." + std::to_string(status.st_ctim.tv_nsec) + " " + std::to_string(status.st_ino);
        // A path cannot hold a NUL, so neighbouring entries cannot run together.
        look += '\0';
    }
    return look;
}

bool branchExists(const std::string& branch, const GitPlace& repo) {
    return yes([&] {
        checkRef(branch);
        // With the full "refs/heads/" name and --verify, a tag or remote branch of the same name
        // does not count.
        return run({"show-ref", "--verify", "--quiet", "refs/heads/" + branch}, repo);
    });
}

bool isAncestor(const std::string& ancestor, const std::string& descendant, const GitPlace& repo) {
    return yes([&] {
        checkRef(ancestor);
        checkRef(descendant);
        // Git counts a commit as its own ancestor, so two equal names give yes.
        return run({"merge-base", "--is-ancestor", "--end-of-options", ancestor, descendant}, repo);
    });
}

// Gives lines such as "M a.txt" or "R100 old.txt new.txt". When there are too many, a closing line
// is added beyond the limit: 12 entries with a limit of 10 give 10 lines and "… and 2 more", 11 in
// all.
std::vector<std::string> names(const GitPlace& repo, const std::string& base, const std::string& head,
                               std::size_t limit) {
    checkRef(base);
    checkRef(head);
    std::vector<std::string> arguments = {"diff", "--name-status", "-z"};
    arguments.insert(arguments.end(), Options::diff().begin(), Options::diff().end());
    // The closing "--" makes git read both names as revisions, even when a file has the same name.
    arguments.insert(arguments.end(), {"--end-of-options", base, head, "--"});
    std::vector<std::string> lines;
    for (const NameStatus& entry : nameStatus(mustExact(arguments, repo))) {
        std::string line = entry.status + " ";
        if (!entry.oldPath.empty()) line += shownName(entry.oldPath) + " ";
        lines.push_back(line + shownName(entry.path));
    }
    if (lines.size() <= limit) return lines;
    std::size_t more = lines.size() - limit;
    lines.resize(limit);
    lines.push_back("… and " + std::to_string(more) + " more");
    return lines;
}

} // namespace fb::Git
