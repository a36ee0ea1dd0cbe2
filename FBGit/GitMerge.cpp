#include "FBGit/GitMerge.hpp"

#include "FBGit/GitOutput.hpp"
#include "FBGit/GitRepository.hpp"

namespace fb::Git {

namespace {

std::vector<std::string> unmerged(const GitPlace& place) {
    return pieces(mustExact({"diff", "--name-only", "--diff-filter=U", "-z"}, place), '\0');
}

} // namespace

MergeOutcome merge(const Worktree& worktree, const std::string& commit, const std::string& message) {
    GitPlace place = enter(worktree);
    checkRef(commit);
    std::vector<std::string> arguments = identity(place);
    arguments.insert(arguments.end(),
                     {"merge", "--no-ff", "--no-edit", "-m", message, "--end-of-options", commit});
    ProcessOutput output = run(arguments, place);
    if (output.ok()) return {MergeOutcome::merged{head(place)}};
    std::vector<std::string> files = unmerged(place);
    if (!files.empty()) return {MergeOutcome::conflict{std::move(files)}};
    throw failure("merge", output.errorText() + output.text());
}

void abortMerge(const Worktree& worktree) {
    try {
        run({"merge", "--abort"}, enter(worktree));
    } catch (const std::exception&) {
        // Nothing to abandon, or nowhere safe to do it.
    }
}

std::vector<std::string> unresolved(const Worktree& worktree) {
    try {
        return unmerged(enter(worktree));
    } catch (const std::exception&) {
        return {};
    }
}

void undoUnfinishedMerge(const Worktree& worktree) {
    GitPlace place = enter(worktree);
    if (run({"rev-parse", "--quiet", "--verify", "MERGE_HEAD"}, place).ok()) run({"merge", "--abort"}, place);
    if (hasChanges(place)) rewind(worktree, "HEAD");
}

void rewind(const Worktree& worktree, const std::string& commit) {
    GitPlace place = enter(worktree);
    checkRef(commit);
    // reset takes no --end-of-options; checkRef keeps the commit from reading as an option.
    must({"reset", "--hard", "--quiet", commit, "--"}, place);
    must({"clean", "-fd", "--quiet"}, place);
}

} // namespace fb::Git
