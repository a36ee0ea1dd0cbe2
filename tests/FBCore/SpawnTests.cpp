/*
 * Starts small system programs through SpawnRequest and ChildProcess and reads back what they were
 * given: descriptors, signal state, session, streams, folder and environment. Several tests pass a
 * request() to outputOf(), which returns only the text; those that need the child's id, mark or
 * status hold the ChildProcess themselves. The rest cover the order of the hooks, launch errors, a
 * child dropped while it runs, and writing to a closed pipe.
 */
#include "FBCore/HostError.hpp"
#include "FBCore/ProcessTree.hpp"
#include "FBCore/Spawn.hpp"
#include "ProcessTestSupport.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fb {
namespace {

// Reads until every writer has closed the pipe (a count of 0) or a read fails. The buffer has no
// terminating zero, so the count gives the length to append.
std::string readAll(FileDescriptor& fd) {
    std::string text;
    char buffer[4096];
    ssize_t count;
    while ((count = ::read(fd.get(), buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(count));
    return text;
}

SpawnRequest request(std::string executable, std::vector<std::string> arguments = {}) {
    SpawnRequest request;
    request.executable = std::move(executable);
    request.arguments = std::move(arguments);
    return request;
}

// Reads to the end before waiting: a child with more output than the pipe holds would block in its
// write and never exit if wait came first.
std::string outputOf(SpawnRequest request) {
    ChildProcess child(std::move(request));
    std::string text = readAll(child.output);
    child.wait();
    return text;
}

// Returns the whole line without its line end, or the empty text if there is none. The colon keeps
// a name from matching a longer one that starts the same way.
std::string statusLine(const std::string& status, const std::string& name) {
    std::istringstream lines(status);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with(name + ":")) return line;
    return {};
}

TEST(Spawn, ChildInheritsOnlyItsThreeStandardDescriptors) {
    int leaked = ::open("/dev/null", O_RDONLY); // deliberately without O_CLOEXEC
    ASSERT_GE(leaked, 3);
    // "$$" is the shell's own id, so the listing shows the descriptors of the process that was
    // spawned.
    std::string fds = outputOf(request("/bin/sh", {"-c", "ls /proc/$$/fd"}));
    ::close(leaked);
    EXPECT_EQ(fds, "0\n1\n2\n");
}

TEST(Spawn, ChildStartsWithDefaultSignalsAndAnEmptyMask) {
    // A blocked signal and an ignored one both survive exec, so without a reset in the spawn they
    // would show up in the child's status.
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    auto oldInterrupt = std::signal(SIGINT, SIG_IGN);

    std::string status = outputOf(request("/bin/cat", {"/proc/self/status"}));

    // Restored before the checks, so that the changed signal state reaches no other test.
    std::signal(SIGINT, oldInterrupt);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    EXPECT_EQ(statusLine(status, "SigBlk"), "SigBlk:\t0000000000000000");
    // glibc's posix_spawn leaves its two internal signals (32, 33) ignored; every other one is reset.
    auto ignored = std::stoull(statusLine(status, "SigIgn").substr(7), nullptr, 16);
    // In this hexadecimal mask signal n is bit n - 1, so 32 and 33 are 0x80000000 and 0x100000000,
    // together 0x180000000. The substr(7) above skips "SigIgn:", and stoull skips the tab.
    EXPECT_EQ(ignored & ~0x180000000ull, 0u);
}

TEST(Spawn, NewSessionMakesTheChildItsLeader) {
    for (bool newSession : {false, true}) {
        pid_t pid = 0;
        auto cat = request("/bin/cat", {"/proc/self/stat"});
        cat.newSession = newSession;
        // The hook keeps the id, as outputOf takes the request over and its child is gone when it
        // returns.
        cat.onLaunch = [&](pid_t launched) { pid = launched; };
        std::string stat = outputOf(std::move(cat));
        // The second field is the program's name in parentheses and may itself hold spaces or a
        // parenthesis. Parsing therefore starts after the last ")" and the space that follows it.
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string state;
        pid_t parent = 0, group = 0, session = 0;
        fields >> state >> parent >> group >> session;
        // A session has the id of its leader, so the two are equal only if the child began a
        // session of its own.
        EXPECT_EQ(session == pid, newSession);
        EXPECT_EQ(parent, ::getpid());
    }
}

TEST(Spawn, StandardErrorCanShareTheOutputPipe) {
    test::TempFolder dir;
    auto sh = request("/bin/sh", {"-c", "echo one; echo two >&2; pwd"});
    sh.directory = dir.path.string();
    sh.errors = SpawnRequest::Errors::withOutput;
    EXPECT_EQ(outputOf(std::move(sh)), "one\ntwo\n" + dir.path.string() + "\n");
}

TEST(Spawn, ExitHandlerRunsAfterLaunchHookAndBeforeWaitReturns) {
    std::vector<std::string> events;
    auto sh = request("/bin/sh", {"-c", "kill -9 $$"});
    // Both hooks refer to events, which is declared before the child and so outlives it.
    sh.onLaunch = [&](pid_t) { events.push_back("launch"); };
    sh.onExit = [&](int status) { events.push_back("exit " + std::to_string(status)); };
    ChildProcess child(std::move(sh));
    EXPECT_EQ(child.wait(), 9);
    EXPECT_FALSE(child.isRunning());
    EXPECT_EQ(events, (std::vector<std::string>{"launch", "exit 9"}));
}

TEST(Spawn, EnvironmentIsExactlyTheGivenMapWithTheChildsMarkAndTmuxFolder) {
    auto env = request("/usr/bin/env");
    // The last three entries are planted: the mark and the tmux folder must be replaced by the
    // child's own values, and TMUX must not arrive at all.
    env.environment = Environment{{"ONLY", "this"},
                                  {"FERN_BRIGHT_KEEPER_MARK", "planted"},
                                  {"TMUX_TMPDIR", "/planted"},
                                  {"TMUX", "/tmp/tmux-1000/default,1,0"}};
    std::string output, folder;
    {
        ChildProcess child(std::move(env));
        char buffer[4096];
        for (ssize_t count; (count = ::read(child.output.get(), buffer, sizeof buffer)) > 0;)
            output.append(buffer, static_cast<std::size_t>(count));
        child.wait();
        std::string before = "ONLY=this\n" + child.mark() + "\nTMUX_TMPDIR=";
        ASSERT_TRUE(output.starts_with(before) && output.ends_with("\n")) << output;
        // Takes what lies between the expected start and the final line end. A further variable
        // printed after the folder would become part of this path and make the stat below fail.
        folder = output.substr(before.size(), output.size() - before.size() - 1);
        EXPECT_TRUE(child.mark().starts_with("FERN_BRIGHT_KEEPER_MARK=")) << child.mark();
        struct stat info {};
        ASSERT_EQ(::stat(folder.c_str(), &info), 0) << folder;
        EXPECT_TRUE(S_ISDIR(info.st_mode) && (info.st_mode & 0777) == 0700) << folder;
    }
    EXPECT_FALSE(std::filesystem::exists(folder)) << "the tmux folder outlived its child";
}

TEST(Spawn, LaunchFailureNamesWhatIsMissing) {
    struct Case {
        std::string executable;
        std::optional<std::string> directory;
        std::string sentence;
    };
    // In the second case the program exists and only the folder is missing, so the message must
    // name the folder and not the program.
    const Case cases[] = {
        {"/nonexistent/tool", std::nullopt, "/nonexistent/tool: No such file or directory"},
        {"/bin/sh", "/nonexistent/folder", "/nonexistent/folder: No such file or directory"},
    };
    for (const auto& c : cases) {
        auto missing = request(c.executable);
        missing.directory = c.directory;
        try {
            ChildProcess child(std::move(missing));
            ADD_FAILURE() << c.executable << " launched";
        } catch (const HostError& error) {
            EXPECT_EQ(error.description, c.sentence);
        }
    }
}

TEST(Spawn, DroppingARunningChildKillsIt) {
    pid_t pid = 0;
    {
        ChildProcess child(request("/bin/sleep", {"30"}));
        // Copied out because the child is gone after the closing brace. Nothing waits for the
        // 30-second sleep, so the destructor has to end it.
        pid = child.pid();
        EXPECT_TRUE(ProcessTree::isAlive(pid));
    }
    EXPECT_FALSE(ProcessTree::isAlive(pid));
}

TEST(Spawn, WriteToAClosedPipeFailsWithoutSignal) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    // Cleared so that the EPIPE below can only come from this write. A plain write to a pipe
    // without a reader also raises SIGPIPE, which by default ends the whole test program.
    errno = 0;
    EXPECT_EQ(writeWithoutSigpipe(fds[1], "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
    ::close(fds[1]);
}

} // namespace
} // namespace fb
