#include "FBGit/GitWorktree.hpp"

#include "FBGit/GitGuard.hpp"
#include "FBGit/GitOutput.hpp"
#include "FBGit/GitRepository.hpp"

#include <filesystem>

namespace fb::Git {

namespace {

namespace fs = std::filesystem;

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
    } catch (const std::exception&) {
        // Pruning only tidies records; the worktree is gone either way.
    }
}

} // namespace

void addWorktree(const std::string& repo, const std::string& path, const std::string& branch,
                 const std::string& base) {
    checkRef(branch);
    checkRef(base);
    std::error_code error;
    fs::file_type type = fs::symlink_status(path, error).type();
    // A path the system cannot look at (too long, no access) is no sign that something is there.
    if (type == fs::file_type::none) throw unusable(path, error);
    if (type != fs::file_type::not_found) throw HostError("The worktree folder already exists: " + path);
    if (fs::create_directories(fs::path(path).parent_path(), error); error) throw unusable(path, error);
    must({"worktree", "add", "-b", branch, "--", path, base}, repo);
}

bool ownsWorktree(const std::string& repo, const std::string& path) {
    std::string listing;
    try {
        listing = mustExact({"worktree", "list", "--porcelain", "-z"}, repo);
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
    removeWorktree(repo, path, true);
    std::error_code missing;
    if (!fs::is_regular_file(fs::path(path) / ".git", missing)) return;
    fs::remove_all(path);
    prune(repo);
}

bool clearLeftover(const std::string& repo, const std::string& path, const std::string& branch) {
    if (!branchExists(branch, repo)) return true;
    // A branch alone may be the user's; only the worktree at this attempt's own path tells it is ours.
    if (!ownsWorktree(repo, path)) return false;
    try {
        enter(Worktree{repo, path, branch});
    } catch (const HostError&) {
        return false;
    }
    // A start killed inside "worktree add" leaves the worktree locked against removal.
    run({"worktree", "unlock", "--", path}, repo);
    discardWorktree(repo, path);
    deleteBranch(repo, branch);
    return true;
}

void deleteBranch(const std::string& repo, const std::string& branch) {
    if (branchExists(branch, repo)) must({"branch", "-D", "--", branch}, repo);
}

} // namespace fb::Git
