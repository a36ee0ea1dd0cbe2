#include "FBCore/ProcessTree.hpp"
#include "FBCore/Spawn.hpp"
#include "FreshNamespaces.hpp"
#include "ProcessTestSupport.hpp"

#include <gtest/gtest.h>

#include <spawn.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <future>
#include <thread>
#include <unistd.h>

namespace fb {
namespace {

using Clock = std::chrono::steady_clock;

/// A three-level tree: top.sh starts middle.sh, which starts a sleep; each writes its pid.
class ThreeLevels : public ::testing::Test {
protected:
    void start(const std::string& middleTrap) {
        dir.script("middle.sh", middleTrap + "\necho $$ > '" + (dir / "middle.pid") +
                                    "'\nsleep 30 &\necho $! > '" + (dir / "leaf.pid") + "'\nwait");
        SpawnRequest request;
        request.executable = dir.script("top.sh", "sh '" + (dir / "middle.sh") + "' &\nwait");
        top = std::make_unique<ChildProcess>(std::move(request));
        ASSERT_TRUE(test::eventually([&] { return !test::readFile(dir / "leaf.pid").empty(); }));
        middle = std::stoi(test::readFile(dir / "middle.pid"));
        leaf = std::stoi(test::readFile(dir / "leaf.pid"));
    }

    bool anyAlive() const {
        return ProcessTree::isAlive(top->pid()) || ProcessTree::isAlive(middle) || ProcessTree::isAlive(leaf);
    }

    test::TempFolder dir;
    std::unique_ptr<ChildProcess> top;
    pid_t middle = 0, leaf = 0;
};

TEST_F(ThreeLevels, DescendantsAreListedLastFoundFirst) {
    start("");
    EXPECT_EQ(ProcessTree::descendants(top->pid()), (std::vector<pid_t>{leaf, middle}));
    EXPECT_EQ(ProcessTree::descendants(leaf), std::vector<pid_t>{});
    ProcessTree::terminate(top->pid(), 2);
}

TEST_F(ThreeLevels, TreeThatObeysTheTerminateSignalEndsBeforeTheGrace) {
    start("");
    auto began = Clock::now();
    ProcessTree::terminate(top->pid(), 10);
    EXPECT_LT(Clock::now() - began, std::chrono::seconds(5));
    EXPECT_TRUE(test::eventually([&] { return !anyAlive(); }));
}

TEST_F(ThreeLevels, SurvivorOfTheTerminateSignalIsKilledAfterTheGrace) {
    start("trap '' TERM");
    auto began = Clock::now();
    ProcessTree::terminate(top->pid(), 0.3);
    EXPECT_GE(Clock::now() - began, std::chrono::milliseconds(300));
    EXPECT_TRUE(test::eventually([&] { return !anyAlive(); }));
}

TEST(ProcessTree, AGroupEndsWithWhatLeftItsLeadersTree) {
    test::TempFolder dir;
    SpawnRequest request;
    // The subshell exits at once, so its sleep is no longer below the leader, only in its group.
    request.executable =
        dir.script("leader.sh", "(sleep 30 & echo $! > '" + (dir / "orphan.pid") + "')\nsleep 30");
    request.newSession = true;
    ChildProcess leader(std::move(request));
    ASSERT_TRUE(test::eventually([&] { return !test::readFile(dir / "orphan.pid").empty(); }));
    pid_t orphan = std::stoi(test::readFile(dir / "orphan.pid"));
    ASSERT_TRUE(test::eventually([&] {
        auto below = ProcessTree::descendants(leader.pid());
        return std::find(below.begin(), below.end(), orphan) == below.end();
    }));
    EXPECT_EQ(ProcessTree::info(orphan)->group, leader.pid());

    ProcessTree::terminate(leader.pid(), 2);
    EXPECT_TRUE(ProcessTree::isAlive(orphan));
    ProcessTree::terminateGroup(leader.pid(), 2);
    EXPECT_TRUE(test::eventually([&] { return !ProcessTree::isAlive(orphan); }));
}

TEST(ProcessTree, AGroupEndsWithAMemberStartedWhileItEnds) {
    test::TempFolder dir;
    SpawnRequest request;
    // The leader answers the terminate signal by starting one more member, after any scan of the group.
    request.executable = dir.script("leader.sh", "trap 'sleep 30 & echo $! > \"" + (dir / "late.pid") +
                                                     "\"; exit 0' TERM\ntouch '" + (dir / "ready") +
                                                     "'\nwhile :; do sleep 0.05; done");
    request.newSession = true;
    ChildProcess leader(std::move(request));
    ASSERT_TRUE(test::eventually([&] { return std::filesystem::exists(dir / "ready"); }));

    ProcessTree::terminateGroup(leader.pid(), 2);
    ASSERT_TRUE(test::eventually([&] { return !test::readFile(dir / "late.pid").empty(); }));
    pid_t late = std::stoi(test::readFile(dir / "late.pid"));
    EXPECT_TRUE(test::eventually([&] { return !ProcessTree::isAlive(late); }));
}

/// A child that sleeps, started on a thread of its own that waits until `release` is set.
class ChildOfAThread {
public:
    ChildOfAThread() {
        thread = std::thread([this] {
            tid = ::gettid();
            SpawnRequest request;
            request.executable = "/bin/sleep";
            request.arguments = {"30"};
            child = std::make_unique<ChildProcess>(std::move(request));
            started.set_value();
            released.get_future().wait();
        });
        started.get_future().wait();
    }
    ~ChildOfAThread() {
        released.set_value();
        thread.join();
        child->end(0);
    }

    pid_t tid = 0;
    std::unique_ptr<ChildProcess> child;

private:
    std::promise<void> started, released;
    std::thread thread;
};

TEST(ProcessTree, DescendantsStartedByAnotherThreadAreFound) {
    ChildOfAThread other;
    auto below = ProcessTree::descendants(::getpid());
    EXPECT_NE(std::find(below.begin(), below.end(), other.child->pid()), below.end());
}

TEST(ProcessTree, WhatStartedSinceAnEpochIsFoundButNotWhatStartedBeforeNorAThread) {
    SpawnRequest request;
    request.executable = "/bin/sleep";
    request.arguments = {"30"};
    ChildProcess older(std::move(request));
    auto since = ProcessTree::epoch();
    ASSERT_TRUE(since.known);
    ChildOfAThread newer;
    auto contains = [](const std::vector<pid_t>& list, pid_t pid) {
        return std::find(list.begin(), list.end(), pid) != list.end();
    };
    auto found = ProcessTree::startedSince(since);
    EXPECT_TRUE(contains(found, newer.child->pid()));
    EXPECT_FALSE(contains(found, older.pid()));
    EXPECT_FALSE(contains(found, newer.tid)) << "a thread is no process";
    // An epoch the kernel did not tell: everything.
    auto all = ProcessTree::startedSince({});
    EXPECT_TRUE(contains(all, older.pid()));
    EXPECT_TRUE(contains(all, newer.child->pid()));
    older.end(0);
}

/// What `helperAfterIdsCameRound` tells.
enum IdsCameRound { helperEnded, helperOutlived, idsDidNotComeRound };

/// In fresh namespaces: after an epoch, a helper in a session of its own that carries a mark; then so many
/// starts that the ids come round (the kernel passing over the hundreds in use) to just after the epoch's
/// last id, short of the helper's. Ends what carries the mark since the epoch.
int helperAfterIdsCameRound() {
    // A small id space where the kernel gives this namespace one of its own; else the machine's, if small.
    std::ofstream("/proc/sys/kernel/pid_max") << 1000;
    pid_t limit = 0;
    std::ifstream("/proc/sys/kernel/pid_max") >> limit;
    if (limit <= 0 || limit > 65536) return test::cannotRunHere;
    auto startOne = [] {
        pid_t child = ::vfork();
        if (child == 0) ::_exit(0);
        if (child > 0) ::waitpid(child, nullptr, 0);
        return child;
    };
    // The ids below the reserved ones are not given out again.
    for (pid_t last = 0; last < 310;)
        if ((last = startOne()) < 0) return idsDidNotComeRound;
    // Threads hold ids as processes do, and cost less to start and end.
    for (int idle = std::min(limit / 4, 1500); idle > 0; --idle)
        std::thread([] { ::pause(); }).detach();
    ProcessTree::Epoch since = ProcessTree::epoch();
    // Ids given out and free again before the helper's, where the ids come round to.
    for (int freed = 0; freed < 100; ++freed)
        startOne();
    char sleep[] = "/bin/sleep", seconds[] = "30", mark[] = "FB_TEST_MARK=wrap";
    char* arguments[] = {sleep, seconds, nullptr};
    char* environment[] = {mark, nullptr};
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t helper = 0;
    if (::posix_spawn(&helper, sleep, nullptr, &attributes, arguments, environment) != 0)
        return test::cannotRunHere;
    bool cameRound = false;
    for (pid_t count = 0; !cameRound && count < 2 * limit; ++count) {
        pid_t last = startOne();
        cameRound = last > since.lastPid && last < helper;
    }
    if (!cameRound) return idsDidNotComeRound;
    ProcessTree::terminateMarked(0, false, mark, 1, since);
    return ProcessTree::isAlive(helper) ? helperOutlived : helperEnded;
}

TEST(ProcessTree, WhatStartedSinceAnEpochEndsAfterTheIdsCameRound) {
    auto told = test::inFreshNamespaces(helperAfterIdsCameRound);
    if (!told) GTEST_SKIP() << "no namespaces with a small id space here";
    EXPECT_NE(*told, helperOutlived) << "the helper outlived its end";
    EXPECT_NE(*told, idsDidNotComeRound);
    EXPECT_EQ(*told, helperEnded);
}

TEST(ProcessTree, IdsBelowTwoAreNeverAlive) {
    for (pid_t pid : {-1, 0, 1})
        EXPECT_FALSE(ProcessTree::isAlive(pid)) << pid;
    EXPECT_TRUE(ProcessTree::isAlive(::getpid()));
}

TEST(ProcessTree, ExitedButUnreapedChildIsNotAlive) {
    pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ASSERT_TRUE(test::eventually([&] { return ProcessTree::info(child)->state == 'Z'; }));
    EXPECT_FALSE(ProcessTree::isAlive(child));
    ::waitpid(child, nullptr, 0);
}

TEST(ProcessTree, InfoReadsAProcessWhoseNameHoldsParentheses) {
    test::TempFolder dir;
    SpawnRequest request;
    request.executable = dir.script("odd) (name", "sleep 30");
    ChildProcess child(std::move(request));
    auto info = ProcessTree::info(child.pid());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->parent, ::getpid());
    EXPECT_GT(info->startTicks, 0u);
}

} // namespace
} // namespace fb
