#include "FBCore/ChildEnd.hpp"
#include "FBCore/ProcessTree.hpp"
#include "FBCore/Spawn.hpp"
#include "FreshNamespaces.hpp"
#include "ProcessTestSupport.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>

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
    // A start time counts clock ticks: the epoch is taken in a later one.
    ASSERT_TRUE(test::eventually(
        [&] { return ProcessTree::epoch().ticks > ProcessTree::info(older.pid())->startTicks; }));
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

/// The last id this namespace's kernel gave out, read through a descriptor opened once (a refused start
/// may leave none free).
pid_t lastIdGivenOut() {
    static const int file = ::open("/proc/sys/kernel/ns_last_pid", O_RDONLY | O_CLOEXEC);
    char text[16] = {};
    if (::pread(file, text, sizeof text - 1, 0) <= 0) return 0;
    return static_cast<pid_t>(std::atoi(text));
}

/// A start that succeeds, waited for: its id.
pid_t startOne() {
    pid_t child = ::vfork();
    if (child == 0) ::_exit(0);
    if (child > 0) ::waitpid(child, nullptr, 0);
    return child;
}

/// A start the kernel refuses after giving out an id: a descriptor for the child is asked for where none
/// is free. No process starts, and the count of started ones stays.
pid_t failOneStart() {
    int descriptor = -1;
    long child = ::syscall(SYS_clone, CLONE_PIDFD | SIGCHLD, nullptr, &descriptor, nullptr, nullptr);
    if (child == 0) ::_exit(0);
    if (child > 0) ::waitpid(static_cast<pid_t>(child), nullptr, 0);
    return lastIdGivenOut();
}

/// Every descriptor taken, so that a start asking for one fails; the first one taken, -1 when that fails.
int takeEveryDescriptor() {
    rlimit few{64, 64};
    if (::setrlimit(RLIMIT_NOFILE, &few) != 0) return -1;
    int first = ::dup(STDERR_FILENO);
    while (::dup(STDERR_FILENO) >= 0) {
    }
    return errno == EMFILE ? first : -1;
}

/// In fresh namespaces: after an epoch, a helper in a session of its own that carries a mark; then so many
/// starts (or refused starts) that the ids come round (the kernel passing over the hundreds in use) to just
/// after the epoch's last id, short of the helper's. Ends what carries the mark since the epoch.
int helperAfterIdsCameRound(bool startsRefused) {
    // A small id space where the kernel gives this namespace one of its own; else the machine's, if small.
    std::ofstream("/proc/sys/kernel/pid_max") << 1000;
    pid_t limit = 0;
    std::ifstream("/proc/sys/kernel/pid_max") >> limit;
    if (limit <= 0 || limit > 65536) return test::cannotRunHere;
    // The ids below the reserved ones are not given out again.
    for (pid_t last = 0; last < 310;)
        if ((last = startOne()) < 0) return idsDidNotComeRound;
    // Threads hold ids as processes do, and cost less to start and end.
    for (int idle = std::min(limit / 4, 1500); idle > 0; --idle)
        std::thread([] { ::pause(); }).detach();
    pid_t epochLast = lastIdGivenOut();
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
    int taken = -1;
    if (startsRefused && (lastIdGivenOut() <= 0 || (taken = takeEveryDescriptor()) < 0))
        return test::cannotRunHere;
    bool cameRound = false;
    for (pid_t count = 0; !cameRound && count < 2 * limit; ++count) {
        pid_t last = startsRefused ? failOneStart() : startOne();
        cameRound = last > epochLast && last < helper;
    }
    if (taken >= 0) ::close_range(static_cast<unsigned>(taken), ~0U, 0);
    if (!cameRound) return idsDidNotComeRound;
    ChildEnd::terminateMarked(0, false, mark, 1, since);
    return ProcessTree::isAlive(helper) ? helperOutlived : helperEnded;
}

class IdsComeRound : public ::testing::TestWithParam<bool> {};

TEST_P(IdsComeRound, WhatStartedSinceAnEpochEndsAfterTheIdsCameRound) {
    const bool startsRefused = GetParam();
    auto told = test::inFreshNamespaces([startsRefused] { return helperAfterIdsCameRound(startsRefused); });
    if (!told) GTEST_SKIP() << "no namespaces with a small id space here";
    EXPECT_NE(*told, helperOutlived) << "the helper outlived its end";
    EXPECT_NE(*told, idsDidNotComeRound);
    EXPECT_EQ(*told, helperEnded);
}

INSTANTIATE_TEST_SUITE_P(ProcessTree, IdsComeRound, ::testing::Values(false, true), [](const auto& info) {
    return std::string(info.param ? "ThroughRefusedStarts" : "ThroughStarts");
});

/// A marked process started with `arguments`, in this namespace; its id.
pid_t startMarked(std::vector<std::string> arguments, char* mark,
                  posix_spawn_file_actions_t* actions = nullptr) {
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    char* environment[] = {mark, nullptr};
    pid_t pid = 0;
    return ::posix_spawn(&pid, argv[0], actions, nullptr, argv.data(), environment) == 0 ? pid : -1;
}

/// What `newOwnerOfAFoundId` tells.
enum NewOwner { newOwnerRunsOn, newOwnerStopped, idNotTaken };

/// In fresh namespaces: a marked process that ends when asked is found by an end, and while the end waits
/// out its grace for another marked process that ignores the asking, the first one's id goes to a new,
/// unmarked process. Tells whether the end stopped or killed that new owner.
int newOwnerOfAFoundId() {
    std::ofstream("/proc/sys/kernel/pid_max") << 1000;
    pid_t limit = 0;
    std::ifstream("/proc/sys/kernel/pid_max") >> limit;
    if (limit <= 0 || limit > 65536) return test::cannotRunHere;
    // The ids below the reserved ones are not given out again.
    for (pid_t last = 0; last < 310;)
        if ((last = startOne()) < 0) return idNotTaken;
    char mark[] = "FB_TEST_MARK=owner";
    ProcessTree::Epoch since = ProcessTree::epoch();
    int ready[2];
    if (::pipe(ready) != 0) return test::cannotRunHere;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ready[1], STDOUT_FILENO);
    pid_t stubborn = startMarked({"/bin/sh", "-c", "trap '' TERM; echo; exec sleep 30"}, mark, &actions);
    ::close(ready[1]);
    char line = 0;
    if (stubborn < 0 || ::read(ready[0], &line, 1) != 1) return test::cannotRunHere;
    pid_t found = startMarked({"/bin/sleep", "30"}, mark);
    if (found < 0) return test::cannotRunHere;
    std::thread ending([&] { ChildEnd::terminateMarked(0, false, mark, 5, since); });
    ::waitpid(found, nullptr, 0);
    // The ids come round to just before the found one's (the stubborn one's may lie between), and the
    // next start takes it.
    bool wrapped = false;
    for (pid_t count = 0, last = 0; count < 2 * limit && !(wrapped && last >= found - 3); ++count) {
        pid_t next = startOne();
        wrapped = wrapped || next < last;
        last = next;
    }
    char sleep[] = "/bin/sleep", seconds[] = "30";
    char* arguments[] = {sleep, seconds, nullptr};
    pid_t owner = 0;
    for (int attempt = 0; wrapped && attempt < 4 && owner != found; ++attempt) {
        if (owner > 0) {
            ::kill(owner, SIGKILL);
            ::waitpid(owner, nullptr, 0);
        }
        if (::posix_spawn(&owner, sleep, nullptr, nullptr, arguments, nullptr) != 0) owner = 0;
    }
    ending.join();
    if (owner != found) return idNotTaken;
    return ProcessTree::isAlive(owner) ? newOwnerRunsOn : newOwnerStopped;
}

TEST(ProcessTree, AnIdFoundEarlierThatWentToAnotherProcessIsNeverStopped) {
    auto told = test::inFreshNamespaces(newOwnerOfAFoundId);
    if (!told) GTEST_SKIP() << "no namespaces with a small id space here";
    EXPECT_NE(*told, newOwnerStopped) << "the id's new owner was stopped or killed";
    EXPECT_EQ(*told, newOwnerRunsOn);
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
