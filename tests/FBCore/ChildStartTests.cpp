// How a child starts in a namespace of its own: a program that cannot start fails as it would without one
// and costs no later child its namespace; the namespace's init holds no copy of this process's memory (it
// runs fernbright-init), stays this process's copy where that program cannot run, and ends with the process
// that started it; and a child with a /proc of its own still sees what is mounted and unmounted outside
// after it started.

#include "FBCore/HostError.hpp"
#include "FBCore/ProcessTree.hpp"
#include "FBCore/Spawn.hpp"
#include "FreshNamespaces.hpp"
#include "ProcessTestSupport.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fb {
namespace {

using namespace std::chrono_literals;

/// `script` run by sh in a namespace of its own, reading its input from a pipe.
SpawnRequest namespacedShell(const std::string& script, bool ownProc = false) {
    SpawnRequest sh;
    sh.executable = "/bin/sh";
    sh.arguments = {"-c", script};
    sh.newSession = true;
    sh.ownNamespace = true;
    sh.ownProc = ownProc;
    sh.input = SpawnRequest::Input::pipe;
    return sh;
}

std::string nextLine(ChildProcess& child) {
    std::string text;
    for (char c = 0; ::read(child.output.get(), &c, 1) == 1 && c != '\n';)
        text += c;
    return text;
}

/// The id a child started so has in its namespace: "2" where it has one (its init is the first).
std::string idInItsNamespace(bool ownProc) {
    ChildProcess child(namespacedShell("echo $$", ownProc));
    std::string id = nextLine(child);
    child.wait();
    return id;
}

/// Why the start failed: HostError's sentence; none when it started.
std::optional<std::string> startFailure(SpawnRequest request) {
    try {
        ChildProcess child(std::move(request));
        child.wait();
        return std::nullopt;
    } catch (const HostError& error) {
        return error.description;
    }
}

TEST(ChildStart, AProgramThatCannotStartFailsAsWithoutANamespaceAndTheNextChildKeepsItsOwn) {
    if (idInItsNamespace(false) != "2") GTEST_SKIP() << "no namespaces for children here";
    test::TempFolder dir;
    std::string unenterable = dir / "unenterable", notExecutable = dir.write("program", "#!/bin/sh\n");
    std::filesystem::create_directory(unenterable);
    ::chmod(unenterable.c_str(), 0);
    ::chmod(notExecutable.c_str(), 0644);
    struct Case {
        const char* name;
        std::string executable;
        std::optional<std::string> directory;
    };
    const Case cases[] = {
        {"a folder it may not enter", "/bin/sh", unenterable},
        {"a program it may not run", notExecutable, std::nullopt},
    };
    for (bool ownProc : {false, true}) {
        for (const auto& c : cases) {
            // Root enters any folder.
            if (c.directory && ::geteuid() == 0) continue;
            SCOPED_TRACE(std::string(c.name) + (ownProc ? ", with a /proc of its own" : ""));
            auto plain = namespacedShell("true", ownProc);
            plain.ownNamespace = false;
            plain.executable = c.executable;
            plain.directory = c.directory;
            auto failed = startFailure(plain);
            ASSERT_TRUE(failed.has_value()) << "it started";
            auto namespaced = std::move(plain);
            namespaced.ownNamespace = true;
            EXPECT_EQ(startFailure(std::move(namespaced)), failed);
            EXPECT_EQ(idInItsNamespace(ownProc), "2") << "the next child lost its namespace";
        }
    }
    ::chmod(unenterable.c_str(), 0700);
}

/// A field of /proc/<pid>/smaps_rollup, in kB; -1 where it cannot be read.
long memoryOf(pid_t pid, const std::string& field) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(rollup, line);)
        if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
    return -1;
}

std::filesystem::path programOf(pid_t pid) {
    std::error_code error;
    return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
}

std::filesystem::path initProgram() {
    return programOf(::getpid()).parent_path() / "fernbright-init";
}

TEST(ChildStart, TheInitOfARunningChildHoldsNoCopyOfThisProcesssMemory) {
    // Memory of this process's own, written before the child starts and again while it runs: a copy of
    // this process made at the start would hold a page of its own for each page written since.
    constexpr std::size_t held = 64 << 20;
    std::vector<char> memory(held, 1);
    ChildProcess child(namespacedShell("echo $$; read -r go || :"));
    if (nextLine(child) != "2") GTEST_SKIP() << "no namespaces for children here";
    std::memset(memory.data(), 2, memory.size());
    EXPECT_TRUE(test::eventually([&] { return programOf(child.pid()) == initProgram(); }, 10s))
        << "the init runs " << programOf(child.pid());
    long dirty = memoryOf(child.pid(), "Private_Dirty");
    EXPECT_GE(dirty, 0);
    EXPECT_LT(dirty, static_cast<long>(held / 1024 / 8)) << "kB of its own in the init";
    EXPECT_EQ(memory[held / 2], 2);
    child.input.reset();
    EXPECT_EQ(child.wait(), 0);
}

/// In fresh namespaces where fernbright-init cannot run: 0 when a child in its namespace still runs, takes
/// the signals it is sent and tells its status, with this process's copy as its init.
int childWithoutTheInitProgram() {
    std::string path = initProgram().string();
    if (::mount("/dev/null", path.c_str(), nullptr, MS_BIND, nullptr) != 0) return test::cannotRunHere;
    try {
        ChildProcess child(namespacedShell("trap 'exit 5' TERM; echo $$; while :; do sleep 0.05; done"));
        if (nextLine(child) != "2") return test::cannotRunHere;
        if (programOf(child.pid()) != programOf(::getpid())) return 1;
        if (!child.signal(SIGTERM) || child.wait() != 5) return 2;
        // An init that stays after the program tells its status all the same.
        auto stays = namespacedShell("echo $$; exit 4");
        stays.leavesRunning = true;
        ChildProcess left(std::move(stays));
        if (nextLine(left) != "2") return 3;
        if (left.wait() != 4) return 4;
        left.end(2);
    } catch (const HostError&) {
        return 3;
    }
    return 0;
}

TEST(ChildStart, WhereTheInitProgramCannotRunThisProcesssCopyStaysTheInit) {
    if (!std::filesystem::exists(initProgram())) GTEST_SKIP() << "no init program beside this one";
    auto code = test::inFreshNamespaces(childWithoutTheInitProgram);
    if (!code) GTEST_SKIP() << "no namespaces for tests or children here";
    EXPECT_EQ(*code, 0) << "1: another init; 2: the signal or status was lost; 3: it did not start; 4: the "
                           "status of one that leaves helpers running was lost";
}

TEST(ChildStart, AChildsNamespaceEndsWithTheProcessThatStartedIt) {
    test::TempFolder dir;
    std::string ids = dir / "ids";
    // Without a /proc of its own, the child reads its id outside there.
    pid_t starter = ::fork();
    if (starter == 0) {
        try {
            ChildProcess child(namespacedShell("read -r pid rest </proc/self/stat; echo \"$$ $pid\" >" + ids +
                                               ".new && mv " + ids + ".new " + ids + " && exec sleep 300"));
            for (;;)
                ::pause();
        } catch (const HostError&) {
        }
        ::_exit(1);
    }
    ASSERT_GT(starter, 0);
    std::string inside, outside;
    bool told = test::eventually(
        [&] {
            std::istringstream text(test::readFile(ids));
            return static_cast<bool>(text >> inside >> outside);
        },
        10s);
    ::kill(starter, SIGKILL);
    ::waitpid(starter, nullptr, 0);
    ASSERT_TRUE(told) << "the child did not start";
    if (inside != "2") GTEST_SKIP() << "no namespaces for children here";
    pid_t program = std::stoi(outside);
    EXPECT_TRUE(test::eventually([&] { return !ProcessTree::isAlive(program); }, 10s))
        << "the program outlived the process that started it";
    if (ProcessTree::isAlive(program)) ::kill(program, SIGKILL);
}

std::size_t mountTableLines() {
    std::ifstream table("/proc/self/mountinfo");
    std::size_t count = 0;
    for (std::string line; std::getline(table, line);)
        ++count;
    return count;
}

/// In fresh namespaces whose mounts are shared, as the machine's are to root: 0 when a child with a /proc
/// of its own sees a folder mounted and then unmounted outside after it started, and its /proc stays in.
/// `group` is mapped there, so that files can be made in what is mounted there.
int mountsMadeOutsideReachTheChild(gid_t group) {
    auto written = [](const char* path, const std::string& text) {
        std::ofstream file(path);
        return static_cast<bool>(file << text << std::flush);
    };
    if (!written("/proc/self/setgroups", "deny") ||
        !written("/proc/self/gid_map", "0 " + std::to_string(group) + " 1") ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_SHARED, nullptr) != 0)
        return test::cannotRunHere;
    test::TempFolder dir;
    std::string later = dir / "later";
    std::filesystem::create_directory(later);
    std::size_t before = mountTableLines();
    std::string look = "; cat " + later + "/mark 2>/dev/null || echo unseen";
    ChildProcess child(namespacedShell("echo $$; read -r go" + look + "; read -r go" + look, true));
    if (nextLine(child) != "2") return test::cannotRunHere;
    int code = 0;
    if (mountTableLines() != before) code = 2;
    auto next = [&] { return ::write(child.input.get(), "\n", 1) == 1 ? nextLine(child) : std::string(); };
    if (::mount("tmpfs", later.c_str(), "tmpfs", 0, nullptr) != 0) return test::cannotRunHere;
    std::ofstream(later + "/mark") << "seen\n";
    if (code == 0 && next() != "seen") code = 1;
    // Detached: a cat that printed may not have closed the file yet, which keeps its copy of the mount busy.
    if (::umount2(later.c_str(), MNT_DETACH) != 0) code = 4;
    if (code == 0 && next() != "unseen") code = 3;
    child.input.reset();
    child.wait();
    return code;
}

TEST(ChildStart, AChildWithItsOwnProcSeesWhatIsMountedAndUnmountedOutsideAfterItStarted) {
    gid_t group = ::getegid();
    auto code = test::inFreshNamespaces([group] { return mountsMadeOutsideReachTheChild(group); });
    if (!code) GTEST_SKIP() << "no namespaces for tests or children here";
    EXPECT_EQ(*code, 0) << "1: a later mount did not reach it; 2: its /proc reached this namespace; 3: an "
                           "unmount did not reach it; 4: the folder could not be unmounted";
}

} // namespace
} // namespace fb
