#include "FBGit/GitWorktree.hpp"

#include "FBCore/OpenedFolder.hpp"
#include "FBCore/SafeFile.hpp"
#include "FBGit/GitGuard.hpp"
#include "FBGit/GitOptions.hpp"
#include "FBGit/GitOutput.hpp"
#include "FBGit/GitRecords.hpp"
#include "FBGit/GitRepository.hpp"
#include "FBGit/GitUsersWork.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>

namespace fb::Git {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t pointerLimit = 4096;

std::string withoutLinks(const std::string& path) {
    std::error_code error;
    fs::path resolved = fs::weakly_canonical(path, error);
    return error ? path : resolved.string();
}

HostError unusable(const std::string& path, const std::error_code& why) {
    return HostError("The worktree folder cannot be made (" + why.message() + "): " + path);
}

void prune(const std::string& repo) {
    try {
        run({"worktree", "prune"}, repo);
    } catch (const GitFolderRefused&) {
        throw;
    } catch (const std::exception&) {
        // Pruning only tidies records; the worktree is gone either way.
    }
}

/// The Git folder of the worktree at `path` among the repository's worktree folders, found without git:
/// the one whose "gitdir" points back at the worktree. The worktree's own ".git" file is not asked: its
/// agent can write it to name another worktree's folder, or all of them.
std::optional<fs::path> ownGitFolder(const std::string& repo, const std::string& path) {
    auto records = worktreeRecords(repo);
    if (!records) return std::nullopt;
    const std::string wanted = withoutLinks(path);
    std::error_code error;
    for (fs::directory_iterator entry(*records, error), end; !error && entry != end; entry.increment(error)) {
        auto pointer = SafeFile::tryRead(entry->path() / "gitdir", pointerLimit);
        if (pointer && withoutLinks(fs::path(trim(*pointer)).parent_path().string()) == wanted)
            return entry->path();
    }
    return std::nullopt;
}

/// A new worktree's own settings file (config.worktree), empty unless git copied the user's checkout's: the
/// sandbox holds it read-only beside the pointers, so its agent never writes a file git reads as settings.
void makeOwnSettings(const std::string& repo, const std::string& path) {
    auto own = ownGitFolder(repo, path);
    if (!own) throw HostError("The worktree's Git folder cannot be found: " + path);
    std::error_code error;
    if (!fs::exists(fs::symlink_status(*own / "config.worktree", error)))
        SafeFile::create(*own / "config.worktree", "", 0644);
}

/// Whether a worktree of the repository has `branch` checked out; true when git cannot list them.
bool checkedOut(const std::string& repo, const std::string& branch) {
    ProcessOutput listing = run({"worktree", "list", "--porcelain", "-z"}, repo);
    if (!listing.ok()) return true;
    for (const std::string& entry : pieces(listing.text(), '\0'))
        if (entry == "branch refs/heads/" + branch) return true;
    return false;
}

/// Whether `branch` points at `start` (or a commit before it: a base that moved on since), or at the first
/// of `merges` made on top of that, one after another, each with its own message: work only a start of
/// this attempt makes, so that nothing is lost without it.
bool onlyStartWork(const std::string& repo, const std::string& branch, const std::string& start,
                   const std::vector<StartMerge>& merges) {
    std::string commit;
    try {
        commit = resolve("refs/heads/" + branch, repo);
    } catch (const HostError&) {
        return false;
    }
    // Down the first parents into the start's history, noting each merge on the way.
    std::vector<std::pair<std::vector<std::string>, std::string>> made; // parents and message, newest first
    while (!isAncestor(commit, start, repo)) {
        if (made.size() == merges.size()) return false;
        ProcessOutput shown = run({"show", "-s", "--format=%P%x00%B", "--end-of-options", commit}, repo);
        if (!shown.ok()) return false;
        std::string text = shown.text();
        auto split = text.find('\0');
        if (split == std::string::npos) return false;
        std::vector<std::string> parents = pieces(trim(text.substr(0, split)), ' ');
        if (parents.size() != 2) return false;
        made.emplace_back(parents, trim(text.substr(split + 1)));
        commit = parents.front();
    }
    for (std::size_t i = 0; i < made.size(); ++i) {
        const auto& [parents, message] = made[made.size() - 1 - i];
        if (parents.back() != merges[i].commit || message != trim(merges[i].message)) return false;
    }
    return true;
}

} // namespace

Origin originOf(const std::string& repo, const std::string& commit, const EngineBranches& engine) {
    checkRef(commit);
    // A detached HEAD of the user's checkout (one on a branch is judged by its branch below).
    if (!run({"symbolic-ref", "--quiet", "HEAD"}, repo).ok() && isAncestor(commit, "HEAD", repo))
        return Origin::user;
    std::string holding = mustExact({"for-each-ref", "--format=%(refname)", "--contains=" + commit,
                                     "refs/heads/", "refs/tags/", "refs/remotes/"},
                                    repo);
    const std::string branches = "refs/heads/";
    for (const std::string& ref : pieces(holding, '\n')) {
        if (!ref.starts_with(branches)) return Origin::user;
        std::string branch = ref.substr(branches.size());
        if (!branch.starts_with(engine.prefix) &&
            std::find(engine.names.begin(), engine.names.end(), branch) == engine.names.end())
            return Origin::user;
    }
    return Origin::agent;
}

void addWorktree(const std::string& repo, const std::string& path, const std::string& branch,
                 const std::string& base, Origin origin) {
    checkRef(branch);
    checkRef(base);
    std::error_code error;
    fs::file_type type = fs::symlink_status(path, error).type();
    // A path the system cannot look at (too long, no access) is no sign that something is there.
    if (type == fs::file_type::none) throw unusable(path, error);
    if (type != fs::file_type::not_found) throw HostError("The worktree folder already exists: " + path);
    if (fs::create_directories(fs::path(path).parent_path(), error); error) throw unusable(path, error);
    bool branchWasThere = branchExists(branch, repo);
    try {
        std::vector<std::string> arguments = Options::newWorktree();
        if (origin == Origin::agent)
            arguments.insert(arguments.end(), Options::guard().begin(), Options::guard().end());
        arguments.insert(arguments.end(), {"worktree", "add", "-b", branch, "--", path, base});
        if (origin == Origin::user)
            mustInUsersWork(arguments, repo);
        else
            must(arguments, repo);
        makeOwnSettings(repo, path);
    } catch (const HostError&) {
        // Git may have made the worktree and the branch before it failed (a refusing post-checkout hook, a
        // checkout that was ended): take away what it made, so that a retry starts clean.
        try {
            if (ownsWorktree(repo, path)) run({"worktree", "unlock", "--", path}, repo);
            discardWorktree(repo, path);
            if (!branchWasThere) deleteBranch(repo, branch);
        } catch (const std::exception&) {
            // Git's own failure is the one to tell; what could not be taken away stays.
        }
        throw;
    }
}

bool ownsWorktree(const std::string& repo, const std::string& path) {
    std::string listing;
    try {
        listing = mustExact({"worktree", "list", "--porcelain", "-z"}, repo);
    } catch (const GitFolderRefused&) {
        throw;
    } catch (const std::exception&) {
        return false;
    }
    std::string wanted = withoutLinks(path);
    for (const std::string& entry : pieces(listing, '\0'))
        if (entry.starts_with("worktree ") && withoutLinks(entry.substr(9)) == wanted) return true;
    return false;
}

void removeWorktree(const std::string& repo, const std::string& path, bool force) {
    if (!ownsWorktree(repo, path)) {
        prune(repo);
        return;
    }
    std::vector<std::string> arguments = {"worktree", "remove"};
    if (force) arguments.emplace_back("--force");
    arguments.insert(arguments.end(), {"--", path});
    must(arguments, repo);
}

void discardWorktree(const std::string& repo, const std::string& path) {
    // A Git folder holding a file git must not read (an agent's link) is taken away without git, links not
    // followed, so that git runs in the repository again; what cannot be removed is refused by name below.
    if (auto own = ownGitFolder(repo, path)) {
        try {
            checkGitFolder(*own);
        } catch (const GitFolderRefused&) {
            OpenedFolder::removeAt(*own);
        }
    }
    removeWorktree(repo, path, true);
    std::error_code missing;
    if (!fs::is_regular_file(fs::path(path) / ".git", missing)) return;
    if (std::error_code left = OpenedFolder::removeAt(path))
        throw fs::filesystem_error("cannot remove", path, left);
    prune(repo);
}

bool clearLeftover(const std::string& repo, const std::string& path, const std::string& branch,
                   const std::string& start, const std::vector<StartMerge>& merges) {
    if (!branchExists(branch, repo)) return true;
    if (ownsWorktree(repo, path)) {
        try {
            enter(Worktree{repo, path, branch});
        } catch (const HostError&) {
            return false;
        }
        if (!onlyStartWork(repo, branch, start, merges)) return false;
        // A start killed inside "worktree add" leaves the worktree locked against removal.
        run({"worktree", "unlock", "--", path}, repo);
        discardWorktree(repo, path);
        deleteBranch(repo, branch);
        return true;
    }
    // Git removes the worktree it was making when it is ended, but not the branch it made first.
    prune(repo);
    if (checkedOut(repo, branch) || !onlyStartWork(repo, branch, start, merges)) return false;
    deleteBranch(repo, branch);
    return true;
}

void deleteBranch(const std::string& repo, const std::string& branch) {
    if (branchExists(branch, repo)) must({"branch", "-D", "--", branch}, repo);
}

} // namespace fb::Git
