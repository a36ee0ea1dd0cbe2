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

TEST_F(GitPrograms, WhatAHookPrintsIsKeptWithinABoundAndTheFailureComesFromIt) {
    // 16 MiB after its first line, on standard output (which git sends to its standard error) and error.
    writeHook("echo 'first line'\nhead -c 8388608 /dev/zero | tr '\\0' x\nhead -c 8388608 /dev/zero | tr "
              "'\\0' y >&2\nexit 3");
    ProcessOutput output =
        Git::run({"worktree", "add", "-b", "fern/loud", "--", tree("loud"), "HEAD"}, GitPlace(repo.string()));
    EXPECT_NE(output.status, 0);
    EXPECT_LE(output.stderr.size(), std::size_t(64) << 10);
    EXPECT_THAT(output.errorText(), ::testing::HasSubstr("\nfirst line\nxxx"));

    std::string refusal = support::refusal([&] {
        Git::must({"worktree", "add", "-b", "fern/louder", "--", tree("louder"), "HEAD"}, repo.string());
    });
    const std::string before = "Preparing worktree (new branch 'fern/louder')\nfirst line\n";
    EXPECT_EQ(refusal, "git worktree: " + before + std::string(600 - before.size(), 'x') + "\n…");
}

TEST_F(GitPrograms, TheEnginesCommitsStartNoBackgroundUpkeep) {
    // Two packs where the repository allows one: any automatic upkeep would pack them into one.
    for (const char* name : {"one", "two"}) {
        write(repo / name, std::string(name) + "\n");
        commitAll(repo, name);
        git(repo, {"repack", "-q"});
    }
    // Upkeep the user asks for after every commit: git's gc, and a commit-graph task of its maintenance.
    git(repo, {"config", "gc.auto", "1"});
    git(repo, {"config", "gc.autoPackLimit", "1"});
    git(repo, {"config", "gc.autoDetach", "false"});
    git(repo, {"config", "maintenance.auto", "true"});
    git(repo, {"config", "maintenance.commit-graph.enabled", "true"});
    git(repo, {"config", "maintenance.commit-graph.auto", "-1"});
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
    EXPECT_FALSE(exists(repo / ".git" / "objects" / "info" / "commit-graph"));
    EXPECT_FALSE(exists(repo / ".git" / "objects" / "info" / "commit-graphs"));
}

} // namespace
} // namespace fb::test
