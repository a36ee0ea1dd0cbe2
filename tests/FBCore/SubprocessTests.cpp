/*
 * Runs scripts and system tools through Subprocess and checks what comes back: status, bytes,
 * text, time-outs and the environment of a child. The first tests call Subprocess::run, many of
 * them through sh(). The later ones use a small script as the login shell, whose printed PATH
 * feeds probeLoginPath, baseEnvironment and which. The SubprocessEnvironment tests run through
 * inFreshProcess and set SHELL before their first call, because the login PATH must not have been
 * computed yet.
 */
#include "FBCore/HostError.hpp"
#include "FBCore/ProcessTree.hpp"
#include "FBCore/Subprocess.hpp"
#include "ProcessTestSupport.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <functional>

namespace fb {
namespace {

using Clock = std::chrono::steady_clock;
// Expected login paths end with these folders, and a probe that finds nothing usable gives them
// alone.
const std::string tools(Subprocess::toolFolders);

// Runs the script without a folder or an environment of its own. The finite time-out turns a
// script that hangs into a HostError instead of a stalled test run.
ProcessOutput sh(const std::string& script, std::optional<Bytes> input = std::nullopt, double timeout = 10) {
    return Subprocess::run("/bin/sh", {"-c", script}, std::nullopt, std::nullopt, std::move(input), timeout);
}

Bytes bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

// Uses the steady clock, so a change of the system time cannot disturb the bounds checked with it.
double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

TEST(Subprocess, FailingChildReportsStatusAndTrimmedErrorText) {
    auto output = sh("echo out; echo '  bad thing' >&2; exit 2");
    EXPECT_FALSE(output.ok());
    EXPECT_EQ(output.status, 2);
    EXPECT_EQ(output.text(), "out\n");
    // Only the error text is trimmed, here of two leading spaces and the line end; text() above
    // keeps its line end.
    EXPECT_EQ(output.errorText(), "bad thing");
}

TEST(Subprocess, ChildEndedBySignalReportsTheSignalNumber) {
    // The status is the bare signal number, 15, and not the 128 + 15 = 143 that a shell would
    // report for such a child.
    EXPECT_EQ(sh("kill -TERM $$").status, SIGTERM);
}

TEST(Subprocess, InputReachesTheChildWhole) {
    // One MiB is far more than a pipe holds by default, so cat stalls unless its output is read
    // while its input is still being written. The "end" shows that the last bytes arrive too.
    std::string big(1 << 20, 'x');
    big += "end";
    auto output = Subprocess::run("/bin/cat", {}, std::nullopt, std::nullopt, bytes(big), 10);
    EXPECT_TRUE(output.ok());
    EXPECT_EQ(output.stdout, bytes(big));
}

TEST(Subprocess, ChildThatIgnoresItsInputStillReturns) {
    // The child exits without reading, so writing its input meets a closed pipe. That must not
    // count as a failure of the run.
    auto output = sh("exit 0", Bytes(1 << 20, 'y'));
    EXPECT_TRUE(output.ok());
}

TEST(Subprocess, ABoundKeepsTheHeadOrTheTailOfEachStreamAsItIsRead) {
    using Keep = Subprocess::OutputBound::Keep;
    // Far more than a pipe holds, on both streams.
    const std::string script = "seq 1 200000; seq 1 100000 >&2";
    // The unbounded output is the reference from which the expected pieces are cut.
    ProcessOutput whole = sh(script);
    // Neither helper checks n, which must not exceed the size; 1000 is far below the output of
    // both streams.
    auto head = [](const Bytes& all, std::size_t n) { return Bytes(all.begin(), all.begin() + n); };
    auto tail = [](const Bytes& all, std::size_t n) { return Bytes(all.end() - n, all.end()); };

    // The bound holds for each stream on its own, and keeping the tail lets the script run to its
    // end, hence status 0.
    ProcessOutput last = Subprocess::run("/bin/sh", {"-c", script}, std::nullopt, std::nullopt, std::nullopt,
                                         10, {Keep::tail, 1000});
    EXPECT_EQ(last.status, 0);
    EXPECT_EQ(last.stdout, tail(whole.stdout, 1000));
    EXPECT_EQ(last.stderr, tail(whole.stderr, 1000));

    // No status is checked here, since seq may still be writing when its pipe is closed.
    ProcessOutput first = Subprocess::run("/bin/sh", {"-c", "seq 1 200000"}, std::nullopt, std::nullopt,
                                          std::nullopt, 10, {Keep::head, 1000});
    EXPECT_EQ(first.stdout, head(whole.stdout, 1000));

    // A child that would write for ever meets the closed pipe once the head is read.
    ProcessOutput endless = Subprocess::run("/usr/bin/yes", {}, std::nullopt, std::nullopt, std::nullopt, 10,
                                            {Keep::head, 1 << 20});
    EXPECT_EQ(endless.stdout.size(), 1u << 20);
}

TEST(Subprocess, InvalidUTF8IsReplacedInTextButKeptInBytes) {
    // Octal 377 is the byte FF, which never occurs in valid UTF-8. In text() it becomes U+FFFD,
    // the bytes EF BF BD.
    auto output = sh(R"(printf 'a\377b')");
    EXPECT_EQ(output.stdout, (Bytes{'a', 0xFF, 'b'}));
    // The literal is split because "b" is a hexadecimal digit and would otherwise be read as part
    // of the escape before it.
    EXPECT_EQ(output.text(), "a\xEF\xBF\xBD"
                             "b");
}

TEST(Subprocess, RunsInTheGivenDirectoryWithExactlyTheGivenEnvironment) {
    test::TempFolder dir;
    Environment only{{"ONLY", "this"}};
    EXPECT_EQ(Subprocess::run("/bin/pwd", {}, dir.path.string(), only, std::nullopt, 10).text(),
              dir.path.string() + "\n");
    // Besides the child's own mark and tmux folder, which it has whatever its environment.
    std::string printed =
        Subprocess::run("/usr/bin/env", {}, dir.path.string(), only, std::nullopt, 10).text();
    EXPECT_TRUE(printed.starts_with("ONLY=this\nFERN_BRIGHT_KEEPER_MARK=")) << printed;
    EXPECT_NE(printed.find("\nTMUX_TMPDIR="), std::string::npos) << printed;
    // Three line ends mean three variables: ONLY, the mark and the tmux folder.
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 3) << printed;
}

TEST(Subprocess, LaunchFailureIsThrown) {
    // A program that cannot start is an exception here, whereas ShellJob reports it as status 127.
    EXPECT_THROW(Subprocess::run("/nonexistent/tool", {}, std::nullopt, std::nullopt, std::nullopt, 5),
                 HostError);
}

TEST(Subprocess, TimeOutEndsTheTreeAndNamesTheExecutable) {
    test::TempFolder dir;
    // Ignores the terminate signal, so it is killed after the one-second grace.
    std::string stubborn =
        dir.script("stubborn.sh", "trap '' TERM\necho started\nwhile :; do sleep 0.05; done");
    auto start = Clock::now();
    try {
        Subprocess::run(stubborn, {}, std::nullopt, std::nullopt, std::nullopt, 0.2);
        FAIL() << "no time-out";
    } catch (const HostError& error) {
        // The message has the file's name only, not its path in the temporary folder.
        EXPECT_EQ(error.description, "stubborn.sh timed out");
    }
    double elapsed = secondsSince(start);
    // The lower bound is the time-out of 0.2 seconds plus the grace of 1 second. The upper one
    // shows that the loop was really ended.
    EXPECT_GE(elapsed, 1.2);
    EXPECT_LT(elapsed, 5.0);
}

TEST(Subprocess, OutputHeldOpenByADescendantIsReadForABoundedTime) {
    // The background sleep keeps standard output open after the shell itself has exited.
    auto start = Clock::now();
    // The script prints the id of the background sleep, so that the test can kill it and leave
    // nothing running.
    auto output = sh("sleep 30 & echo $!");
    double elapsed = secondsSince(start);
    pid_t sleeper = std::stoi(output.text());
    ::kill(sleeper, SIGKILL);
    EXPECT_TRUE(output.ok());
    // After the shell's exit the pipe is read for about two seconds more, far less than the 30
    // seconds of the sleep or the time-out of 10. The run still counts as successful.
    EXPECT_GE(elapsed, 1.9);
    EXPECT_LT(elapsed, 6.0);
}

TEST(Subprocess, LoginShellFallsBackToThePasswdShellThenSh) {
    EXPECT_EQ(Subprocess::loginShell("/bin/bash"), "/bin/bash");
    std::string fallback = Subprocess::loginShell(std::nullopt);
    EXPECT_TRUE(fallback.starts_with("/"));
    // A bare name is not an absolute path and is treated like a missing shell.
    EXPECT_EQ(Subprocess::loginShell("zsh"), fallback);
}

TEST(Subprocess, LoginPathProbe) {
    struct Case {
        const char* name;
        const char* body;
        std::string expected;
    };
    // The path is the last line that is not empty, so a greeting before it does no harm. Output
    // without a slash, no output, a failing status (even after a good path) and a shell slower
    // than the 0.5 seconds given below all leave just the tool folders.
    const Case cases[] = {
        {"plain", R"(printf '%s' /usr/bin:/bin)", "/usr/bin:/bin:" + tools},
        {"greeting", R"(echo 'Welcome back'; echo; printf '%s\n\n' /opt/x/bin)", "/opt/x/bin:" + tools},
        {"no slash", "printf 'nothing here'", tools},
        {"empty", "exit 0", tools},
        {"failure", "printf '%s' /usr/bin; exit 1", tools},
        {"slow", "sleep 30", tools},
    };
    test::TempFolder dir;
    for (const auto& c : cases) {
        // The script exits with 9 unless its first argument is -lc, so a probe that called the
        // shell differently would fail the first two cases. Each round writes the same file anew.
        std::string shell = dir.script("shell", std::string("[ \"$1\" = -lc ] || exit 9\n") + c.body);
        EXPECT_EQ(Subprocess::probeLoginPath(shell, 0.5), c.expected) << c.name;
    }
    // A shell that cannot be started is no error for the probe either.
    EXPECT_EQ(Subprocess::probeLoginPath(dir / "missing", 0.5), tools);
}

/// Runs `check` in a fresh copy of this test program, where the login PATH is not yet computed.
/// `check` returns what went wrong, or the empty text.
void inFreshProcess(const std::function<std::string()>& check) {
    // In this style the test program is executed again rather than just forked, so values computed
    // once per process start out empty.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The exit code carries the verdict, and the problem goes to stderr, where it shows up in the
    // failure message. By the time of _Exit, which runs no destructors, check has returned and its
    // temporary folder is already destroyed.
    EXPECT_EXIT(
        {
            std::string problem = check();
            std::fputs(problem.c_str(), stderr);
            std::_Exit(problem.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

std::string describe(const Environment& environment) {
    std::string text;
    for (const auto& [name, value] : environment)
        text += name + "=" + value + "\n";
    return text;
}

TEST(SubprocessEnvironment, HoldsOnlyPathLangPassedThroughHomeAndTerm) {
    inFreshProcess([] {
        test::TempFolder dir;
        // Clearing and setting variables below touches only the fresh process. FOO is set to show
        // that an unlisted variable is not passed on.
        std::string shell = dir.script("shell", "printf '%s' /usr/bin:/bin");
        ::clearenv();
        ::setenv("HOME", "/home/someone", 1);
        ::setenv("FOO", "bar", 1);
        ::setenv("LANG", "de_DE.UTF-8", 1);
        ::setenv("SHELL", shell.c_str(), 1);
        Environment expected{{"PATH", "/usr/bin:/bin:" + tools},
                             {"LANG", "de_DE.UTF-8"},
                             {"HOME", "/home/someone"},
                             {"SHELL", shell},
                             {"TERM", "dumb"}};
        auto plain = Subprocess::baseEnvironment();
        if (plain != expected) return "plain:\n" + describe(plain);
        // Extra entries win over the computed ones, PATH included, and new names are added.
        auto replaced = Subprocess::baseEnvironment({{"TERM", "xterm"}, {"PATH", "/x"}, {"EXTRA", "1"}});
        expected["TERM"] = "xterm";
        expected["PATH"] = "/x";
        expected["EXTRA"] = "1";
        if (replaced != expected) return "with extra:\n" + describe(replaced);
        return std::string();
    });
}

TEST(SubprocessEnvironment, MissingHomeAndLangGetDefaults) {
    inFreshProcess([] {
        test::TempFolder dir;
        // The failing shell leaves PATH with the tool folders alone.
        std::string shell = dir.script("shell", "exit 1");
        ::clearenv();
        ::setenv("SHELL", shell.c_str(), 1);
        auto environment = Subprocess::baseEnvironment();
        // A name that is missing reads as the empty text here and so counts as a problem.
        if (environment["PATH"] != tools || environment["LANG"] != "en_US.UTF-8" ||
            environment["HOME"].empty())
            return describe(environment);
        return std::string();
    });
}

TEST(SubprocessEnvironment, WhichTakesTheFirstExecutableFileOnTheLoginPath) {
    inFreshProcess([] {
        test::TempFolder dir;
        std::filesystem::create_directories(dir.path / "a");
        std::filesystem::create_directories(dir.path / "b");
        std::string shell = dir.script("shell", "printf '%s' " + (dir / "a") + ":" + (dir / "b"));
        dir.script("a/tool", "exit 0");
        dir.script("b/tool", "exit 0");
        std::ofstream(dir / "b/plain") << "not executable";
        // A folder normally has execute rights too, so which must also check that it has found a
        // file.
        std::filesystem::create_directories(dir.path / "b/folder.d");
        ::setenv("SHELL", shell.c_str(), 1);
        // Both folders hold an executable "tool"; a comes first in the printed PATH and must win.
        if (Subprocess::which("tool") != dir / "a/tool") return std::string("tool not found in a");
        if (Subprocess::which("plain")) return std::string("non-executable file found");
        if (Subprocess::which("folder.d")) return std::string("folder found");
        // Neither a nor b holds sh, so it can only be found in the tool folders added after the
        // shell's own PATH.
        if (Subprocess::which("sh") != "/usr/bin/sh" && Subprocess::which("sh") != "/bin/sh")
            return std::string("sh not found in the tool folders");
        return std::string();
    });
}

} // namespace
} // namespace fb
