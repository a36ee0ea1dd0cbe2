#include "FBGit/GitSnapshot.hpp"

#include "FBGit/GitOutput.hpp"
#include "FBGit/GitRepository.hpp"

#include <set>

namespace fb::Git {

std::vector<std::string> changed(const Worktree& worktree, const std::string& since, double timeout) {
    GitPlace place = enter(worktree);
    checkRef(since);
    ProcessOutput tracked =
        run({"diff", "--name-only", "-z", "--end-of-options", since, "--"}, place, {}, timeout);
    ProcessOutput untracked = run({"ls-files", "--others", "--exclude-standard", "-z"}, place, {}, timeout);
    if (!tracked.ok() || !untracked.ok()) throw failure("diff", tracked.errorText() + untracked.errorText());

    std::set<std::string> paths;
    for (const ProcessOutput* output : {&tracked, &untracked})
        for (std::string& path : pieces(output->text(), '\0'))
            paths.insert(std::move(path));
    return {paths.begin(), paths.end()};
}

std::string snapshot(const Worktree& worktree, const std::string& message) {
    GitPlace place = enter(worktree);
    must({"add", "-A"}, place);
    // A failing status must not pass for a clean tree, or the changes would be left out silently.
    if (hasChanges(place)) {
        std::vector<std::string> arguments = identity(place);
        arguments.insert(arguments.end(), {"commit", "--no-verify", "--quiet", "-m", message});
        must(arguments, place);
    }
    return head(place);
}

} // namespace fb::Git
