// How children end with this process: a child is tied to the process, not to the thread that started it;
// a session leader that ends while this process runs leaves the rest of its group alone; the next
// engine's ledger sweep ends what remains of the group of a leader that ended with a dead engine; and
// ending a child (or a check) ends what it detached, in the background or in a session of its own, and
// all that a helper ignoring SIGTERM keeps starting, while another child's helpers run on; and each child
// has a tmux of its own, which ends with it, while another child's and the user's own tmux run on, or,
// where its folder cannot be made, none rather than the user's.

#include "FBCore/ChildKeeper.hpp"
#include "FBCore/ChildLedger.hpp"
#include "FBCore/HostError.hpp"
#include "FBCore/ProcessTree.hpp"
#include "FBCore/ShellJob.hpp"
#include "FBCore/Spawn.hpp"
#include "FreshNamespaces.hpp"
#include "ProcessTestSupport.hpp"
#include "tests/DetachedHelpers.hpp"
#include "tests/ScopedVariable.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include <csignal>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <thread>
#include <unistd.h>

namespace fb {
namespace {

using namespace std::chrono_literals;

SpawnRequest request(std::string executable, std::vector<std::string> arguments) {
    SpawnRequest request;
    request.executable = std::move(executable);
    request.arguments = std::move(arguments);
    return request;
}

/// A session leader that starts a sleep in its group, prints the sleep's pid and exits.
struct LeftMember {
    pid_t leader = 0;
    std::int64_t leaderStarted = 0;
    pid_t member = 0;
};

LeftMember leaveAMember() {
    auto sh = request("/bin/sh", {"-c", "read -r go; sleep 30 >/dev/null 2>&1 & echo $!"});
    sh.newSession = true;
    sh.input = SpawnRequest::Input::pipe;
    ChildProcess child(std::move(sh));
    LeftMember left{child.pid(), ChildLedger::started(child.pid()).value_or(0), 0};
    EXPECT_EQ(::write(child.input.get(), "\n", 1), 1);
    child.input.reset();
    std::string text;
    char buffer[64];
    for (ssize_t count; (count = ::read(child.output.get(), buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(count));
    EXPECT_EQ(child.wait(), 0);
    left.member = static_cast<pid_t>(std::stoi(text));
    return left;
}

TEST(ChildEnd, AChildRunsOnAfterTheThreadThatStartedItHasEnded) {
    std::unique_ptr<ChildProcess> child;
    std::thread([&] { child = std::make_unique<ChildProcess>(request("/bin/sleep", {"30"})); }).join();
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(child->isRunning());
}

// The keeper, a shell meant to outlive this process, is reaped once it has ended while this process runs. In
// a fresh copy of this test program, whose keeper no other test needs.
TEST(ChildEnd, AKeeperThatEndedIsReapedRatherThanLeftAZombie) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto problem = []() -> std::string {
        ChildProcess started(request("/bin/true", {}));
        started.wait();
        pid_t keeper = 0;
        for (pid_t child : ProcessTree::children(::getpid()))
            if (ProcessTree::procFile(child, "cmdline", 1 << 16).value_or("").find("read -r mark") !=
                std::string::npos)
                keeper = child;
        if (keeper == 0 || !ChildKeeper::watching()) return "no keeper";
        ::kill(keeper, SIGKILL);
        if (!test::eventually([&] {
                auto process = ProcessTree::info(keeper);
                return !process || process->state == 'Z';
            }))
            return "the keeper did not end";
        if (ChildKeeper::watching()) return "a keeper that ended still watches";
        if (ProcessTree::info(keeper)) return "the keeper was left a zombie";
        return "";
    };
    EXPECT_EXIT(
        {
            std::string found = problem();
            std::fputs(found.c_str(), stderr);
            std::_Exit(found.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Linux takes a thread's name of at most 15 bytes and refuses a longer one, which leaves the program's.
TEST(ChildEnd, TheThreadThatStartsChildrenShowsItsOwnName) {
    EXPECT_EQ(ChildProcess(request("/bin/true", {})).wait(), 0);
    std::set<std::string> names;
    for (const auto& thread : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string name;
        std::getline(std::ifstream(thread.path() / "comm"), name);
        names.insert(name);
    }
    EXPECT_TRUE(names.contains("fernbright.fork")) << "no thread of this process is named so";
}

TEST(ChildEnd, PipesWorkWhenThisProcessHasNoStandardInput) {
    int saved = ::dup(STDIN_FILENO);
    ::close(STDIN_FILENO);
    std::string through;
    {
        auto cat = request("/bin/cat", {});
        cat.input = SpawnRequest::Input::pipe;
        ChildProcess child(std::move(cat));
        EXPECT_EQ(::write(child.input.get(), "through", 7), 7);
        child.input.reset();
        char buffer[16];
        auto count = ::read(child.output.get(), buffer, sizeof buffer);
        through.assign(buffer, static_cast<std::size_t>(std::max<ssize_t>(count, 0)));
        EXPECT_EQ(child.wait(), 0);
    }
    ::dup2(saved, STDIN_FILENO);
    ::close(saved);
    EXPECT_EQ(through, "through");
}

TEST(ChildEnd, ALeaderThatEndsWhileThisProcessRunsLeavesItsGroupAlone) {
    LeftMember left = leaveAMember();
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(ProcessTree::isAlive(left.member)) << "the rest of the group was ended with its leader";
    ::kill(left.member, SIGKILL);
}

TEST(ChildEnd, TheNextEngineEndsWhatRemainsOfTheGroupOfALeaderThatEndedWithItsEngine) {
    test::TempFolder dir;
    LeftMember left = leaveAMember();
    ChildProcess engine(request("/bin/true", {}));
    std::int64_t engineStarted = ChildLedger::started(engine.pid()).value_or(1);
    engine.wait();
    ChildLedger::Entry entry{left.leader, left.leaderStarted, engine.pid(), engineStarted, "claude", {}};
    std::ofstream(dir / "children.json") << toJsonText(std::vector{entry}, DateChannel::store);

    EXPECT_EQ(ChildLedger::reap(dir / "children.json"), std::vector{entry});
    EXPECT_TRUE(test::eventually([&] { return !ProcessTree::isAlive(left.member); }, 5s));
    EXPECT_EQ(test::readFile(dir / "children.json"), "[]");
}

using test::detachesHelpers;

std::set<pid_t> helpersIn(const std::filesystem::path& pids, std::size_t count) {
    std::set<pid_t> found = test::helpersIn(pids, count, std::chrono::seconds(10));
    EXPECT_EQ(found.size(), count) << "no helpers in " << pids;
    return found;
}

bool anyAlive(const std::set<pid_t>& pids) {
    return std::any_of(pids.begin(), pids.end(), ProcessTree::isAlive);
}

void killAll(const std::set<pid_t>& pids) {
    for (pid_t pid : pids)
        if (ProcessTree::isAlive(pid)) ::kill(pid, SIGKILL);
}

/// How the owner ends a child that detached helpers.
struct Ending {
    const char* name;
    bool leadsSession;
    bool childEndsFirst;       ///< the child exits on its own before its owner ends it
    bool ownNamespace = false; ///< in a namespace of its own, where the kernel makes one
    bool leavesRunning = false;
    bool ownProc = false; ///< with a /proc of its namespace's own, as an agent harness has
};

void PrintTo(const Ending& ending, std::ostream* out) {
    *out << ending.name;
}

class ChildEndTakesHelpers : public ::testing::TestWithParam<Ending> {};

TEST_P(ChildEndTakesHelpers, EndingAChildEndsWhatItDetachedAndNotAnotherChildsHelpers) {
    test::TempFolder dir;
    auto start = [&](const std::string& name) {
        // In a namespace of its own, its helpers end with it: it waits until the test has found them.
        std::string then = !GetParam().childEndsFirst ? "; exec sleep 300"
                           : GetParam().ownNamespace
                               ? "; until [ -e " + std::string(dir / "found") + " ]; do sleep 0.05; done"
                               : std::string();
        auto sh = request("/bin/sh", {"-c", detachesHelpers(dir / name) + then});
        sh.newSession = GetParam().leadsSession;
        sh.ownNamespace = GetParam().ownNamespace;
        sh.leavesRunning = GetParam().leavesRunning;
        sh.ownProc = GetParam().ownProc;
        return std::make_unique<ChildProcess>(std::move(sh));
    };
    auto ended = start("ended"), other = start("other");
    std::set<pid_t> helpers = helpersIn(dir / "ended", 2), others = helpersIn(dir / "other", 2);
    std::ofstream(dir / "found").flush();
    if (GetParam().childEndsFirst) {
        EXPECT_EQ(ended->wait(), 0);
        if (GetParam().leavesRunning) {
            for (pid_t pid : helpers)
                EXPECT_TRUE(ProcessTree::isAlive(pid)) << "what it leaves running ended with it";
        }
    }

    ended->end(2);
    // A helper killed at the end of the grace is gone a moment later.
    EXPECT_TRUE(test::eventually([&] { return !anyAlive(helpers); }, 1s))
        << "a helper outlived the end of its child";
    EXPECT_FALSE(ended->isRunning() && ProcessTree::isAlive(ended->pid()));
    EXPECT_TRUE(ProcessTree::isAlive(other->pid()) || GetParam().childEndsFirst);
    // The other child's namespace ended with it when it exited.
    const Ending& how = GetParam();
    if (!(how.ownNamespace && how.childEndsFirst && !how.leavesRunning)) {
        for (pid_t pid : others)
            EXPECT_TRUE(ProcessTree::isAlive(pid)) << "another child's helper was ended";
    }
    other->end(2);
    killAll(helpers);
    killAll(others);
}

const Ending endings[] = {
    {"LeaderStillRunning", true, false},
    {"PlainChildStillRunning", false, false},
    {"LeaderThatHasEnded", true, true},
    {"PlainChildThatHasEnded", false, true},
    {"InItsNamespaceStillRunning", true, false, true},
    {"InItsNamespaceLeavingThemRunningStillRunning", true, false, true, true},
    {"InItsNamespaceLeavingThemRunningThatHasEnded", true, true, true, true},
    {"InItsNamespaceWithItsOwnProcStillRunning", true, false, true, false, true},
    {"InItsNamespaceWithItsOwnProcThatHasEnded", true, true, true, false, true},
};

/// A child in a namespace of its own running `script`, which tells its id there once it is ready (echo $$);
/// none where the kernel makes no namespace for it here (the test skips).
std::unique_ptr<ChildProcess> inItsNamespace(const std::string& script, bool leavesRunning = false) {
    auto sh = request("/bin/sh", {"-c", script});
    sh.newSession = true;
    sh.ownNamespace = true;
    sh.leavesRunning = leavesRunning;
    sh.input = SpawnRequest::Input::pipe;
    auto child = std::make_unique<ChildProcess>(std::move(sh));
    std::string id;
    for (char c = 0; ::read(child->output.get(), &c, 1) == 1 && c != '\n';)
        id += c;
    // Its namespace's first process is ours; the program is the second.
    if (id != "2") return nullptr;
    return child;
}

TEST(ChildEnd, WhatAChildInItsNamespaceLeftEndsWhenItExits) {
    test::TempFolder dir;
    // It exits once its input ends, after the helpers wrote their ids.
    auto child = inItsNamespace("echo $$; " + detachesHelpers(dir / "helpers") + "; read -r go; exit 3");
    if (!child) GTEST_SKIP() << "no namespaces for children here";
    std::set<pid_t> helpers = helpersIn(dir / "helpers", 2);
    child->input.reset();
    EXPECT_EQ(child->wait(), 3);
    EXPECT_TRUE(test::eventually([&] { return !anyAlive(helpers); }, 10s))
        << "a helper outlived the child without an end";
    killAll(helpers);
}

TEST(ChildEnd, SignalsReachTheProgramInItsNamespaceAndItsStatusComesBack) {
    test::TempFolder dir;
    auto child = inItsNamespace("trap 'exit 5' TERM; trap 'touch \"" + (dir / "hup") +
                                "\"' HUP; echo $$; while :; do sleep 0.05; done");
    if (!child) GTEST_SKIP() << "no namespaces for children here";
    EXPECT_TRUE(child->signal(SIGHUP));
    EXPECT_TRUE(test::eventually([&] { return std::filesystem::exists(dir / "hup"); }, 10s));
    EXPECT_TRUE(child->isRunning());
    EXPECT_TRUE(child->signal(SIGTERM));
    EXPECT_EQ(child->wait(), 5);
    // Ended by a signal, the status is the signal's number, as for a child without a namespace.
    auto killed = inItsNamespace("echo $$; kill -KILL $$");
    ASSERT_TRUE(killed);
    EXPECT_EQ(killed->wait(), SIGKILL);
}

/// The lines of this process's mount table.
std::size_t mounts() {
    std::ifstream table("/proc/self/mountinfo");
    std::size_t count = 0;
    for (std::string line; std::getline(table, line);)
        ++count;
    return count;
}

TEST(ChildEnd, AChildWithItsOwnProcSeesItsNamespaceThereAndASandboxItStartsRuns) {
    std::size_t before = mounts();
    bool sandbox = std::filesystem::exists("/usr/bin/bwrap");
    // Its id as it knows it and as its /proc names it; then what a bubblewrap sandbox it starts sees.
    auto sh = request("/bin/sh", {"-c", std::string("read -r pid rest </proc/self/stat; echo $$ $pid; ") +
                                            (sandbox ? "bwrap --unshare-user --unshare-pid --die-with-parent "
                                                       "--ro-bind / / --dev /dev --proc /proc sh -c 'read -r "
                                                       "pid rest </proc/self/stat; echo sandboxed $pid'; "
                                                     : "") +
                                            "read -r go || :"});
    sh.newSession = true;
    sh.ownNamespace = true;
    sh.ownProc = true;
    sh.input = SpawnRequest::Input::pipe;
    sh.errors = SpawnRequest::Errors::withOutput;
    ChildProcess child(std::move(sh));
    auto line = [&] {
        std::string text;
        for (char c = 0; ::read(child.output.get(), &c, 1) == 1 && c != '\n';)
            text += c;
        return text;
    };
    std::string ids = line();
    if (!ids.starts_with("2 ")) GTEST_SKIP() << "no namespaces for children here: " << ids;
    EXPECT_EQ(ids, "2 2");
    if (sandbox) {
        EXPECT_EQ(line(), "sandboxed 2") << "the sandbox did not run in it";
    }
    // Its /proc stays in its mount namespace.
    EXPECT_EQ(mounts(), before);
    std::string own;
    std::getline(std::ifstream("/proc/self/stat"), own);
    EXPECT_EQ(own.substr(0, own.find(' ')), std::to_string(::getpid()));
    child.input.reset();
    EXPECT_EQ(child.wait(), 0);
}

TEST(ChildEnd, WhereTheKernelRefusesAProcOfItsOwnAChildStartsAsItWouldWithoutNamespaces) {
    gid_t group = ::getegid();
    auto code = test::inFreshNamespaces([group] {
        // A path of /proc masked, as a container masks some, and locked in a user namespace below: no other
        // /proc may be mounted there.
        auto written = [](const char* path, const std::string& text) {
            std::ofstream file(path);
            return static_cast<bool>(file << text << std::flush);
        };
        // Its group is mapped too, which a user namespace below needs.
        if (::mount("/dev/null", "/proc/uptime", nullptr, MS_BIND, nullptr) != 0 ||
            !written("/proc/self/setgroups", "deny") ||
            !written("/proc/self/gid_map", "0 " + std::to_string(group) + " 1") ||
            ::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !written("/proc/self/uid_map", "0 0 1"))
            return test::cannotRunHere;
        auto sh = request("/bin/sh", {"-c", "readlink /proc/self/ns/pid"});
        sh.newSession = true;
        sh.ownNamespace = true;
        sh.ownProc = true;
        std::string seen;
        try {
            ChildProcess child(std::move(sh));
            for (char c = 0; ::read(child.output.get(), &c, 1) == 1 && c != '\n';)
                seen += c;
            if (child.wait() != 0) return 1;
        } catch (const HostError&) {
            return 2;
        }
        std::error_code error;
        return seen == std::filesystem::read_symlink("/proc/self/ns/pid", error).string() ? 0 : 3;
    });
    if (!code) GTEST_SKIP() << "no namespaces for tests here";
    EXPECT_EQ(*code, 0) << "1: it failed; 2: it did not start; 3: it did not start in this namespace";
}

INSTANTIATE_TEST_SUITE_P(ChildEnd, ChildEndTakesHelpers, ::testing::ValuesIn(endings),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ChildEnd, WhatASpawnerIgnoringTermKeepsStartingEndsWithTheChild) {
    test::TempFolder dir;
    auto since = ProcessTree::epoch();
    ChildProcess child(
        request("/bin/sh", {"-c", test::spawnsIgnoringTerm(dir / "pids") + " exec sleep 300"}));
    ASSERT_TRUE(test::eventually([&] { return test::pidsIn(dir / "pids").size() >= 5; }, 10s));

    child.end(0.3);
    // Nothing is left to start more: what is left now stays.
    std::this_thread::sleep_for(200ms);
    auto left = ProcessTree::carrying(child.mark(), since);
    EXPECT_EQ(left.size(), 0u) << "marked processes outlived the end of their child";
    for (pid_t pid : left)
        ::kill(pid, SIGKILL);
}

/// How a check ends: on its own, cancelled, or timed out.
struct CheckEnd {
    const char* name;
    std::string command; ///< after the helpers are detached
    double timeout;
    bool cancels;
};

void PrintTo(const CheckEnd& end, std::ostream* out) {
    *out << end.name;
}

class CheckEndTakesHelpers : public ::testing::TestWithParam<CheckEnd> {};

TEST_P(CheckEndTakesHelpers, TheHelpersACheckDetachedEndWithIt) {
    test::TempFolder dir;
    Environment environment{{"SHELL", "/bin/sh"}, {"HOME", dir.path.string()}, {"PATH", "/usr/bin:/bin"}};
    ShellJob job(detachesHelpers(dir / "pids") + "; " + GetParam().command, dir.path.string(), environment,
                 std::nullopt, 1000);
    // Found while the check runs: with a /proc of its namespace's own, the helpers' ids here are found only
    // while they run.
    std::set<pid_t> helpers;
    std::thread finder([&] {
        helpers = helpersIn(dir / "pids", 2);
        std::ofstream(dir / "found").flush();
        if (GetParam().cancels) job.cancel();
    });
    asio::io_context context;
    std::optional<ShellJob::Outcome> outcome;
    asio::co_spawn(
        context, [&]() -> asio::awaitable<void> { outcome = co_await job.run(GetParam().timeout); },
        asio::detached);
    context.run();
    finder.join();
    // A helper killed at the end of the check is gone a moment later.
    EXPECT_TRUE(test::eventually([&] { return !anyAlive(helpers); }, 1s)) << "a helper outlived the check";
    killAll(helpers);
}

const CheckEnd checkEnds[] = {
    {"EndsOnItsOwn", "until [ -e found ]; do sleep 0.05; done; echo done", 60, false},
    {"Cancelled", "sleep 300", 60, true},
    {"TimedOut", "sleep 300", 3, false},
};

INSTANTIATE_TEST_SUITE_P(ChildEnd, CheckEndTakesHelpers, ::testing::ValuesIn(checkEnds),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ChildEnd, EachChildHasATmuxOfItsOwnThatEndsWithItAndTheUsersTmuxRunsOn) {
    if (!test::tmuxRuns()) GTEST_SKIP() << "tmux cannot run here";
    test::TempFolder dir;
    // The user's tmux runs, and this process's environment leads to it.
    test::ScopedVariable userFolder{"TMUX_TMPDIR", dir / "user"};
    test::ScopedVariable noSession{"TMUX", std::nullopt};
    test::UsersTmux users(dir / "user");
    ASSERT_TRUE(users.started) << "the user's tmux did not start";
    auto start = [&](const std::string& name) {
        auto child = std::make_unique<ChildProcess>(
            request("/bin/sh", {"-c", test::startsTmuxSession("work", dir / name) + " && exec sleep 300"}));
        pid_t pane = test::paneIn(dir / name, 10s);
        EXPECT_GT(pane, 0) << name << "'s tmux session did not start";
        return std::pair(std::move(child), pane);
    };
    // The same session name twice: a tmux shared with the other child or the user would refuse it.
    auto [ended, startedPane] = start("ended");
    // A plain copy: lambdas below take it, which a structured binding cannot be in clang 14.
    const pid_t endedPane = startedPane;
    auto [other, otherPane] = start("other");
    std::string folderEntry;
    if (auto environment = ProcessTree::procFile(endedPane, "environ", 1 << 20)) {
        std::string_view entries(*environment);
        for (std::size_t at = 0; at < entries.size();) {
            auto end = std::min(entries.find('\0', at), entries.size());
            if (entries.substr(at, end - at).starts_with("TMUX_TMPDIR="))
                folderEntry = entries.substr(at, end - at);
            at = end + 1;
        }
    }
    std::filesystem::path folder = folderEntry.substr(folderEntry.find('=') + 1);

    ended->end(2);
    EXPECT_TRUE(test::eventually([&] { return !ProcessTree::isAlive(endedPane); }, 1s))
        << "the child's tmux session outlived it";
    EXPECT_TRUE(otherPane > 0 && ProcessTree::isAlive(otherPane)) << "another child's tmux session was ended";
    EXPECT_TRUE(users.runs()) << "the user's tmux was ended";
    EXPECT_NE(folder, dir / "user");
    ended.reset();
    EXPECT_FALSE(folder.empty() || std::filesystem::exists(folder))
        << "the tmux folder " << folder << " stayed";

    other->end(2);
    EXPECT_FALSE(ProcessTree::isAlive(otherPane));
    for (pid_t pane : {endedPane, otherPane})
        if (pane > 0 && ProcessTree::isAlive(pane)) ::kill(pane, SIGKILL);
}

/// In fresh namespaces where /tmp is read-only: what a child's environment says of tmux when the user's
/// names a folder and a session: 0 for none of the user's, 1 for the user's, 2 when the child did not run.
int tmuxOfAChildWithoutATmuxFolder() {
    if (::mount("tmpfs", "/tmp", "tmpfs", MS_RDONLY, nullptr) != 0) return test::cannotRunHere;
    auto sh = request("/bin/sh", {"-c", "printf '%s\\n%s' \"${TMUX_TMPDIR-}\" \"${TMUX-}\""});
    sh.environment = Environment{{"TMUX_TMPDIR", "/tmp/user"}, {"TMUX", "/tmp/user/tmux-1000/default,1,0"}};
    std::string told;
    try {
        ChildProcess child(std::move(sh));
        char buffer[512];
        for (ssize_t count; (count = ::read(child.output.get(), buffer, sizeof buffer)) > 0;)
            told.append(buffer, static_cast<std::size_t>(count));
        if (child.wait() != 0) return 2;
    } catch (const HostError&) {
        return 2;
    }
    auto lineEnd = told.find('\n');
    if (lineEnd == std::string::npos) return 2;
    std::string folder = told.substr(0, lineEnd), session = told.substr(lineEnd + 1);
    return folder.empty() || folder.starts_with("/tmp/user") || !session.empty() ? 1 : 0;
}

TEST(ChildEnd, AChildWithoutATmuxFolderOfItsOwnHasNoTmuxRatherThanTheUsers) {
    auto told = test::inFreshNamespaces(tmuxOfAChildWithoutATmuxFolder);
    if (!told) GTEST_SKIP() << "no namespaces with a read-only /tmp here";
    EXPECT_EQ(*told, 0) << (*told == 1 ? "the child was given the user's tmux" : "the child did not run");
}

} // namespace
} // namespace fb
