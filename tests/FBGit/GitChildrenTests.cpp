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
#include <optional>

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
    /// A change, and a pipe where git reads the ignore rules of its folder: the save's "git ls-files" of
    /// its new files opens it and waits.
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
    return "git ls-files: stopped after 5 seconds without progress while reading " + worktree.path +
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

    // Listed with its sub-command among its arguments, when one is given.
    auto listed = [&](const std::string& subCommand = "") {
        std::ifstream file(ledger);
        std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        auto entries = readJsonText<std::vector<ChildLedger::Entry>>(text, DateChannel::store);
        return entries && std::any_of(entries->begin(), entries->end(), [&](const ChildLedger::Entry& entry) {
                   std::ifstream command("/proc/" + std::to_string(entry.pid) + "/cmdline");
                   std::string arguments((std::istreambuf_iterator<char>(command)),
                                         std::istreambuf_iterator<char>());
                   return entry.what == "git" && entry.folder == worktree.path &&
                          (subCommand.empty() ||
                           arguments.find('\0' + subCommand + '\0') != std::string::npos);
               });
    };
    // The save lists the worktree's submodules and changed files before the "ls-files" that waits on the
    // pipe.
    ASSERT_TRUE(test::eventually([&] { return listed("ls-files"); }, std::chrono::minutes(1)))
        << "a running git is in the child ledger";

    Git::endRunning();
    EXPECT_EQ(running.get(), "git ls-files: stopped because the Host is stopping");
    EXPECT_FALSE(listed());
    EXPECT_FALSE(exists(lock));
}

TEST_F(GitChildren, OnlyATaskWorktreesOwnLockNoOlderThanTheDeadGitAndHeldByNoOneIsCleared) {
    auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
    constexpr std::int64_t minute = 60'000'000;
    // The user's own linked worktree beside the task's: its lock is the user's as much as the checkout's.
    fs::path users = root.path / "users-worktree";
    git(repo, {"worktree", "add", "-q", "-b", "users", users.string()});
    fs::path usersLock = repo / ".git" / "worktrees" / "users-worktree" / "index.lock";
    fs::path checkoutLock = repo / ".git" / "index.lock";
    struct Case {
        const char* name;
        fs::path folder, lock;
        std::int64_t since;
        bool held, cleared;
    } cases[] = {
        {"task's worktree, made after the git started", worktree.path, lock, now - minute, false, true},
        {"task's worktree, made before the git started", worktree.path, lock, now + minute, false, false},
        {"task's worktree, held open by a live process", worktree.path, lock, now - minute, true, false},
        {"the user's checkout, made after the git started", repo, checkoutLock, now - minute, false, false},
        {"the user's checkout, held open", repo, checkoutLock, now - minute, true, false},
    };
    for (const Case& c : cases) {
        write(c.lock, "");
        std::optional<std::ifstream> holder;
        if (c.held) holder.emplace(c.lock);
        Git::clearStaleLock(c.folder.string(), c.since);
        EXPECT_EQ(!exists(c.lock), c.cleared) << c.name;
        if (c.since < now) {
            write(c.lock, "");
            Git::clearAbandonedLock(c.folder.string());
            EXPECT_EQ(!exists(c.lock), c.cleared) << c.name << ", at start-up";
        }
        fs::remove(c.lock);
    }
    fs::create_directories(lock);
    Git::clearStaleLock(worktree.path, now - minute);
    EXPECT_TRUE(fs::is_directory(lock)) << "only a file is a lock";
    fs::remove(lock);

    // A git of ours ended in the user's checkout leaves the user's lock, made while it ran, alone.
    fs::path filter = root.path / "wait.sh";
    write(filter, "#!/bin/sh\nwhile :; do sleep 1; done\n");
    fs::permissions(filter, fs::perms::owner_all);
    git(repo, {"config", "filter.wait.smudge", filter.string()});
    write(repo / ".gitattributes", "*.txt filter=wait\n");
    write(repo / "held.txt", "held\n");
    commitAll(repo, "held");
    auto adding = std::async(std::launch::async, [&] {
        return refusalOf([&] {
            Git::addWorktree(repo.string(), (root.path / "held").string(), "fern/held", headOf(repo));
        });
    });
    ASSERT_TRUE(
        test::eventually([&] { return exists(root.path / "held" / ".git"); }, std::chrono::minutes(1)));
    // The user's own commits wait in their editors meanwhile.
    write(usersLock, "");
    write(checkoutLock, "");
    Git::endRunning();
    EXPECT_THAT(adding.get(), ::testing::HasSubstr("stopped because the Host is stopping"));
    EXPECT_TRUE(exists(checkoutLock)) << "the user's checkout's lock";
    EXPECT_TRUE(exists(usersLock)) << "the user's own worktree's lock";
}

} // namespace
} // namespace fb::test
