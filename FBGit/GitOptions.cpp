#include "FBGit/GitOptions.hpp"

#include "FBGit/GitSettings.hpp"

namespace fb::Git::Options {

const std::vector<std::string>& leading() {
    static const std::vector<std::string> options = Settings::commandLine(Settings::Where::everywhere);
    return options;
}

const std::vector<std::string>& guard() {
    static const std::vector<std::string> options = Settings::commandLine(Settings::Where::guarded);
    return options;
}

const std::vector<std::string>& newWorktree() {
    static const std::vector<std::string> options = Settings::commandLine(Settings::Where::newWorktree);
    return options;
}

const std::vector<std::string>& merge() {
    static const std::vector<std::string> options = Settings::commandLine(Settings::Where::merge);
    return options;
}

const std::vector<std::string>& mergeCommand() {
    static const std::vector<std::string> options = {
        // A merge commit whatever merge.ff says, with the engine's message and no editor.
        "--no-ff", "--no-edit",
        // Git's own strategy: pull.twohead or pull.octopus could name "ours", which drops the work, or a
        // program git-merge-<name> found on the PATH.
        "--strategy=ort",
        // No summary of the changed files for no one to read (merge.stat): a diff of its own, which can
        // take minutes on a large file under a slow diff.algorithm.
        "--no-stat"};
    return options;
}

Environment inEnvironment(const NamedValues& settings) {
    Environment environment;
    for (std::size_t i = 0; i < settings.size(); ++i) {
        environment["GIT_CONFIG_KEY_" + std::to_string(i)] = settings[i].first;
        environment["GIT_CONFIG_VALUE_" + std::to_string(i)] = settings[i].second;
    }
    if (!settings.empty()) environment["GIT_CONFIG_COUNT"] = std::to_string(settings.size());
    return environment;
}

NamedValues mergeSettings(const std::string& branch) {
    // Git reads the branch's merge options (-s, -X, --squash, -S, ...) before the command line, and adds
    // a strategy or strategy option given there to those of the command line: they are fixed empty.
    return {{"branch." + branch + ".mergeOptions", ""}};
}

const std::vector<std::string>& diff() {
    static const std::vector<std::string> options = {
        // Plain text, whatever color.ui or color.diff says.
        "--no-color",
        // Git's own comparison of what the files hold: no external diff program (diff.external, a diff
        // driver's command) and no textconv, which may fail, hang, or show a file as it is not.
        "--no-ext-diff", "--no-textconv",
        // A submodule's change as the commits it moves between, under the usual file header, never a log
        // or a diff of its files without one (diff.submodule).
        "--submodule=short",
        // Every submodule's move between commits, whatever diff.ignoreSubmodules or a submodule's own ignore
        // says; never what is inside its folder, which git would learn from a git run there, under the
        // submodule's own settings and filters (the agent's).
        "--ignore-submodules=dirty",
        // The headers' usual prefixes, by which a patch's part is matched to its file (diff.noprefix,
        // diff.mnemonicPrefix).
        "--src-prefix=a/", "--dst-prefix=b/",
        // Paths from the top of the repository (diff.relative), in git's own order (diff.orderFile).
        "--no-relative", "-O/dev/null",
        // Renames found, whatever diff.renames says, so counts, patches and lists pair files alike.
        "-M",
        // Hunks as git shapes them by default (diff.interHunkContext, diff.indentHeuristic).
        "--inter-hunk-context=0", "--indent-heuristic",
        // The algorithm the time budgets of a comparison are set for (diff.algorithm=minimal can take many
        // minutes on a large file).
        "--diff-algorithm=myers"};
    return options;
}

const std::vector<std::string>& commit() {
    static const std::vector<std::string> options = {
        // No pre-commit or commit-msg hook.
        "--no-verify",
        // What is staged is committed even where the user's ignore settings hide a submodule's move from
        // commit's own test for something to commit.
        "--allow-empty"};
    return options;
}

const std::vector<std::string>& status() {
    static const std::vector<std::string> options = {
        // Every submodule's move, never what is inside it: as on every diff.
        "--ignore-submodules=dirty",
        // Each path on its own line, whatever status.renames says.
        "--no-renames"};
    return options;
}

} // namespace fb::Git::Options
