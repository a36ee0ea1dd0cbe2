#include "FBGit/GitMerge.hpp"

#include "FBGit/GitOptions.hpp"
#include "FBGit/GitOutput.hpp"
#include "FBGit/GitRepository.hpp"
#include "FBGit/GitSubmodules.hpp"

namespace fb::Git {

namespace {

/// "diff" naming the files left unmerged, with the options of every diff (no git run inside a submodule).
std::vector<std::string> unmergedQuestion() {
    std::vector<std::string> arguments = {"diff", "--name-only", "--diff-filter=U", "-z"};
    arguments.insert(arguments.end(), Options::diff().begin(), Options::diff().end());
    return arguments;
}

std::vector<std::string> unmerged(const GitPlace& place) {
    return shownNames(mustExact(unmergedQuestion(), place));
}

bool mergeInProgress(const GitPlace& place) {
    return run({"rev-parse", "--quiet", "--verify", "MERGE_HEAD"}, place).ok();
}

/// Abandons a merge in progress; harmless without one.
void abandon(const GitPlace& place) {
    try {
        run({"merge", "--abort"}, place);
    } catch (const std::exception&) {
        // Nothing to abandon, or nowhere safe to do it.
    }
}

/// The name git merges into: HEAD's branch without "refs/heads/", else what HEAD names.
std::string mergedInto(const GitPlace& place) {
    ProcessOutput output = run({"symbolic-ref", "--quiet", "HEAD"}, place);
    if (!output.ok()) return "HEAD";
    std::string name = trim(printed(output));
    constexpr std::string_view branches = "refs/heads/";
    return name.starts_with(branches) ? name.substr(branches.size()) : name;
}

std::vector<std::string> concatenated(std::vector<std::string> first, const std::vector<std::string>& then) {
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

} // namespace

MergeOutcome merge(const Worktree& worktree, const std::string& commit, const std::string& message) {
    GitPlace place = enter(worktree);
    checkRef(commit);
    std::vector<std::string> options = concatenated(identity(place), Options::merge());
    try {
        Options::NamedValues settings = Options::mergeSettings(mergedInto(place));
        for (auto& setting : ignoringSubmodules(place))
            settings.push_back(std::move(setting));
        std::vector<std::string> arguments =
            concatenated(concatenated(options, {"merge"}), Options::mergeCommand());
        ProcessOutput output = run(concatenated(arguments, {"-m", message, "--end-of-options", commit}),
                                   place, Options::inEnvironment(settings));
        if (std::vector<std::string> files = output.ok() ? std::vector<std::string>() : unmerged(place);
            !files.empty())
            return {MergeOutcome::conflict{std::move(files)}};
        if (mergeInProgress(place)) {
            // Git stopped before its commit with every file merged (a setting of the user's told it to):
            // the merge is finished here.
            std::vector<std::string> commit = concatenated(options, {"commit"});
            commit = concatenated(commit, Options::commit());
            must(concatenated(commit, {"--quiet", "-m", message}), place);
            return {MergeOutcome::merged{head(place)}};
        }
        if (output.ok()) return {MergeOutcome::merged{head(place)}};
        throw failure("merge", output.errorText() + output.text());
    } catch (const std::exception&) {
        // A failed merge leaves none in progress, so that it can be tried again.
        abandon(place);
        throw;
    }
}

void abortMerge(const Worktree& worktree) {
    try {
        abandon(enter(worktree));
    } catch (const std::exception&) {
        // Nowhere safe to abandon it.
    }
}

std::vector<std::string> unresolved(const Worktree& worktree) {
    GitPlace place = enter(worktree);
    ProcessOutput output;
    try {
        output = run(unmergedQuestion(), place);
    } catch (const HostError&) {
        // Git could not run or answer: nothing is known to be left unresolved.
        return {};
    }
    if (!output.ok()) throw failure("diff", output);
    return shownNames(printed(output));
}

void undoUnfinishedMerge(const Worktree& worktree) {
    GitPlace place = enter(worktree);
    if (mergeInProgress(place)) run({"merge", "--abort"}, place);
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
