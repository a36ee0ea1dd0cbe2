/*
 * Exercises file access that must refuse links, FIFOs, devices and other non-regular paths at once
 * instead of following them or waiting on them. Each test plants real entries in a temporary
 * folder and then reads, creates, appends to or replaces them. Reading is driven by a table whose
 * cases run on a second thread under a time limit, so a blocking open shows up as a failure.
 * Refusals are compared by their reason, and link targets are read again to show that they kept
 * their content.
 */
#include "FBCore/SafeFile.hpp"
#include "ProcessTestSupport.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <functional>
#include <future>

namespace fb {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

/// What opening a path came to: its bytes, or the refusal.
struct Outcome {
    std::optional<std::string> bytes;
    std::optional<FileRefusal> refusal;
};

/// Reads the path with the cap on another thread. A read still waiting after five seconds fails the test,
/// and a writer is opened on the path so that a read blocked on a FIFO ends.
Outcome readWithin(const fs::path& path, std::uint64_t cap) {
    // Path and cap are captured by value, so the reading thread holds its own copies. The future
    // of an async launch waits for its thread when destroyed, so a read that never ended would
    // hang the whole run; the writer opened below is what lets it end.
    auto reading = std::async(std::launch::async, [path, cap] {
        Outcome outcome;
        try {
            outcome.bytes = SafeFile::read(path, cap);
        } catch (const FileRefused& refused) {
            outcome.refusal = refused.why;
        }
        return outcome;
    });
    if (reading.wait_for(5s) == std::future_status::timeout) {
        ADD_FAILURE() << "reading " << path << " waited";
        // With O_NONBLOCK, opening a FIFO for writing fails when no reader has it open, instead of
        // waiting. When a reader is blocked on it, the open succeeds and releases the reader, and
        // the close then gives it end of file.
        int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0) ::close(writer);
    }
    return reading.get();
}

void write(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

fs::path fifo(const fs::path& path) {
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    return path;
}

TEST(SafeFile, ReadsOnlyARegularFileWithinItsCapAndRefusesEverythingElseAtOnce) {
    test::TempFolder dir;
    struct Case {
        const char* name;
        // Run by the loop just before the read, not when the table is built, so each entry appears
        // only when its own case starts. It returns the path to read.
        std::function<fs::path()> plant;
        // The cap is inclusive: the five bytes of "hello" pass with a cap of 5, the six of
        // "123456" do not, and an empty file passes with 0.
        std::uint64_t cap;
        std::optional<FileRefusal> refusal;
    };
    const Case cases[] = {
        {"regular file",
         [&] {
             write(dir / "plain", "hello");
             return dir.path / "plain";
         },
         5, std::nullopt},
        {"empty file",
         [&] {
             write(dir / "empty", "");
             return dir.path / "empty";
         },
         0, std::nullopt},
        {"missing", [&] { return dir.path / "nothing"; }, 5, FileRefusal::missing},
        {"below a file",
         [&] {
             // A path that goes on below a regular file fails with ENOTDIR rather than ENOENT;
             // both must come out as missing.
             write(dir / "leaf", "x");
             return dir.path / "leaf" / "x";
         },
         5, FileRefusal::missing},
        {"link to a regular file",
         [&] {
             write(dir / "target", "secret");
             fs::create_symlink(dir / "target", dir / "link");
             return dir.path / "link";
         },
         100, FileRefusal::link},
        {"link to a FIFO",
         [&] {
             fifo(dir / "far-fifo");
             fs::create_symlink(dir / "far-fifo", dir / "fifo-link");
             return dir.path / "fifo-link";
         },
         100, FileRefusal::link},
        {"FIFO", [&] { return fifo(dir / "fifo"); }, 100, FileRefusal::notRegular},
        {"directory",
         [&] {
             fs::create_directory(dir / "folder");
             return dir.path / "folder";
         },
         100, FileRefusal::notRegular},
        {"device", [] { return fs::path("/dev/zero"); }, 100, FileRefusal::notRegular},
        {"socket",
         [&] {
             fs::path path = dir.path / "socket";
             int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             // The copy stops one byte short of the array, and the address starts zeroed, so the
             // path stays terminated.
             path.string().copy(address.sun_path, sizeof address.sun_path - 1);
             EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
             ::close(fd);
             // Closing the descriptor does not remove the name that bind made, so a socket is
             // still there to be refused.
             return path;
         },
         100, FileRefusal::notRegular},
        {"file over the cap",
         [&] {
             write(dir / "big", "123456");
             return dir.path / "big";
         },
         5, FileRefusal::tooLarge},
        {"file replaced by a FIFO between stat and open",
         [&] {
             write(dir / "swapped", "was a file");
             struct stat before {};
             EXPECT_EQ(::lstat((dir / "swapped").c_str(), &before), 0);
             EXPECT_TRUE(S_ISREG(before.st_mode));
             // The rename swaps the FIFO in under a name that lstat has just reported as a regular
             // file. A check made on the path earlier would now be stale, so the refusal has to
             // rest on what is actually opened.
             fs::rename(fifo(dir / "swap-fifo"), dir / "swapped");
             return dir.path / "swapped";
         },
         100, FileRefusal::notRegular},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path path = c.plant();
        Outcome outcome = readWithin(path, c.cap);
        EXPECT_EQ(outcome.refusal, c.refusal);
        if (!c.refusal) {
            EXPECT_EQ(outcome.bytes, test::readFile(path.string()));
        }
    }
}

TEST(SafeFile, ARefusalIsAnErrorWithASentenceAndTryFormsGiveNothing) {
    test::TempFolder dir;
    fs::create_symlink("/etc/hostname", dir / "link");
    try {
        SafeFile::read(dir / "link", 100);
        ADD_FAILURE() << "a link was read";
    } catch (const FileRefused& refused) {
        EXPECT_EQ(refused.why, FileRefusal::link);
        EXPECT_EQ(refused.description, (dir / "link") + " is a symbolic link, which is not followed.");
    }
    EXPECT_EQ(SafeFile::tryRead(dir / "link", 100), std::nullopt);
    // No time limit guards this call: an open that waited for a writer would hang the test here.
    EXPECT_FALSE(SafeFile::tryOpen(fifo(dir.path / "fifo")).has_value());
    write(dir / "big", "123456");
    try {
        SafeFile::read(dir / "big", 5);
        ADD_FAILURE() << "a file over the cap was read";
    } catch (const FileRefused& refused) {
        EXPECT_EQ(refused.description, (dir / "big") + " is larger than 5 bytes.");
    }
}

TEST(SafeFile, AnOpenFileIsReadByOffsetAndStaysTheOneOpenedWhenItsPathIsReplaced) {
    test::TempFolder dir;
    write(dir / "log", "first line\nsecond");
    SafeFile file = SafeFile::open(dir / "log");
    // The open descriptor keeps the old file reachable although its name now leads to a FIFO.
    // Reads that went back to the path would meet the FIFO.
    fs::rename(fifo(dir.path / "fifo"), dir / "log");
    // Ten bytes of "first line", one newline and six of "second" make 17. So offset 6 starts
    // "line" and offset 11 starts "second", where asking for 100 bytes gives the six left; offset
    // 40 lies past the end and gives an empty string. A cap of 17 just fits, and 16 throws.
    EXPECT_EQ(file.size(), 17u);
    EXPECT_EQ(file.readAt(6, 4), "line");
    EXPECT_EQ(file.readAt(11, 100), "second");
    EXPECT_EQ(file.readAt(40, 10), "");
    EXPECT_EQ(file.readAll(17), "first line\nsecond");
    EXPECT_THROW(file.readAll(16), FileRefused);
}

TEST(SafeFile, CreateMakesANewFileAndNeverWritesThroughWhatIsThere) {
    test::TempFolder dir;
    // This mask would cut a requested 0640 down to 0600 at creation. The check for 0640 below
    // therefore holds only if the mode is set regardless of the mask. The mask belongs to the
    // whole process, so the old one is put back at once.
    mode_t mask = ::umask(077);
    SafeFile::create(dir / "key", "bytes", 0640);
    ::umask(mask);
    EXPECT_EQ(test::readFile(dir / "key"), "bytes");
    EXPECT_EQ(fs::status(dir / "key").permissions(), fs::perms(0640));

    EXPECT_THROW(SafeFile::create(dir / "key", "other", 0600), HostError);
    EXPECT_EQ(test::readFile(dir / "key"), "bytes");

    // A dangling link would otherwise make its target.
    fs::create_symlink(dir / "target", dir / "link");
    EXPECT_THROW(SafeFile::create(dir / "link", "x", 0600), HostError);
    EXPECT_FALSE(fs::exists(dir / "target"));
    fifo(dir.path / "fifo");
    EXPECT_THROW(SafeFile::create(dir / "fifo", "x", 0600), HostError);
}

TEST(SafeFile, AppendingAddsToARegularFileAndRefusesALinkAFIFOOrNothingAtOnce) {
    test::TempFolder dir;
    write(dir / "log", "first\n");
    {
        // The raw write does no seek first, so its bytes land after "first" only if the descriptor
        // is positioned or opened for appending. The block ends the file's lifetime before the
        // content is read back.
        SafeFile log = SafeFile::openToAppend(dir / "log");
        ASSERT_EQ(::write(log.descriptor(), "second\n", 7), 7);
    }
    EXPECT_EQ(test::readFile(dir / "log"), "first\nsecond\n");

    write(dir / "target", "kept");
    fs::create_symlink(dir / "target", dir / "link");
    fifo(dir.path / "fifo");
    // Each name is tried with no reader on the FIFO, where a plain open for writing would wait.
    // The missing name must be refused without being created, which the last check confirms.
    const std::pair<const char*, FileRefusal> refused[] = {
        {"link", FileRefusal::link}, {"fifo", FileRefusal::notRegular}, {"missing", FileRefusal::missing}};
    for (const auto& [name, why] : refused) {
        try {
            SafeFile::openToAppend(dir / name);
            ADD_FAILURE() << name << " was opened";
        } catch (const FileRefused& error) {
            EXPECT_EQ(error.why, why) << name;
        }
    }
    EXPECT_EQ(test::readFile(dir / "target"), "kept");
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST(SafeFile, ReplacePutsANewFileInPlaceOfALinkOrAFIFO) {
    test::TempFolder dir;
    write(dir / "target", "kept");
    fs::create_symlink(dir / "target", dir / "link");
    // The link itself gives way to a regular file; its target must keep "kept". Writing through
    // the link would change the target instead.
    SafeFile::replace(dir / "link", "new", 0600);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "link")));
    EXPECT_EQ(test::readFile(dir / "link"), "new");
    EXPECT_EQ(test::readFile(dir / "target"), "kept");
    EXPECT_EQ(fs::status(dir / "link").permissions(), fs::perms(0600));

    fifo(dir.path / "fifo");
    SafeFile::replace(dir / "fifo", "plain", 0600);
    // The folder now holds three entries: target, link and fifo. A temporary file left over from
    // replacing would make a fourth.
    EXPECT_EQ(test::readFile(dir / "fifo"), "plain");
    // Nothing but the files above is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 3);

    // The parent folder does not exist, and replacing does not make it.
    EXPECT_THROW(SafeFile::replace(dir.path / "missing" / "file", "x", 0600), HostError);
}

} // namespace
} // namespace fb
