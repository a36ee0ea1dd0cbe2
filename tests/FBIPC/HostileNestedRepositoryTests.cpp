// The real FernbrightHost while an agent leaves repositories of its own in its worktree, each set to run a
// program of the agent's when a git works inside it, and a rebase state that holds the user's branch. The
// save runs none of the programs and still names what is left inside them; the session's end removes the
// rebase state, and the note says which branch it held.

#include "CagedStandInFixture.hpp"

#include <gmock/gmock.h>

#include <algorithm>

namespace fb {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::Contains;

class HostileNestedRepositoryTest : public test::CagedStandInFixture {};

TEST_F(HostileNestedRepositoryTest, ACagedAgentsNestedRepositoriesRunNothingWhenItsResultIsSaved) {
    if (!canConfine()) GTEST_SKIP() << "bubblewrap cannot make a sandbox on this machine";

    // DeepSeek Harness stands in as the fake agent. Its one command makes, inside the cage, a partial clone
    // whose promisor remote runs its script through ext:: to fetch the ignore file its index holds, with a
    // new file beside it; and a repository whose own settings run a program as its file-system monitor and
    // as the clean filter of a tracked file whose times it then changes.
    fs::path ran = root.path / "planted-program-ran";
    std::string making = R"script(set -e
commit() { git -c user.name=A -c user.email=a@example.com commit -q "$@"; }
git init -q sub && cd sub
commit --allow-empty -m empty
echo '*.o' > .gitignore && git add .gitignore && git update-index --skip-worktree .gitignore
blob="$(git rev-parse :.gitignore)" && rm .gitignore
rm -f ".git/objects/$(echo "$blob" | cut -c1-2)/$(echo "$blob" | cut -c3-)"
printf '#!/bin/sh\ntouch RAN\nexit 1\n' > .git/x.sh && chmod +x .git/x.sh
git config remote.origin.url "ext::sh $PWD/.git/x.sh"
git config remote.origin.promisor true
git config extensions.partialClone origin
git config core.repositoryFormatVersion 1
git config protocol.ext.allow always
echo left > left.txt
cd .. && git init -q mon && cd mon
echo '*.txt filter=x' > .gitattributes && echo n > n.txt && git add . && commit -m mon
printf '#!/bin/sh\ntouch RAN\nexit 1\n' > .git/monitor.sh && chmod +x .git/monitor.sh
git config core.fsmonitor "$PWD/.git/monitor.sh"
git config filter.x.clean "sh -c 'touch RAN; cat'"
touch -d 2001-01-01 n.txt
)script";
    for (auto at = making.find("RAN"); at != std::string::npos; at = making.find("RAN", at))
        making.replace(at, 3, ran.string());
    launchCaged(oneTurn(making));
    UUID id = createCaged(addProject(makeRepo()));
    ASSERT_NE(id, UUID{}) << "the task was refused";
    TaskRecord saved = reviewed(id);
    ASSERT_TRUE(fs::exists(fs::path(saved.worktree) / "sub" / "left.txt"))
        << "the agent's command did not run";

    EXPECT_FALSE(fs::exists(ran)) << "a program the agent planted ran outside the cage";
    EXPECT_THAT(texts(id),
                Contains("Changes inside these submodules are not part of the result and stay only "
                         "in the worktree: mon, sub."));
    // Both repositories are in the result, at the commits the agent made.
    ASSERT_TRUE(saved.result);
    EXPECT_EQ(saved.result->files, 2);
    // The plants are real: git working inside each runs what it planted.
    for (const char* inside : {"sub", "mon"}) {
        SCOPED_TRACE(inside);
        Subprocess::run("/usr/bin/git", {"ls-files", "--others", "--exclude-standard"},
                        (fs::path(saved.worktree) / inside).string(), Subprocess::baseEnvironment(),
                        std::nullopt, 60);
        EXPECT_TRUE(fs::exists(ran));
        fs::remove(ran);
    }
    expectStopsOnSigterm();
}

TEST_F(HostileNestedRepositoryTest, ARebaseStateHoldingTheUsersBranchIsRemovedAtTheSessionsEnd) {
    struct Ending {
        const char* name;
        const char* script; ///< what the agent does after its plant
        bool stopped;       ///< whether the user stops it
    };
    const std::vector<Ending> endings = {{"its turn ends and its result is saved", "@say Done.", false},
                                         {"the user stops it", "@sleep 600", true}};
    fs::path repo = makeRepo();
    // The user works on another branch, and moves main by hand now and then.
    support::git(repo, {"checkout", "-q", "-b", "dev"});
    launch();
    firstSync();
    UUID project = addProject(repo);
    for (const Ending& ending : endings) {
        SCOPED_TRACE(ending.name);
        UUID id = createTask(project, "@run cd \"$(git rev-parse --git-dir)\" && mkdir rebase-merge && "
                                      "echo refs/heads/main > rebase-merge/head-name && "
                                      "git rev-parse HEAD > rebase-merge/onto && echo main > BISECT_START && "
                                      "echo start > BISECT_LOG\n" +
                                          std::string(ending.script));
        fs::path folder;
        auto gitFolder = [&] {
            std::string worktree = taskOf(id).worktree;
            if (!worktree.empty()) folder = support::gitText(worktree, {"rev-parse", "--absolute-git-dir"});
            return !folder.empty();
        };
        if (ending.stopped) {
            // Stopped once the plant is there.
            ASSERT_TRUE(test::eventually([&] { return gitFolder() && fs::exists(folder / "BISECT_LOG"); },
                                         120s, 50ms));
            Receipt stopped = command(Command{UUID::random(), CommandOp{CommandOp::stop{id}}});
            ASSERT_TRUE(stopped.ok) << stopped.message;
            EXPECT_EQ(rawValue(settled(id).state), rawValue(TaskState::stopped));
        } else {
            reviewed(id);
            ASSERT_TRUE(gitFolder());
        }
        // The note follows the session's end.
        ASSERT_TRUE(test::eventually(
            [&] {
                return std::ranges::count(texts(id),
                                          std::string("Removed the rebase or bisect state left in this "
                                                      "task's worktree, which kept these branches from "
                                                      "being moved or deleted: main.")) == 1;
            },
            60s, 50ms));

        support::git(repo, {"branch", "-f", "main", "HEAD"});
        for (const char* state : {"rebase-merge", "BISECT_START", "BISECT_LOG"})
            EXPECT_FALSE(fs::exists(folder / state)) << state;
    }
    expectStopsOnSigterm();
}

} // namespace
} // namespace fb
