/*
 * Checks how a ledger file of running children lets a later engine end what a dead one left
 * behind. Real `sleep` processes stand in for engines and their children, and entries pair each
 * pid with its start time so that a reused pid can be told apart. Some tests write the file by
 * hand with `put` and then call the static `left` or `reap`; others drive a ledger object through
 * `attach`, `record` and `forget`. Both kinds then read the file back or look at which processes
 * still run.
 */
#include "FBCore/ChildLedger.hpp"
#include "FBCore/ProcessTree.hpp"
#include "FBCore/Spawn.hpp"
#include "ProcessTestSupport.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>
#include <unistd.h>

namespace fb {
namespace {

using Entry = ChildLedger::Entry;

// The caller owns the process. The 30 seconds outlast the checks, yet bound how long one that is
// left over can live.
std::unique_ptr<ChildProcess> sleeper() {
    SpawnRequest request;
    request.executable = "/bin/sleep";
    request.arguments = {"30"};
    return std::make_unique<ChildProcess>(std::move(request));
}

// `pid` must be running, since its start time is dereferenced unchecked. `host` may be gone: its
// start time then becomes 1, a value no live process matches.
Entry entryOf(pid_t pid, pid_t host, const std::string& what) {
    return Entry{pid, *ChildLedger::started(pid), host, ChildLedger::started(host).value_or(1), what, {}};
}

class Ledger : public ::testing::Test {
protected:
    std::vector<Entry> onDisk() const {
        // Must read through the same date channel that `put` writes with.
        return fromJsonText<std::vector<Entry>>(test::readFile(file), DateChannel::store);
    }
    void put(const std::vector<Entry>& entries) const {
        // The temporary stream truncates the file and closes at the end of the statement, so a
        // `reap` on the next line reads the complete text.
        std::ofstream(file) << toJsonText(entries, DateChannel::store);
    }
    /// A pid that belonged to an engine that has exited.
    static pid_t deadEngine() {
        auto engine = sleeper();
        pid_t pid = engine->pid();
        ::kill(pid, SIGKILL);
        // Collecting the exit status removes the zombie; until then the pid would still name a
        // process.
        engine->wait();
        return pid;
    }

    test::TempFolder dir;
    std::string file = dir / "children.json";
};

TEST_F(Ledger, StartedIsStableAndMissingForIdsBelowTwo) {
    auto own = ChildLedger::started(::getpid());
    ASSERT_TRUE(own);
    EXPECT_EQ(ChildLedger::started(::getpid()), own);
    // Start times are microseconds since the epoch. The window runs from an hour ago to one second
    // ahead, so it assumes a test process younger than an hour.
    EXPECT_LT(*own, (static_cast<std::int64_t>(::time(nullptr)) + 1) * 1'000'000);
    EXPECT_GT(*own, (static_cast<std::int64_t>(::time(nullptr)) - 3600) * 1'000'000);
    EXPECT_FALSE(ChildLedger::started(1));
    EXPECT_FALSE(ChildLedger::started(0));
}

TEST_F(Ledger, ReapWithoutAFileWritesAnEmptyList) {
    EXPECT_TRUE(ChildLedger::reap(file).empty());
    EXPECT_EQ(test::readFile(file), "[]");
}

TEST_F(Ledger, ReapEndsOnlyChildrenOfDeadEnginesThatStillRun) {
    auto orphan = sleeper(), reused = sleeper(), otherEngine = sleeper(), othersChild = sleeper();
    pid_t dead = deadEngine();
    Entry ofDeadEngine = entryOf(orphan->pid(), dead, "check");
    Entry idReused = entryOf(reused->pid(), dead, "codex");
    // One second off the real start: the pid runs, but as a different process from the one
    // recorded, so `reap` must spare it.
    idReused.started += 1'000'000;
    Entry ofLiveEngine = entryOf(othersChild->pid(), otherEngine->pid(), "claude");
    // Same child pid as the entry before, under another live host: both entries must stay, as the
    // host decides and not the child.
    Entry own = entryOf(othersChild->pid(), ::getpid(), "check");
    put({ofDeadEngine, idReused, ofLiveEngine, own});

    // `left` lists both entries of the dead host without comparing the child's start time; `reap`
    // returns just the one it ended.
    EXPECT_EQ(ChildLedger::left(file), (std::vector<Entry>{ofDeadEngine, idReused}));
    EXPECT_EQ(ChildLedger::reap(file), std::vector<Entry>{ofDeadEngine});
    EXPECT_EQ(orphan->wait(), SIGTERM);
    EXPECT_TRUE(reused->isRunning());
    EXPECT_TRUE(othersChild->isRunning());
    EXPECT_EQ(onDisk(), (std::vector<Entry>{ofLiveEngine, own}));
}

TEST_F(Ledger, MalformedFileCountsAsEmpty) {
    // Valid JSON, but the entry lacks every field except the pid.
    std::ofstream(file) << R"([{"pid": 5}])";
    EXPECT_TRUE(ChildLedger::reap(file).empty());
    EXPECT_EQ(test::readFile(file), "[]");
}

TEST_F(Ledger, RecordsBeforeAttachAreWrittenOnAttach) {
    auto child = sleeper();
    ChildLedger ledger;
    ledger.record(child->pid(), "first");
    // A second record for the same pid replaces the first, so one entry reaches the disk.
    ledger.record(child->pid(), "second");
    EXPECT_FALSE(std::filesystem::exists(file));
    ledger.attach(file);
    EXPECT_EQ(onDisk(), std::vector<Entry>{entryOf(child->pid(), ::getpid(), "second")});
    ledger.forget(child->pid());
    EXPECT_EQ(onDisk(), std::vector<Entry>{});
}

TEST_F(Ledger, ChangesThatChangeNothingDoNotWrite) {
    ChildLedger ledger;
    ledger.attach(file);
    // With the file gone, any write by the calls below would show as its return.
    std::filesystem::remove(file);
    ledger.record(1, "init");
    ledger.record(deadEngine(), "gone");
    ledger.forget(12345);
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(Ledger, WritesKeepEntriesOfOtherLiveEnginesAndDropDeadOnes) {
    auto otherEngine = sleeper(), othersChild = sleeper(), child = sleeper();
    Entry ofLiveEngine = entryOf(othersChild->pid(), otherEngine->pid(), "claude");
    // Shares its child with the live engine's entry, so only the dead host can explain why it is
    // dropped.
    Entry ofDeadEngine = entryOf(othersChild->pid(), deadEngine(), "codex");
    put({ofDeadEngine, ofLiveEngine});
    ChildLedger ledger;
    ledger.attach(file);
    ledger.record(child->pid(), "check");
    EXPECT_EQ(onDisk(), (std::vector<Entry>{ofLiveEngine, entryOf(child->pid(), ::getpid(), "check")}));
}

TEST_F(Ledger, ConcurrentChangesLeaveTheLastStateOnDisk) {
    std::vector<std::unique_ptr<ChildProcess>> children;
    for (int i = 0; i < 8; ++i)
        children.push_back(sleeper());
    ChildLedger ledger;
    ledger.attach(file);
    std::vector<std::thread> threads;
    for (auto& child : children)
        threads.emplace_back([&ledger, pid = child->pid()] {
            ledger.record(pid, "check");
            // Each thread forgets its own pid after recording it, so the outcome depends on parity
            // and not on scheduling: 4101 stays, 4102 goes.
            if (pid % 2 == 0) ledger.forget(pid);
        });
    for (auto& thread : threads)
        thread.join();
    std::vector<Entry> expected;
    for (auto& child : children)
        if (child->pid() % 2 != 0) expected.push_back(entryOf(child->pid(), ::getpid(), "check"));
    // The ledger's own entries are expected in pid order, whichever thread recorded first.
    std::sort(expected.begin(), expected.end(), [](auto& a, auto& b) { return a.pid < b.pid; });
    EXPECT_EQ(onDisk(), expected);
}

TEST_F(Ledger, ChildOfAKilledOwnerIsEndedAtTheNextStart) {
    // A forked owner records a long-lived process and is then killed outright. The kernel ends the owner's
    // own children with it, and its keeper what carries its mark; what outlives both (here a process its
    // child left behind without the mark's environment) is the ledger's.
    GTEST_FLAG_SET(death_test_style, "fast");
    // Runs in the process that the "fast" style forks, which therefore writes to the same `file`
    // that the test reads afterwards.
    auto owner = [&] {
        ChildLedger::shared().attach(file);
        SpawnRequest request;
        request.executable = "/bin/sh";
        // `$!` is the sleeper's pid, as `env` becomes `sleep` in place. Its output goes to
        // /dev/null so that it does not hold the pipe read below.
        request.arguments = {"-c", "env -i sleep 30 >/dev/null 2>&1 & echo $!"};
        ChildProcess child(std::move(request));
        char pid[16] = {};
        (void)!::read(child.output.get(), pid, sizeof pid - 1);
        child.wait();
        ChildLedger::shared().record(std::atoi(pid), "check");
        ::raise(SIGKILL);
    };
    EXPECT_EXIT(owner(), ::testing::KilledBySignal(SIGKILL), "");
    auto left = onDisk();
    ASSERT_EQ(left.size(), 1u);
    ASSERT_TRUE(ProcessTree::isAlive(left[0].pid));
    EXPECT_EQ(ChildLedger::reap(file), left);
    EXPECT_TRUE(test::eventually([&] { return !ProcessTree::isAlive(left[0].pid); }));
    EXPECT_EQ(test::readFile(file), "[]");
}

TEST_F(Ledger, ReapEndsTheGroupOfARecordedGroupLeader) {
    // The leader's subshell starts a sleeper and exits: the sleeper leaves the leader's tree, not its group.
    std::string orphanFile = dir / "orphan.pid";
    SpawnRequest request;
    request.executable = "/bin/sh";
    // The argument after the script becomes `$0`, here the file for the orphan's pid. `exec` keeps
    // the leader's pid on the final `sleep`.
    request.arguments = {"-c", "(sleep 30 & echo $! > \"$0\"); exec sleep 30", orphanFile};
    request.newSession = true;
    ChildProcess leader(std::move(request));
    pid_t orphan = 0;
    // The orphan must be running before `reap`, or the leader could be ended before its subshell
    // starts it.
    ASSERT_TRUE(test::eventually([&] {
        std::ifstream(orphanFile) >> orphan;
        return orphan > 0 && ProcessTree::isAlive(orphan);
    }));
    put({entryOf(leader.pid(), deadEngine(), "demo")});
    // Counts recorded entries, so the orphan ended along with the group adds nothing.
    EXPECT_EQ(ChildLedger::reap(file).size(), 1u);
    leader.wait();
    EXPECT_TRUE(test::eventually([&] { return !ProcessTree::isAlive(orphan); }));
}

} // namespace
} // namespace fb
