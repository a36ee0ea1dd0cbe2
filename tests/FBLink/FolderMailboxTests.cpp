/*
 * Exercises a mailbox that keeps each letter as one file, working on real files in a temporary
 * folder while a hand-moved clock stands in for time. Mailbox coroutines run on an io thread, and
 * the test thread blocks on their results, inspects the folder itself and advances the clock.
 * Tests of waiting confirm that a pause is pending before they advance, so each step of time ends
 * a known pause. The last test drops the fixture and runs a postman over the mailbox on its own
 * loop, to show that an unreadable letter does not keep the loop's thread busy.
 */
#include "FBLink/FolderMailbox.hpp"
#include "FBLink/LinkError.hpp"
#include "FBLink/MailboxPipe.hpp"
#include "FBLink/Postman.hpp"

#include "LinkTestSupport.hpp"
#include "tests/TempFolder.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/use_future.hpp>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

namespace fb {
namespace {

namespace fs = std::filesystem;

// Shared by all letters here, so two letters get different file names only through their box and
// sequence number.
const UUID firstLetter = *UUID::parse("1F0E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");

class FolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Neither "a" nor "b" exists yet, so ready() has to create the parents too; it finishes
        // before any test posts.
        folder = root.path / "a" / "b" / "box";
        mailbox = std::make_shared<FolderMailbox>(folder, clock);
        io.run(mailbox->ready());
    }
    void TearDown() override { clock->clear(); }

    std::vector<std::string> entries() {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        // A directory iterator gives no fixed order, so sorting makes the lists comparable. Dot
        // files are included, which the count in the sweep test relies on.
        std::sort(names.begin(), names.end());
        return names;
    }
    void write(const std::string& name, const std::string& text) { std::ofstream(folder / name) << text; }
    // The age is in seconds before the clock's present time: 700 gives a letter sent 700 s ago.
    Letter letter(std::string box, std::uint64_t seq, double age = 0) {
        return {std::move(box), firstLetter, seq, {1, 2, 3}, clock->now().adding(-age)};
    }
    // Looks at the entry itself, not at a link's target, and keeps only the permission bits. If
    // lstat fails, the zeroed struct yields 0, which matches neither 0700 nor 0600.
    static mode_t modeOf(const fs::path& path) {
        struct stat info {};
        ::lstat(path.c_str(), &info);
        return info.st_mode & 0777;
    }

    std::shared_ptr<test::ManualClock> clock = std::make_shared<test::ManualClock>();
    test::IOThread io;
    test::TempFolder root;
    fs::path folder;
    std::shared_ptr<FolderMailbox> mailbox;
};

TEST_F(FolderTest, ReadyMakesAPrivateFolderWithItsParentsAndRefusesAFile) {
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(modeOf(folder), 0700u);
    std::ofstream(root.path / "file") << "x";
    FolderMailbox onFile(root.path / "file", clock);
    try {
        io.run(onFile.ready());
        ADD_FAILURE() << "no error";
    } catch (const LinkError& error) {
        EXPECT_EQ(error, LinkError::failed("The mailbox folder cannot be used: File exists"));
    }
}

TEST_F(FolderTest, APostIsOnePrivateFileNamedAfterTheLetterAndNoneIsReplaced) {
    Letter posted = letter("he3b0c44298fc1c14", 2);
    io.run(mailbox->post(posted));
    EXPECT_EQ(entries(),
              std::vector<std::string>{"he3b0c44298fc1c14_1F0E2D3C-4B5A-6978-8796-A5B4C3D2E1F0_2.letter"});
    EXPECT_EQ(modeOf(folder / entries()[0]), 0600u);
    EXPECT_EQ(io.run(mailbox->letters("he3b0c44298fc1c14")), std::vector<Letter>{posted});
    // Same box, id and sequence number, so the same file name with another frame: the second post
    // must throw and the first content must survive.
    Letter again = posted;
    again.frame = {9};
    EXPECT_THROW(io.run(mailbox->post(again)), LinkError);
    EXPECT_EQ(io.run(mailbox->letters("he3b0c44298fc1c14")), std::vector<Letter>{posted});
}

TEST_F(FolderTest, LettersOfABoxAreOnlyItsOwnReadableOnes) {
    io.run(mailbox->post(letter("hAAA", 1)));
    // "hAAAB" begins with "hAAA", so matching a bare prefix of the file name would wrongly return
    // this letter as well.
    io.run(mailbox->post(letter("hAAAB", 1)));
    write("hAAA_" + firstLetter.string() + "_2.letter", "{broken");
    write("hAAA_note.txt", "not a letter");
    auto found = io.run(mailbox->letters("hAAA"));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].box, "hAAA");
}

TEST_F(FolderTest, OnlyFilesThatAreTheirLettersAreRead) {
    Letter real = letter("hAAA", 1);
    std::string json = toJsonText(real, DateChannel::wire);
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
    };
    // Each case puts its entry under the exact name the real letter would have, so the name alone
    // cannot rule it out.
    for (const auto& c : std::vector<Case>{
             {"a FIFO", [](const fs::path& p) { ::mkfifo(p.c_str(), 0600); }},
             {"a link to a letter",
              [&](const fs::path& p) {
                  std::ofstream(root.path / "elsewhere") << json;
                  fs::create_symlink(root.path / "elsewhere", p);
              }},
             {"a letter under another letter's name",
              [&](const fs::path& p) {
                  // The content says sequence 7 while the file name says 1.
                  Letter other = real;
                  other.seq = 7;
                  std::ofstream(p) << toJsonText(other, DateChannel::wire);
              }},
             {"a letter whose box leads out of the folder",
              [&](const fs::path& p) {
                  Letter outside = real;
                  outside.box = "../hAAA";
                  std::ofstream(p) << toJsonText(outside, DateChannel::wire);
              }},
         }) {
        fs::path file = folder / (real.name() + ".letter");
        c.make(file);
        // Opening a FIFO to read can block until a writer comes, so the result is awaited with a
        // real-time limit instead of hanging the test.
        auto reading = io.start(mailbox->letters("hAAA"));
        ASSERT_EQ(reading.wait_for(std::chrono::seconds(5)), std::future_status::ready) << c.what;
        EXPECT_TRUE(reading.get().empty()) << c.what;
        fs::remove(file);
    }
}

TEST_F(FolderTest, BoxesThatLeadOutOfTheFolderAreRefused) {
    Letter outside = letter("../escape", 1);
    EXPECT_THROW(io.run(mailbox->post(outside)), LinkError);
    // This is where "../escape" leads from the box folder: a/b/box/../escape_… is a/b/escape_…. A
    // removal that followed the path would delete this file.
    std::ofstream(root.path / "a" / "b" / ("escape_" + firstLetter.string() + "_1.letter")) << "keep";
    io.run(mailbox->remove({outside}));
    EXPECT_TRUE(fs::exists(root.path / "a" / "b" / ("escape_" + firstLetter.string() + "_1.letter")));
    EXPECT_TRUE(io.run(mailbox->letters("../escape")).empty());
}

TEST_F(FolderTest, RemoveDeletesByNameAndIgnoresWhatIsGone) {
    Letter kept = letter("hAAA", 1), gone = letter("hAAA", 2);
    io.run(mailbox->post(kept));
    io.run(mailbox->post(gone));
    // Sequence 9 was never posted; its missing file must not stop the removal of the other letter
    // or raise an error.
    io.run(mailbox->remove({gone, letter("hAAA", 9)}));
    EXPECT_EQ(io.run(mailbox->letters("hAAA")), std::vector<Letter>{kept});
}

TEST_F(FolderTest, SweepRemovesOldLettersOfEveryBoxAndOldTemporaryFiles) {
    // Temporary files are judged by their times on disk: the clock starts at the real time.
    clock->wall = Date::now();
    io.run(mailbox->post(letter("hAAA", 1, 700)));
    io.run(mailbox->post(letter("dBBB", 1, 601)));
    io.run(mailbox->post(letter("dBBB", 2, 600)));
    io.run(mailbox->post(letter("dBBB", 3, 10)));
    write("notes.txt", "kept");
    // Has the form of a temporary file but was written just now, so the sweep must leave it.
    write("." + UUID::random().string(), "old");
    write(".hidden", "kept");
    fs::path oldTemporary = folder / ("." + UUID::random().string());
    std::ofstream(oldTemporary) << "older";
    // Set back an hour, well past the 600 s limit, so of the two temporary files only this one is
    // due.
    fs::last_write_time(oldTemporary, fs::file_time_type::clock::now() - std::chrono::hours(1));
    // The limit is 600 s ago: letters aged 700 and 601 go, those aged 600 and 10 stay.
    io.run(mailbox->sweep(clock->now().adding(-600)));
    auto names = entries();
    std::vector<std::string> letters;
    for (const auto& name : names)
        if (name.ends_with(".letter")) letters.push_back(name);
    EXPECT_EQ(letters, (std::vector<std::string>{"dBBB_" + firstLetter.string() + "_2.letter",
                                                 "dBBB_" + firstLetter.string() + "_3.letter"}))
        << "one sent exactly at the instant stays";
    EXPECT_TRUE(fs::exists(folder / "notes.txt"));
    EXPECT_TRUE(fs::exists(folder / ".hidden"));
    EXPECT_FALSE(fs::exists(oldTemporary));
    EXPECT_EQ(names.size(), 5u) << "two letters, notes, .hidden and the fresh temporary file";
}

TEST_F(FolderTest, WaitReturnsWhenMailIsThereOrTheTimeIsUp) {
    EXPECT_EQ(io.start(mailbox->wait("hAAA", 0)).wait_for(std::chrono::seconds(5)),
              std::future_status::ready);
    io.run(mailbox->post(letter("hAAA", 1)));
    EXPECT_EQ(io.start(mailbox->wait("hAAA", 10)).wait_for(std::chrono::seconds(5)),
              std::future_status::ready);
    // Waits on the box without mail; the letter in "hAAA" must not end it.
    auto waiting = io.start(mailbox->wait("hAAAB", 1));
    // 19 steps of 0.05 s make 0.95 s, just short of the 1 s asked for.
    for (int i = 0; i < 19; ++i) {
        ASSERT_TRUE(clock->waitsFor(0.05));
        clock->advance(0.05);
    }
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout) << "0.95 s";
    // One more step nominally reaches 1 s; the spare ones allow for rounding in the summed steps.
    // Readiness is checked first, because a finished wait leaves no pause to find.
    for (int i = 0; i < 3 && waiting.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready;
         ++i) {
        ASSERT_TRUE(clock->waitsFor(0.05));
        clock->advance(0.05);
    }
    EXPECT_EQ(waiting.wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

TEST_F(FolderTest, ALetterThatCannotBeReadDoesNotEndAWaitUntilAnotherFileTakesItsPlace) {
    Letter real = letter("hAAA", 1);
    fs::path file = folder / (real.name() + ".letter");
    struct Case {
        const char* what;
        std::function<void()> make;
    };
    for (const auto& c : std::vector<Case>{
             {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
             {"broken JSON", [&] { std::ofstream(file) << "{broken"; }},
             {"a folder", [&] { fs::create_directory(file); }},
             {"a link to a letter",
              [&] {
                  std::ofstream(root.path / "elsewhere") << toJsonText(real, DateChannel::wire);
                  fs::create_symlink(root.path / "elsewhere", file);
              }},
         }) {
        SCOPED_TRACE(c.what);
        c.make();
        EXPECT_TRUE(io.run(mailbox->letters("hAAA")).empty());
        // The wait pauses instead of returning at once for ever.
        auto waiting = io.start(mailbox->wait("hAAA", 1));
        ASSERT_TRUE(clock->waitsFor(0.05));
        EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
        // The bad entry must go before the post, since a post does not replace an existing file.
        // remove_all also covers the folder case.
        fs::remove_all(file);
        io.run(mailbox->post(real));
        // Only 0.05 s of the 1 s has passed, so the wait ends because of the letter, not the time
        // limit.
        clock->advance(0.05);
        EXPECT_EQ(waiting.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        EXPECT_EQ(io.run(mailbox->letters("hAAA")), std::vector<Letter>{real});
        fs::remove(file);
    }
}

TEST(FolderMailboxPostman, AnUnreadableLetterLeavesTheLinksLoopFreeForItsOtherWork) {
    test::TempFolder temp;
    fs::path folder = temp.path / "box";
    auto clock = std::make_shared<test::ManualClock>();
    asio::io_context loop;
    // Keeps run() from returning whenever the loop has nothing queued.
    auto work = asio::make_work_guard(loop);
    std::thread running([&] { loop.run(); });
    auto mailbox = std::make_shared<FolderMailbox>(folder, clock);
    asio::co_spawn(loop, mailbox->ready(), asio::use_future).get();
    auto postman = Postman::make(loop.get_executor(), clock, mailbox, "hMAC");
    asio::co_spawn(loop, postman->serve([](std::shared_ptr<MailboxPipe>) {}), asio::use_future).get();
    Letter broken{"hMAC", firstLetter, 1, {1}, clock->now()};
    std::ofstream(folder / (broken.name() + ".letter")) << "{broken";

    // The postman's wait looks again, finds the letter and reads it; then it waits again, and other work
    // on the loop runs meanwhile.
    std::vector<std::promise<void>> turns(3);
    // Failures break out instead of returning, because leaving the test with the thread still
    // joinable would terminate the process. Each round lets one pause end, then checks that a
    // posted handler gets its turn on the loop's only thread.
    for (auto& turn : turns) {
        if (!clock->waitsFor(0.05)) {
            ADD_FAILURE() << "the postman does not wait";
            break;
        }
        clock->advance(0.05);
        asio::post(loop, [&turn] { turn.set_value(); });
        if (turn.get_future().wait_for(std::chrono::milliseconds(200)) != std::future_status::ready) {
            ADD_FAILURE() << "the postman's loop kept the thread";
            break;
        }
    }
    EXPECT_TRUE(clock->waitsFor(0.05));
    fs::remove(folder / (broken.name() + ".letter"));
    clock->advance(0.05);
    // Needs the loop still running, as its future is completed there; only afterwards is the loop
    // stopped and the thread joined, before the locals it uses are destroyed.
    asio::co_spawn(loop, postman->stop(), asio::use_future).get();
    clock->clear();
    work.reset();
    loop.stop();
    running.join();
}

} // namespace
} // namespace fb
