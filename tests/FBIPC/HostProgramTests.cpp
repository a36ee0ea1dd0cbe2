// The real FernbrightHost on a temporary data directory and runtime folder, reached through the real
// client and, for the frame format itself, through a plain socket.

#include "FBIPC/IPCSocket.hpp"

#include "FBCore/ProcessTree.hpp"
#include "FBCore/Product.hpp"
#include "FBStore/Store.hpp"

#include "HostProgramFixture.hpp"
#include "RawPeer.hpp"
#include "tests/DetachedHelpers.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>

#include <map>
#include <sstream>

namespace fb {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::text;

const std::string shutdownNote =
    "Fern Bright quit while the agent was working. The worktree is intact; resume to continue.";

using HostProgramTest = test::HostProgramFixture;

/// Sets or clears the file's immutable flag; false where this user may not (it takes root).
bool setImmutable(const fs::path& file, bool immutable) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    int flags = 0;
    bool set = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = immutable ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    set = set && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    if (fd >= 0) ::close(fd);
    return set;
}

/// Makes a file one this user cannot write: immutable where the user may set that, else read-only, which
/// holds back every user but root. False when neither holds it back.
bool makeUnwritable(const fs::path& file) {
    if (setImmutable(file, true)) return true;
    fs::permissions(file, fs::perms::owner_read);
    return ::geteuid() != 0;
}

void makeWritable(const fs::path& file) {
    setImmutable(file, false);
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(HostProgramTest, ServesTheAppAndStopsInOrderOnSIGTERM) {
    launch();
    SyncReply first = firstSync();
    EXPECT_EQ(first.host.build, Product::version);
    EXPECT_FALSE(first.host.embedded);
    EXPECT_EQ(first.host.dataDirectory, data.string());
    EXPECT_TRUE(fs::is_socket(socket));

    // One command id sent through two connections of the app runs once: both carry the app's client name.
    Command add{UUID::random(), CommandOp{CommandOp::addProject{makeRepo().string()}}};
    Receipt made = command(add);
    ASSERT_TRUE(made.ok) << made.message;
    XPCHost other(io.io.get_executor(), LocalService("it"));
    EXPECT_EQ(std::get<Response::receipt>(io.run(other.send(Request{Request::command{add}})).value)._0, made);
    EXPECT_EQ(sync().projects.size(), 1u);
    UUID project = made.entity.value_or(UUID{});

    UUID finished = createTask(project, "@write notes.txt Hello from the demo agent\n@say Done.");
    waitFor(finished, TaskState::reviewReady);
    UUID working = createTask(project, "@sleep 600");
    waitFor(working, TaskState::running);

    try {
        send(Request{Request::command{Command{
            UUID::random(), CommandOp{CommandOp::sendMessage{working, std::string(2'000'000, 'x')}}}}});
        ADD_FAILURE() << "the oversized request was answered";
    } catch (const HostError& error) {
        EXPECT_EQ(error.description, "The request is too large.");
    }

    test::RawPeer peer(socket);
    ASSERT_TRUE(peer.connected);
    std::string older = R"({"version":2,"request":{"remote":{}}})";
    ASSERT_TRUE(peer.send(test::frame(8 + older.size(), 42, older)));
    auto [id, reply] = test::answer(peer);
    EXPECT_EQ(id, 42u);
    EXPECT_EQ(std::get<Response::error>(fromJsonText<Response>(reply, DateChannel::wire).value)._0,
              "The app and its background service are different versions. Quit and reopen Fern Bright.");

    // A second host on the same data directory is refused by the store; one on another data directory
    // by the socket's lock. Neither disturbs the first.
    ProcessOutput sameData = refusedStart({"--variant", "it", "--data", data.string()});
    EXPECT_EQ(sameData.status, 1);
    EXPECT_EQ(text(sameData.stderr), "Another Fern Bright Host is already using this data directory\n");
    ProcessOutput sameSocket = refusedStart({"--variant", "it", "--data", (root.path / "other").string()});
    EXPECT_EQ(sameSocket.status, 1);
    EXPECT_EQ(text(sameSocket.stderr), "Another Fern Bright Host is already running for this variant.\n");
    EXPECT_EQ(sync().tasks.size(), 2u);

    EXPECT_EQ(terminate(), 0);
    EXPECT_FALSE(fs::exists(socket));

    // The next host finds the working task halted by the orderly shutdown, with its note.
    launch();
    SyncCursor cursor;
    cursor.task = working;
    firstSync();
    SyncReply after = sync(cursor);
    std::map<UUID, TaskRecord> tasks;
    for (const TaskRecord& task : after.tasks)
        tasks[task.id] = task;
    EXPECT_EQ(tasks[finished].state, TaskState::reviewReady);
    EXPECT_EQ(tasks[working].state, TaskState::attention);
    EXPECT_EQ(tasks[working].note, shutdownNote);
    ASSERT_TRUE(after.timeline);
    bool noted = false;
    for (const TimelineItem& item : after.timeline->items)
        noted = noted || (item.kind == ItemKind::system && item.text == shutdownNote);
    EXPECT_TRUE(noted);
    EXPECT_EQ(terminate(), 0);
}

TEST_F(HostProgramTest, ADemoCommandEndsWithAnOrderlyStopAndWithAKilledHost) {
    launch();
    firstSync();
    Receipt made = command(Command{UUID::random(), CommandOp{CommandOp::addProject{makeRepo().string()}}});
    ASSERT_TRUE(made.ok) << made.message;
    UUID project = made.entity.value_or(UUID{});
    // The shell waits on a child of its own; the child's pid is what must not outlive the host.
    auto startCommand = [&](const std::string& name) {
        fs::path file = root.path / name;
        createTask(project, "@run (" + test::writesOwnPid(file) + "; exec sleep 40) & wait");
        pid_t pid = 0;
        EXPECT_TRUE(test::eventually([&] {
            pid = test::pidIn(file);
            return pid > 0;
        }));
        return pid;
    };

    pid_t killed = startCommand("killed.pid");
    ::kill(host->pid(), SIGKILL);
    host->wait();
    host.reset();
    EXPECT_TRUE(test::eventually([&] { return !ProcessTree::isAlive(killed); }, 3s));
    launch();
    firstSync();

    pid_t stopped = startCommand("stopped.pid");
    EXPECT_EQ(terminate(), 0);
    EXPECT_FALSE(ProcessTree::isAlive(stopped));
}

TEST_F(HostProgramTest, TheDescriptorLimitIsRaisedToTheHardLimit) {
    launch();
    firstSync();
    std::ifstream limits("/proc/" + std::to_string(host->pid()) + "/limits");
    std::string line;
    while (std::getline(limits, line) && !line.starts_with("Max open files")) {
    }
    std::istringstream fields(line.substr(std::string("Max open files").size()));
    std::string soft, hard;
    fields >> soft >> hard;
    EXPECT_FALSE(soft.empty());
    EXPECT_EQ(soft, hard);
    EXPECT_EQ(terminate(), 0);
}

TEST_F(HostProgramTest, AStartThatCannotBeMadeSaysWhyAndEndsWithStatusOne) {
    struct Case {
        std::vector<std::string> arguments;
        std::string line;
    };
    for (const Case& c : std::vector<Case>{
             {{"--verbose"}, "Unknown argument --verbose\n"},
             {{"--data=/x"}, "Unknown argument --data=/x\n"},
             {{"--data", data.string(), "--variant", "../x"},
              "A variant may contain only letters, digits, dots, hyphens and underscores.\n"},
             {{"--data", data.string(), "--phone-address", "localhost"}, "Not an IPv4 address: localhost\n"},
         }) {
        ProcessOutput out = refusedStart(c.arguments);
        EXPECT_EQ(out.status, 1) << c.line;
        EXPECT_EQ(text(out.stderr), c.line);
        EXPECT_TRUE(out.stdout.empty());
    }
    // Each was refused before the engine touched the data directory.
    EXPECT_FALSE(fs::exists(data));
}

/// Fills the file system that holds `folder` up to `room` bytes: a file of zeros grows until the file
/// system has no space left, then gives back `room`.
void fill(const fs::path& folder, off_t room) {
    int fd = ::open((folder / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string zeros(64 * 1024, '\0');
    off_t size = 0;
    for (ssize_t n; (n = ::write(fd, zeros.data(), zeros.size())) > 0;)
        size += n;
    ASSERT_EQ(::ftruncate(fd, std::max<off_t>(0, size - room)), 0);
    ::close(fd);
}

TEST_F(HostProgramTest, OnAFullDiskATaskWhoseEventsWereNotStoredSaysSoAndWaits) {
    // The data directory on a small file system of its own, filled once the project is in.
    fs::create_directories(data);
    if (::mount("tmpfs", data.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=4m,mode=0700") != 0)
        GTEST_SKIP() << "this user cannot mount a small file system";
    struct Unmount {
        const fs::path& at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{data};
    launch();
    firstSync();
    Receipt made = command(Command{UUID::random(), CommandOp{CommandOp::addProject{makeRepo().string()}}});
    ASSERT_TRUE(made.ok) << made.message;
    fill(data, 160 * 1024);

    // Room for the task, not for its sixty messages.
    std::string script;
    for (int i = 1; i <= 60; ++i)
        script += "@say Message " + std::to_string(i) + " of sixty.\n";
    UUID id = createTask(made.entity.value_or(UUID{}), script);
    TaskRecord task = waitFor(id, TaskState::attention);
    EXPECT_EQ(task.note, "The task could not be saved: Database: database or disk is full");
    SyncCursor cursor;
    cursor.task = id;
    SyncReply reply = sync(cursor);
    ASSERT_TRUE(reply.timeline);
    auto said = std::count_if(reply.timeline->items.begin(), reply.timeline->items.end(),
                              [](const TimelineItem& item) { return item.kind == ItemKind::agent; });
    EXPECT_LT(said, 60);

    EXPECT_EQ(terminate(), 0) << "ended by a signal";
}

TEST_F(HostProgramTest, AStoreWithAFileItCannotWriteIsRefusedWithASentence) {
    // The database itself, and the files SQLite keeps beside it, as an ended service may have left them.
    for (std::string name : {"fernbright.sqlite", "fernbright.sqlite-shm", "fernbright.sqlite-wal"}) {
        fs::remove_all(data);
        { Store made(data); }
        fs::path file = data / name;
        if (!fs::exists(file)) std::ofstream(file).close();
        if (!makeUnwritable(file)) GTEST_SKIP() << "this user can write every file";
        ProcessOutput out = refusedStart({"--variant", "it", "--data", data.string()});
        makeWritable(file);
        EXPECT_EQ(out.status, 1) << name;
        EXPECT_EQ(text(out.stderr), "Database: attempt to write a readonly database\n") << name;
    }
}

} // namespace
} // namespace fb
