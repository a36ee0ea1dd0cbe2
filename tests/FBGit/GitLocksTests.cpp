// Which index lock the engine clears in a task's worktree: only the one of the worktree's own Git folder as
// git reads its pointer, and never while a git of that worktree is at work.

#include "GitFixture.hpp"

#include "FBCore/Spawn.hpp"
#include "FBGit/GitLocks.hpp"
#include "tests/Eventually.hpp"

#include <chrono>

namespace fb::test {
namespace {

namespace fs = std::filesystem;

class GitLocks : public GitFixture {
protected:
    void SetUp() override {
        GitFixture::SetUp();
        repo = makeRepo("repo");
        worktree = addTaskWorktree(repo, headOf(repo));
    }
    /// Clears the worktree's lock as after a git of ours that started a minute ago ended, and as at start-up.
    void clearBothWays() {
        auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
        Git::clearStaleLock(worktree.path, now - 60'000'000);
        Git::clearAbandonedLock(worktree.path);
    }

    fs::path repo;
    Worktree worktree;
};

TEST_F(GitLocks, APointerThroughALinkNamedWorktreesLeavesTheCheckoutsLockAlone) {
    // Read as text, the pointer names a record among worktree records; the link leads to the checkout.
    fs::create_directories(root.path / "elsewhere");
    fs::create_directory_symlink(repo, root.path / "elsewhere" / "worktrees");
    write(fs::path(worktree.path) / ".git",
          "gitdir: " + (root.path / "elsewhere" / "worktrees" / ".git").string());
    fs::path checkoutLock = repo / ".git" / "index.lock";
    write(checkoutLock, "");
    clearBothWays();
    EXPECT_TRUE(exists(checkoutLock));
}

TEST_F(GitLocks, TheLockOfACommitWaitingOnItsEditorStays) {
    // "git commit -a" writes its lock and closes it before it starts the editor.
    write(fs::path(worktree.path) / "README", "changed\n");
    fs::path ready = root.path / "ready", done = root.path / "done";
    fs::path editor = root.path / "editor.sh";
    write(editor, "#!/bin/sh\ntouch '" + ready.string() + "'\nwhile [ ! -e '" + done.string() +
                      "' ]; do sleep 0.05; done\necho Saved > \"$1\"\n");
    fs::permissions(editor, fs::perms::owner_all);
    SpawnRequest request;
    request.executable = "/usr/bin/env";
    request.arguments = {"GIT_EDITOR=" + editor.string(),
                         "/usr/bin/git",
                         "-c",
                         "user.name=Test",
                         "-c",
                         "user.email=test@example.com",
                         "commit",
                         "-q",
                         "-a"};
    request.directory = worktree.path;
    ChildProcess commit(std::move(request));
    ASSERT_TRUE(test::eventually([&] { return exists(ready); }, std::chrono::minutes(1)));
    fs::path lock = repo / ".git" / "worktrees" / "task" / "index.lock";
    ASSERT_TRUE(exists(lock));

    clearBothWays();
    EXPECT_TRUE(exists(lock));
    write(done, "");
    EXPECT_EQ(commit.wait(), 0);
    EXPECT_FALSE(exists(lock));
}

} // namespace
} // namespace fb::test
