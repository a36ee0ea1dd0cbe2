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

} // namespace fb::Git::Options
