/*
 * Runs real shell commands through ShellJob and compares the outcome (status, timedOut, cancelled
 * and tail) with what the log file and job.tail() hold. A test builds a job from a command, a
 * folder, an environment, a log path and a tail limit, then hands it to runToEnd, which drives the
 * coroutine on an io_context of its own. The two cancel tests act from a second thread while the
 * main thread is inside run, and join that thread before they look at the results.
 */
#include "FBCore/ChildLedger.hpp"
#include "FBCore/ShellJob.hpp"
#include "FBCore/Subprocess.hpp"
#include "ProcessTestSupport.hpp"
#include "tests/DetachedHelpers.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <sstream>
#include <sys/stat.h>

namespace fb {
namespace {

class ShellJobs : public ::testing::Test {
protected:
    /// The user's home is never read: the login shell's profile comes from the temporary folder.
    Environment environment(const std::string& shell = "/bin/sh") const {
        return {{"SHELL", shell}, {"HOME", dir.path.string()}, {"PATH", "/usr/bin:/bin"}};
    }

    // The lambda may capture locals by reference because context.run() returns only once the
    // coroutine has ended and no work is left.
    static ShellJob::Outcome runToEnd(ShellJob& job, double timeout = 20) {
        asio::io_context context;
        std::optional<ShellJob::Outcome> outcome;
        asio::co_spawn(
            context, [&]() -> asio::awaitable<void> { outcome = co_await job.run(timeout); }, asio::detached);
        context.run();
        return *outcome;
    }

    test::TempFolder dir;
    std::string log = dir / "check.log";
};

TEST_F(ShellJobs, BothStreamsReachLogAndTailInOrder) {
    // An older log with looser rights is there first, so the checks below show that a run drops
    // the old text and leaves mode 0600, not 0644.
    std::ofstream(log) << "an older log";
    ::chmod(log.c_str(), 0644);
    // The pauses keep the writes to the two streams apart in time, so the expected order does not
    // depend on which stream is read first.
    ShellJob job("echo one; sleep 0.05; echo two >&2; sleep 0.05; echo three", dir.path.string(),
                 environment(), log, 1000);
    auto outcome = runToEnd(job);
    EXPECT_EQ(outcome, (ShellJob::Outcome{0, false, false, "one\ntwo\nthree\n"}));
    EXPECT_EQ(test::readFile(log), "one\ntwo\nthree\n");
    struct stat info {};
    ASSERT_EQ(::stat(log.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(ShellJobs, LogIsNeverWrittenThroughALink) {
    std::string target = dir / "elsewhere";
    std::ofstream(target) << "keep";
    std::filesystem::create_symlink(target, log);
    ShellJob job("echo out", dir.path.string(), environment(), log, 100);
    runToEnd(job);
    EXPECT_EQ(test::readFile(target), "keep");
    // Reading "out" here while the target still says "keep" shows that the log path no longer
    // leads to the target.
    EXPECT_EQ(test::readFile(log), "out\n");
}

TEST_F(ShellJobs, LongOutputKeepsABoundedTailAndAFullLog) {
    ShellJob job("seq 1 2000", dir.path.string(), environment(), log, 100);
    auto outcome = runToEnd(job);
    EXPECT_TRUE(outcome.tail.starts_with("…\n"));
    EXPECT_TRUE(outcome.tail.ends_with("\n1999\n2000\n"));
    // The limit of 100 bytes covers the kept text; the leading mark adds 4 more, three bytes for
    // "…" in UTF-8 and one for the line end.
    EXPECT_LE(outcome.tail.size(), 104u);
    EXPECT_EQ(job.tail(), outcome.tail);
    EXPECT_TRUE(test::readFile(log).starts_with("1\n2\n3\n"));
}

TEST_F(ShellJobs, CharacterSplitBetweenChunksIsKeptWhole) {
    // Octal 303 and 251 are the bytes C3 A9, which together are "é" in UTF-8. The pause makes them
    // arrive in separate reads, so a half character must be held until its second byte comes.
    ShellJob job(R"(printf '\303'; sleep 0.2; printf '\251\n')", dir.path.string(), environment(), {}, 100);
    EXPECT_EQ(runToEnd(job).tail, "é\n");
}

TEST_F(ShellJobs, LogInAMissingFolderRunsWithoutALog) {
    ShellJob job("echo fine", dir.path.string(), environment(), dir / "missing/check.log", 100);
    EXPECT_EQ(runToEnd(job), (ShellJob::Outcome{0, false, false, "fine\n"}));
}

TEST_F(ShellJobs, ShellThatCannotStartGives127) {
    ShellJob job("true", dir.path.string(), environment("/nonexistent/shell"), log, 100);
    auto outcome = runToEnd(job);
    EXPECT_EQ(outcome.status, 127);
    EXPECT_TRUE(outcome.tail.starts_with("Could not start: ")) << outcome.tail;
}

TEST_F(ShellJobs, MissingOrRelativeShellRunsTheLoginShell) {
    // The two rounds cover a SHELL that is absent and one that is not an absolute path. "$0"
    // prints the name the shell was started with, which must equal the fallback of loginShell.
    for (auto shell : {std::optional<std::string>(), std::optional<std::string>("sh")}) {
        auto env = environment();
        if (shell)
            env["SHELL"] = *shell;
        else
            env.erase("SHELL");
        ShellJob job("echo \"$0\"", dir.path.string(), env, {}, 100);
        auto outcome = runToEnd(job);
        EXPECT_EQ(outcome.tail, Subprocess::loginShell(std::nullopt) + "\n");
    }
}

TEST_F(ShellJobs, TimeOutEndsTheTree) {
    ShellJob job("sleep 30", dir.path.string(), environment(), log, 100);
    auto outcome = runToEnd(job, 0.2);
    EXPECT_TRUE(outcome.timedOut);
    EXPECT_FALSE(outcome.cancelled);
    // The status is the signal's number, so SIGTERM shows that the terminate signal was enough and
    // no kill was needed.
    EXPECT_EQ(outcome.status, SIGTERM);
}

TEST_F(ShellJobs, CancelEndsARunningJobThatTheLedgerListsMeanwhile) {
    std::string ledger = dir / "children.json";
    // Attached before the job starts, so that the job's entry goes to this file.
    ChildLedger::shared().attach(ledger);
    ShellJob job("echo started; sleep 30", dir.path.string(), environment(), log, 100);
    std::thread canceller([&] {
        // The output proves that the command is running before the ledger is read. If it never
        // comes, the thread returns without cancelling, and the 20-second time-out of runToEnd
        // still ends the job.
        if (!test::eventually([&] { return job.tail() == "started\n"; })) return;
        auto entries =
            fromJsonText<std::vector<ChildLedger::Entry>>(test::readFile(ledger), DateChannel::store);
        EXPECT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries.empty() ? "" : entries[0].what, "check");
        job.cancel();
    });
    auto outcome = runToEnd(job);
    canceller.join();
    EXPECT_TRUE(outcome.cancelled);
    EXPECT_FALSE(outcome.timedOut);
    EXPECT_EQ(outcome.status, SIGTERM);
    EXPECT_EQ(test::readFile(ledger), "[]");
}

// A check's shell runs in a namespace of its own with a /proc of its own: what it reads of itself there is
// itself, as tools that look up their own id in /proc expect.
TEST_F(ShellJobs, ACheckReadsItsOwnIdInProc) {
    // The shell itself opens the redirected file, as read is a builtin, so /proc/self is the
    // shell. Its first field matches $$ only if /proc belongs to the same process namespace as the
    // shell.
    ShellJob job("read -r pid rest </proc/self/stat; echo $$ $pid", dir.path.string(), environment(), log,
                 100);
    auto outcome = runToEnd(job);
    ASSERT_EQ(outcome.status, 0) << outcome.tail;
    std::istringstream ids(outcome.tail);
    std::string shell, own;
    ids >> shell >> own;
    EXPECT_EQ(own, shell) << "its /proc named another process";
}

TEST_F(ShellJobs, CancelWaitsOnNoCommandAndACommandThatIgnoresItEndsAfterTheGrace) {
    // Its id as this process knows it, where it runs in a namespace of its own.
    ShellJob job("trap '' TERM; " + test::writesOwnPid(dir / "shell") +
                     "; echo ready; while :; do sleep 1; done",
                 dir.path.string(), environment(), log, 100);
    bool aliveAfterCancel = false;
    std::thread canceller([&] {
        if (!test::eventually([&] { return job.tail().ends_with("\n"); })) return;
        const pid_t shell = test::outsideId(test::readFile(dir / "shell"));
        // An id of 0 or below would make kill probe a group of processes instead of this one.
        ASSERT_GT(shell, 1);
        job.cancel();
        // The command ignores SIGTERM: had cancel waited for it, the grace would have ended it by now.
        aliveAfterCancel = ::kill(shell, 0) == 0;
        // Cancelling twice must change nothing: the outcome is still cancelled, with SIGKILL as
        // its status.
        job.cancel();
    });
    auto outcome = runToEnd(job);
    canceller.join();
    EXPECT_TRUE(aliveAfterCancel) << "cancel returned before the command ended";
    EXPECT_TRUE(outcome.cancelled);
    EXPECT_EQ(outcome.status, SIGKILL) << "ended once the grace was over";
}

} // namespace
} // namespace fb
