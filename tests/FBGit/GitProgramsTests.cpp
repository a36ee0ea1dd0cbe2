// The programs git starts (hooks, filters) run as they do in a terminal: the memory bound is git's own, a
// program git waits on is no stall, and only git's time-out bounds it, naming it; the engine's own commits
// start no background upkeep of the repository.

#include "GitFixture.hpp"
#include "tests/Refusal.hpp"

#include "FBGit/GitSnapshot.hpp"
#include "FBGit/GitWorktree.hpp"

#include <gmock/gmock.h>

#include <filesystem>

namespace fb::test {
namespace {

namespace fs = std::filesystem;

class GitPrograms : public GitFixture {
protected:
    void SetUp() override {
        GitFixture::SetUp();
        repo = makeRepo("repo");
        hook = repo / ".git" / "hooks" / "post-checkout";
    }
    void writeHook(const std::string& body) {
        write(hook, "#!/bin/sh\n" + body + "\n");
        fs::permissions(hook, fs::perms(0755));
    }
    std::string tree(const std::string& name) { return (root.path / "trees" / name).string(); }

    fs::path repo, hook;
};

TEST_F(GitPrograms, AHookNeedingMoreMemoryThanGitsBoundWorks) {
    // Reads 1.2 GiB into one buffer of its own, which it holds whole.
    writeHook("exec dd if=/dev/zero of=/dev/null bs=1200M count=1 iflag=fullblock status=none");
    Git::addWorktree(repo.string(), tree("big"), "fern/big", "HEAD");
    EXPECT_TRUE(exists(fs::path(tree("big")) / "README"));
}

TEST_F(GitPrograms, AHookThatWorksLongerThanTheStallLimitIsNoStall) {
    writeHook("sleep 8");
    Git::addWorktree(repo.string(), tree("slow"), "fern/slow", "HEAD");
    EXPECT_TRUE(exists(fs::path(tree("slow")) / "README"));
}

TEST_F(GitPrograms, AGitThatTimesOutWhileItsProgramRunsNamesTheProgram) {
    writeHook("sleep 30");
    std::string refusal = support::refusal([&] {
        Git::run({"worktree", "add", "-b", "fern/slow", "--", tree("slow"), "HEAD"}, GitPlace(repo.string()),
                 {}, 1);
    });
    EXPECT_EQ(refusal,
              "git worktree: timed out after 1 seconds while a program it started was still running: " +
                  hook.string());
}

TEST_F(GitPrograms, TheEnginesCommitsStartNoBackgroundUpkeep) {
    // Two packs where the repository allows one: any automatic upkeep would pack them into one.
    for (const char* name : {"one", "two"}) {
        write(repo / name, std::string(name) + "\n");
        commitAll(repo, name);
        git(repo, {"repack", "-q"});
    }
    git(repo, {"config", "gc.autoPackLimit", "1"});
    git(repo, {"config", "gc.autoDetach", "false"});
    auto packs = [&] {
        int count = 0;
        for (const auto& entry : fs::directory_iterator(repo / ".git" / "objects" / "pack"))
            count += entry.path().extension() == ".pack";
        return count;
    };
    ASSERT_EQ(packs(), 2);

    Worktree worktree = addTaskWorktree(repo, headOf(repo));
    write(fs::path(worktree.path) / "notes.txt", "notes\n");
    EXPECT_NE(Git::snapshot(worktree, "save"), headOf(repo));
    EXPECT_EQ(packs(), 2);
}

} // namespace
} // namespace fb::test
