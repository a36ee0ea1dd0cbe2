// The real FernbrightHost while an agent plants a link or an endless file in its worktree's own Git folder,
// where git reads a file whole: the service runs no git over the link and says which file, a git that reads
// without end stops at its memory bound and says so, and the work of other tasks goes on.

#include "HostProgramFixture.hpp"

#include <gmock/gmock.h>

#include <fstream>

namespace fb {
namespace {

namespace fs = std::filesystem;

const std::string refusedLink =
    "A file Git reads in this repository is a link or a special file, so Fern Bright runs no git in it: ";

/// The agent's step: `plant` run in its worktree's own Git folder, then done.
std::string planting(const std::string& plant) {
    return "@run cd \"$(git rev-parse --git-dir)\" && " + plant + "\n@say Done.";
}

class HostileGitFolderTest : public test::HostProgramFixture {
protected:
    UUID addProject(const std::string& name = "repo") {
        Receipt made = command(
            Command{UUID::random(),
                    CommandOp{CommandOp::addProject{support::makeRepository(root.path, name).string()}}});
        EXPECT_TRUE(made.ok) << made.message;
        return made.entity.value_or(UUID{});
    }
    /// A task's worktree's own Git folder, where its ".git" file points.
    static fs::path gitFolder(const std::string& worktree) {
        std::string word, folder;
        std::ifstream(fs::path(worktree) / ".git") >> word >> folder;
        return folder;
    }
};

TEST_F(HostileGitFolderTest, ALinkToDevZeroWhereGitReadsIsRefusedByNameAndOtherTasksGoOn) {
    launch();
    firstSync();
    UUID project = addProject();
    UUID planted =
        createTask(project, planting("mkdir rebase-merge && ln -s /dev/zero rebase-merge/head-name"));
    TaskRecord failed = waitFor(planted, TaskState::failed);
    EXPECT_EQ(failed.note, "Could not save the result: " + refusedLink +
                               (gitFolder(failed.worktree) / "rebase-merge" / "head-name").string());

    // Another project's task saves its result as usual.
    UUID other = createTask(addProject("other"), "@write notes.txt Hello from the demo agent\n@say Done.");
    waitFor(other, TaskState::reviewReady);
    expectStopsOnSigterm();
}

TEST_F(HostileGitFolderTest, AnEndlessFileWhereGitReadsStopsItsGitAtTheMemoryBound) {
    launch();
    firstSync();
    UUID project = addProject();
    UUID planted =
        createTask(project, planting("mkdir rebase-merge && truncate -s 64G rebase-merge/head-name"));
    TaskRecord failed = waitFor(planted, TaskState::failed);
    EXPECT_EQ(failed.note, "Could not save the result: git status: ran out of its memory bound of 1 GiB (a "
                           "file it reads may have no end, such as a link to a device)");
    expectStopsOnSigterm();
}

TEST_F(HostileGitFolderTest, ALinkAtAWorktreesHeadStopsTheNextTaskOfItsProjectFromStartingAndSaysWhere) {
    launch();
    firstSync();
    UUID project = addProject();
    UUID planted = createTask(project, planting("ln -sf /dev/zero HEAD"));
    TaskRecord first = waitFor(planted, TaskState::failed);
    std::string head = (gitFolder(first.worktree) / "HEAD").string();
    EXPECT_EQ(first.note, "Could not save the result: " + refusedLink + head);

    // Making the next task's worktree would have git read every worktree's HEAD.
    UUID next = createTask(project, "@say Hello.");
    EXPECT_EQ(waitFor(next, TaskState::failed).note, refusedLink + head);
    expectStopsOnSigterm();
}

} // namespace
} // namespace fb
