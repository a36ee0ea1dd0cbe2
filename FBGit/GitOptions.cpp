#include "FBGit/GitOptions.hpp"

#include "FBGit/GitRunner.hpp"

namespace fb::Git::Options {

const std::vector<std::string>& leading() {
    static const std::vector<std::string> options = {
        // File names as they are, not quoted octal escapes.
        "-c", "core.quotepath=false",
        // The engine's own commits and merge commits are unsigned.
        "-c", "commit.gpgsign=false",
        // Within the memory bound: big blobs streamed, not read whole (mapped packs do not count against it).
        "-c", "core.bigFileThreshold=" + std::to_string(bigFileSize),
        // No upkeep of the repository in the background after a commit: the user's own git does that.
        "-c", "gc.auto=0", "-c", "maintenance.auto=false"};
    return options;
}

const std::vector<std::string>& guard() {
    // No hooks or monitor command an agent planted, and nothing reaches a remote or starts a transport.
    static const std::vector<std::string> options = {
        "-c", "core.fsmonitor=false",  "-c", "core.hooksPath=/dev/null",
        "-c", "core.sshCommand=false", "-c", "protocol.allow=never"};
    return options;
}

const std::vector<std::string>& newWorktree() {
    // A task's worktree is a whole checkout: git copies no sparse patterns of the user's checkout into it,
    // and the checkout it starts for it (which inherits the option) leaves no file out.
    static const std::vector<std::string> options = {"-c", "core.sparseCheckout=false"};
    return options;
}

const std::vector<std::string>& merge() {
    static const std::vector<std::string> options = {
        // The engine's own commits are unsigned: asking for their signatures would refuse every merge.
        "-c", "merge.verifySignatures=false",
        // No resolution recorded for the user's own merges is replayed: it would stop the merge with the
        // file staged, unseen; a conflict is shown as the conflict it is.
        "-c", "rerere.enabled=false",
        // The message is the engine's own, read back to recognise its merges: no list of merged commits.
        "-c", "merge.log=false"};
    return options;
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
        // Every submodule's change, whatever diff.ignoreSubmodules or a submodule's own ignore says.
        "--ignore-submodules=none",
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

} // namespace fb::Git::Options
