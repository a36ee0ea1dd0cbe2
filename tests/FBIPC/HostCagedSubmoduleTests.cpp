// The real FernbrightHost while a caged agent checks out a submodule: inside the cage the submodule's Git
// folder lies in the session's own Git folder, in memory, gone when the session ends. However the session
// ends, the worktree is left one the user's git reads, the submodule not checked out, and the timeline says
// so without claiming changes inside it.

#include "CagedStandInFixture.hpp"

#include <gmock/gmock.h>

#include <algorithm>
#include <fstream>

namespace fb {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

class HostCagedSubmoduleTest : public test::CagedStandInFixture {
protected:
    /// A caged agent checks out the repository's submodule and writes a file beside it; its result is saved,
    /// or the user stops it.
    void checkOutInTheCage(bool stopped) {
        // The submodule's own repository lies outside /tmp, which inside the cage is the session's own.
        test::TempFolder outside("/var/tmp");
        fs::path library = support::makeRepository(outside.path, "library");
        fs::path repo = makeRepo();
        support::git(repo,
                     {"-c", "protocol.file.allow=always", "submodule", "add", "-q", library.string(), "lib"});
        support::git(repo, {"commit", "-q", "-m", "library"});

        launchCaged(oneTurn("git -c protocol.file.allow=always submodule update --init > checkout.log 2>&1; "
                            "cat lib/README >> checkout.log; echo work > work.txt",
                            !stopped));
        UUID id = createCaged(addProject(repo));
        ASSERT_NE(id, UUID{}) << "the task was refused";

        fs::path worktree;
        ASSERT_TRUE(test::eventually(
            [&] {
                worktree = taskOf(id).worktree;
                return !worktree.empty() && fs::exists(worktree / "work.txt");
            },
            120s, 50ms))
            << "the agent's command did not run";
        std::string log;
        std::getline(std::ifstream(worktree / "checkout.log"), log, '\0');
        EXPECT_THAT(log, HasSubstr("checked out")) << log;
        EXPECT_THAT(log, HasSubstr("hello")) << log;
        if (stopped) {
            Receipt stop = command(Command{UUID::random(), CommandOp{CommandOp::stop{id}}});
            ASSERT_TRUE(stop.ok) << stop.message;
            EXPECT_EQ(rawValue(settled(id).state), rawValue(TaskState::stopped));
        } else {
            TaskRecord saved = reviewed(id);
            ASSERT_TRUE(saved.result);
            EXPECT_EQ(support::gitText(repo, {"ls-tree", "--name-only", saved.result->head}),
                      ".gitmodules\nREADME\ncheckout.log\nlib\nwork.txt");
        }
        const std::string undone = "These submodules were checked out inside the sandbox, whose Git folders "
                                   "end with its session, so they are no longer checked out and nothing in "
                                   "them is kept: lib.";
        EXPECT_TRUE(test::eventually([&] { return std::ranges::count(texts(id), undone) == 1; }, 60s, 50ms))
            << ::testing::PrintToString(texts(id));
        EXPECT_THAT(texts(id), Not(Contains(HasSubstr("Changes inside these submodules"))));

        // The user's own git reads the worktree as before: the submodule is there, not checked out.
        ProcessOutput status = Subprocess::run("/usr/bin/git", {"status", "--porcelain"}, worktree.string(),
                                               Subprocess::baseEnvironment(), std::nullopt, 60);
        EXPECT_TRUE(status.ok()) << status.errorText();
        EXPECT_TRUE(fs::is_directory(worktree / "lib") && fs::is_empty(worktree / "lib"));
        EXPECT_EQ(support::gitText(worktree, {"submodule", "status"}).substr(0, 1), "-");
        expectStopsOnSigterm();
    }
};

TEST_F(HostCagedSubmoduleTest, WhenItsResultIsSaved) {
    if (!canConfine()) GTEST_SKIP() << "bubblewrap cannot make a sandbox on this machine";
    checkOutInTheCage(false);
}

TEST_F(HostCagedSubmoduleTest, WhenTheUserStopsIt) {
    if (!canConfine()) GTEST_SKIP() << "bubblewrap cannot make a sandbox on this machine";
    checkOutInTheCage(true);
}

} // namespace
} // namespace fb
