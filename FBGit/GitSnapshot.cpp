#include "FBGit/GitSnapshot.hpp"

#include "FBGit/GitOptions.hpp"
#include "FBGit/GitOutput.hpp"
#include "FBGit/GitRepository.hpp"
#include "FBGit/GitSubmodules.hpp"

#include <filesystem>
#include <set>

namespace fb::Git {

namespace fs = std::filesystem;

std::vector<std::string> changed(const Worktree& worktree, const std::string& since, double timeout) {
    GitPlace place = enter(worktree);
    checkRef(since);
    std::vector<std::string> arguments = {"diff", "--name-only", "-z"};
    arguments.insert(arguments.end(), Options::diff().begin(), Options::diff().end());
    arguments.insert(arguments.end(), {"--end-of-options", since, "--"});
    ProcessOutput tracked = run(arguments, place, {}, timeout);
    ProcessOutput untracked = run({"ls-files", "--others", "--exclude-standard", "-z"}, place, {}, timeout);
    if (!tracked.ok() || !untracked.ok()) throw failure("diff", tracked.errorText() + untracked.errorText());

    // Names are told apart by their bytes, and only then made fit to show.
    std::set<std::string> paths;
    for (const ProcessOutput* output : {&tracked, &untracked})
        for (std::string& path : pieces(printed(*output), '\0'))
            paths.insert(std::move(path));
    return shownNames(std::vector<std::string>(paths.begin(), paths.end()));
}

std::string snapshot(const Worktree& worktree, const std::string& message, std::vector<std::string>* leftOut,
                     std::vector<std::string>* grown) {
    GitPlace place = enter(worktree);
    Staging staging = saveStaging(place);
    stageAll(place, {}, staging);
    if (leftOut) {
        std::set<std::string> kept;
        if (grown) kept.insert(staging.grown.begin(), staging.grown.end());
        leftOut->clear();
        for (const std::string& path : staging.leftOut)
            if (!kept.contains(path)) leftOut->push_back(path);
        *leftOut = shownNames(*leftOut);
    }
    if (grown) *grown = shownNames(staging.grown);
    // Only what is staged makes a commit. A failing git must not pass for nothing staged, or the changes
    // would be left out silently.
    std::vector<std::string> arguments = {"diff", "--cached", "--quiet"};
    arguments.insert(arguments.end(), Options::diff().begin(), Options::diff().end());
    ProcessOutput staged = run(arguments, place);
    if (staged.status != 0 && staged.status != 1) throw failure("diff", staged);
    if (staged.status == 1) {
        std::vector<std::string> commit = identity(place);
        commit.push_back("commit");
        commit.insert(commit.end(), Options::commit().begin(), Options::commit().end());
        commit.insert(commit.end(), {"--quiet", "-m", message});
        must(commit, place);
    }
    return head(place);
}

std::vector<std::string> leftInSubmodules(const Worktree& worktree) {
    GitPlace place = enter(worktree);
    std::vector<std::string> left;
    for (const std::string& path : gitlinks(place)) {
        fs::path folder = fs::path(worktree.path) / path;
        std::error_code error;
        if (!fs::is_directory(fs::symlink_status(folder, error))) continue;
        if (fs::exists(fs::symlink_status(folder / ".git", error))) {
            if (changedInside(folder)) left.push_back(path);
        } else if (!fs::is_empty(folder, error) && !error) {
            // One that is not checked out is skipped whole, whatever its folder holds.
            left.push_back(path);
        }
    }
    return shownNames(left);
}

} // namespace fb::Git
