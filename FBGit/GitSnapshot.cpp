#include "FBGit/GitSnapshot.hpp"

#include "FBGit/GitBranchStates.hpp"
#include "FBGit/GitOptions.hpp"
#include "FBGit/GitOutput.hpp"
#include "FBGit/GitRepository.hpp"
#include "FBGit/GitSubmodules.hpp"

#include <exception>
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

namespace {

/// Stages every file of the worktree into its own index and commits that tree on HEAD and `others` with
/// plumbing alone: no merge, cherry-pick, revert or sequencer state of the Git folder, no hook and no
/// template is read, and HEAD moves only from the commit it named when the save began. Without `others`,
/// a tree equal to HEAD's makes no commit. Gives HEAD afterwards.
std::string commitWorktree(const GitPlace& place, const std::vector<std::string>& others,
                           const std::string& message, std::vector<std::string>* leftOut,
                           std::vector<std::string>* grown, const std::vector<std::string>* submodules) {
    std::string old = head(place);
    Staging staging = saveStaging(place);
    stageAll(place, {}, staging, submodules);
    if (leftOut) {
        std::set<std::string> kept;
        if (grown) kept.insert(staging.grown.begin(), staging.grown.end());
        leftOut->clear();
        for (const std::string& path : staging.leftOut)
            if (!kept.contains(path)) leftOut->push_back(path);
        *leftOut = shownNames(*leftOut);
    }
    if (grown) *grown = shownNames(staging.grown);
    std::string tree = must({"write-tree"}, place);
    if (others.empty() && tree == must({"rev-parse", "--verify", "--quiet", old + "^{tree}"}, place))
        return old;
    std::vector<std::string> commit = identity(place);
    commit.insert(commit.end(), {"commit-tree", tree, "-p", old});
    for (const std::string& other : others)
        commit.insert(commit.end(), {"-p", other});
    commit.insert(commit.end(), {"-m", message});
    std::string made = must(commit, place);
    std::string subject = message.substr(0, message.find('\n'));
    must({"update-ref", "-m", "commit: " + subject, "HEAD", made, old}, place);
    return made;
}

} // namespace

std::string snapshot(const Worktree& worktree, const std::string& message, std::vector<std::string>* leftOut,
                     std::vector<std::string>* grown, const std::vector<std::string>* submodules) {
    return commitWorktree(enter(worktree), {}, message, leftOut, grown, submodules);
}

void tidy(const Worktree& worktree, Tidied& tidied, bool afterSandbox) {
    std::exception_ptr failed;
    try {
        tidied.released = clearForeignStates(worktree);
    } catch (const std::exception&) {
        failed = std::current_exception();
    }
    try {
        if (afterSandbox) tidied.undone = undoLostCheckouts(worktree, &tidied.submodules);
    } catch (const std::exception&) {
        if (!failed) failed = std::current_exception();
    }
    if (failed) std::rethrow_exception(failed);
}

std::string finishMerge(const Worktree& worktree, const std::string& source, const std::string& message) {
    GitPlace place = enter(worktree);
    checkRef(source);
    ProcessOutput merging = run({"rev-parse", "--quiet", "--verify", "MERGE_HEAD"}, place);
    std::string named = merging.ok() ? trim(printed(merging)) : std::string();
    std::string expected =
        must({"rev-parse", "--verify", "--quiet", "--end-of-options", source + "^{commit}"}, place);
    std::vector<std::string> others;
    if (named == expected) others.push_back(expected);
    std::string made = commitWorktree(place, others, message, nullptr, nullptr, nullptr);
    // The merge is over either way; a state naming anything else is not taken.
    if (!named.empty()) run({"merge", "--quit"}, place);
    return made;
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
