// Git children that wait on a planted pipe, the stop of the service, and the lock a killed git leaves.

#include "GitFixture.hpp"

#include "FBCore/ChildLedger.hpp"
#include "FBCore/HostError.hpp"
#include "FBGit/GitChildren.hpp"
#include "FBGit/GitGuard.hpp"
#include "FBGit/GitLocks.hpp"
#include "FBGit/GitQueue.hpp"
#include "FBGit/GitRepository.hpp"
#include "FBGit/GitSnapshot.hpp"
#include "FBGit/GitWorktree.hpp"
#include "tests/Eventually.hpp"

#include <gmock/gmock.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <future>

namespace fb::test {
namespace {

namespace fs = std::filesystem;

std::string refusalOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const HostError& error) {
        return error.description;
    }
    return "no failure";
}

class GitChildren : public GitFixture {
protected:
    void SetUp() override {
        GitFixture::SetUp();
        repo = makeRepo("repo");
        worktree = addTaskWorktree(repo, headOf(repo));
        lock = repo / ".git" / "worktrees" / "task" / "index.lock";
    }
    /// A change, and a pipe where git reads the ignore rules of its folder: "git add" opens it and waits.
    /// Below the top folder, where only the wait itself can tell it.
    void plant() {
        write(fs::path(worktree.path) / "sub" / "notes.txt", "notes\n");
        ASSERT_EQ(::mkfifo((fs::path(worktree.path) / "sub" / ".gitignore").c_str(), 0600), 0);
    }
    void unplant() { fs::remove(fs::path(worktree.path) / "sub" / ".gitignore"); }

    fs::path repo, lock;
    Worktree worktree;
};

std::string stalled(const Worktree& worktree) {
    return "git add: stopped after 5 seconds without progress while reading " + worktree.path +
           "/sub/.gitignore, which may be a pipe or socket";
}

TEST_F(GitChildren, AGitWaitingOnAPlantedPipeIsEndedAndTheQueueGoesOn) {
    plant();
    fs::path other = makeRepo("other");
    GitQueue queue;
    auto waiting = std::async(std::launch::async, [&] {
        return queue.call([&] { return refusalOf([&] { Git::snapshot(worktree, "save"); }); });
    });
    // Another task's Git step, queued behind the one that waits.
    EXPECT_EQ(queue.call([&] { return Git::head(GitPlace(other.string())); }), headOf(other));
    EXPECT_EQ(waiting.get(), stalled(worktree));

    // The lock the ended git held is gone, so the next save works once the pipe is.
    EXPECT_FALSE(exists(lock));
    unplant();
    EXPECT_NE(Git::snapshot(worktree, "save"), headOf(repo));
}

TEST_F(GitChildren, TheStopEndsRunningGitsAtOnceAndTheLedgerListsThemMeanwhile) {
    plant();
    fs::path ledger = root.path / "children.json";
    ChildLedger::shared().attach(ledger);
    auto running =
        std::async(std::launch::async, [&] { return refusalOf([&] { Git::snapshot(worktree, "save"); }); });

    auto listed = [&] {
        std::ifstream file(ledger);
        std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        auto entries = readJsonText<std::vector<ChildLedger::Entry>>(text, DateChannel::store);
        return entries && std::any_of(entries->begin(), entries->end(), [&](const ChildLedger::Entry& entry) {
                   return entry.what == "git" && entry.folder == worktree.path;
               });
    };
    ASSERT_TRUE(test::eventually(listed, std::chrono::minutes(1))) << "a running git is in the child ledger";

    Git::endRunning();
    EXPECT_EQ(running.get(), "git add: stopped because the Host is stopping");
    EXPECT_FALSE(listed());
    EXPECT_FALSE(exists(lock));
}

TEST_F(GitChildren, OnlyALockNoOlderThanTheDeadGitIsCleared) {
    auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
    constexpr std::int64_t minute = 60'000'000;
    struct Case {
        const char* name;
        fs::path folder, lock;
        std::int64_t since;
        bool cleared;
    } cases[] = {
        {"worktree, made after the git started", worktree.path, lock, now - minute, true},
        {"repository, made after the git started", repo, repo / ".git" / "index.lock", now - minute, true},
        {"made before the git started", worktree.path, lock, now + minute, false},
    };
    for (const Case& c : cases) {
        write(c.lock, "");
        Git::clearStaleLock(c.folder.string(), c.since);
        EXPECT_EQ(!exists(c.lock), c.cleared) << c.name;
        fs::remove(c.lock);
    }
    fs::create_directories(lock);
    Git::clearStaleLock(worktree.path, now - minute);
    EXPECT_TRUE(fs::is_directory(lock)) << "only a file is a lock";
}

} // namespace
} // namespace fb::test
