/*
 * Drives a CloudMailbox through readiness, posting, reading, removing and sweeping, with failures
 * injected at chosen requests. The mailbox talks to a FaultyCloud, which counts requests and can
 * fail or hang the next one, and which passes the others to a LocalCloud on disk; tests go to the
 * LocalCloud directly when a request must not be counted or disturbed. Deadlines run on a manual
 * clock, so a hanging request ends only when a test moves it. A letter becomes one record in the
 * zone "Link", is found again through the change feed, and has its frame fetched separately. The
 * last tests cover the LocalCloud's own files and the entitlement check.
 */
#include "FBLink/CloudMailbox.hpp"
#include "FBLink/LinkError.hpp"
#include "FBLink/LinkMessages.hpp"
#include "FBLink/LocalCloud.hpp"
#include "FBStore/SQLite.hpp"

#include "FaultyCloud.hpp"
#include "LinkTestSupport.hpp"
#include "tests/ScopedVariable.hpp"
#include "tests/TempFolder.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace fb {
namespace {

namespace fs = std::filesystem;
using Kind = test::FaultyCloud::Kind;

// The channel of every letter the fixture makes. Its upper-case form matters, because record names
// are hashed from the text that string() gives.
const UUID one = *UUID::parse("1F0E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");

/// The sentence of the LinkError the operation ends with.
template <class T> std::string failureText(std::future<T> future) {
    // Another kind of exception comes back with the prefix "other: " and success as "no error", so
    // neither can be mistaken for an expected sentence.
    try {
        future.get();
    } catch (const LinkError& error) {
        return error.what();
    } catch (const std::exception& error) {
        return std::string("other: ") + error.what();
    }
    return "no error";
}

class CloudTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(root.path / "tmp");
        // Store, faulty wrapper and mailbox share one clock, so record stamps and request
        // deadlines move together.
        local = std::make_shared<LocalCloud>(root.path / "store", clock);
        faulty = std::make_shared<test::FaultyCloud>(local, clock);
        mailbox = make(true);
    }
    void TearDown() override { clock->clear(); }

    std::shared_ptr<CloudMailbox> make(bool sealed) {
        // The mailbox works on the io thread while the test thread reads these lines, hence the
        // lock around the list.
        return CloudMailbox::make(faulty, sealed, clock, [this](const std::string& line) {
            logged.withLock([&](auto& all) { all.push_back(line); });
        });
    }
    // The channel is fixed, so box and seq alone tell two letters apart; the same pair gives the
    // same record name.
    Letter letter(std::string box, std::uint64_t seq, Bytes frame = {1, 2, 3}) {
        return {std::move(box), one, seq, std::move(frame), {}};
    }
    // Asks the store behind the FaultyCloud, so the fetch is neither counted nor failed. The
    // letter must have been posted: std::get throws if the answer for its name is not a record.
    CloudRecord stored(const Letter& letter) {
        auto found = io.run(local->fetchRecords("Link", {CloudMailbox::recordName(letter.name())}));
        return std::get<CloudRecord>(found.begin()->second);
    }
    /// Moves the clock until the future is ready.
    template <class T> std::future<T> after30s(std::future<T> future) {
        // The clock may move only once the request is waiting on it. Advancing earlier would put
        // the deadline 30 s after the new time, and the future would never become ready.
        EXPECT_TRUE(clock->waitsFor(30));
        clock->advance(30);
        return future;
    }

    std::shared_ptr<test::ManualClock> clock = std::make_shared<test::ManualClock>();
    test::IOThread io;
    test::TempFolder root;
    // Large frames pass through a temporary file while they are saved; with TMPDIR here a test can
    // see that none stays behind. The folder itself is made in SetUp.
    test::ScopedVariable tmpdir{"TMPDIR", root / "tmp"};
    std::shared_ptr<LocalCloud> local;
    std::shared_ptr<test::FaultyCloud> faulty;
    std::shared_ptr<CloudMailbox> mailbox;
    Locked<std::vector<std::string>> logged;
};

TEST_F(CloudTest, ReadyAsksAtMostOnceAMinuteAndMakesTheZoneOnce) {
    struct Step {
        double after;
        int accounts;
        int zones;
    };
    // The steps add up to the instants 0, 10, 71 and 101 s. The account is asked for at 0 and
    // again at 71, more than a minute later; 101 is only 30 s after that second answer, so it is
    // reused. The zone stays at one save throughout.
    for (const auto& step : std::vector<Step>{{0, 1, 1}, {10, 1, 1}, {61, 2, 1}, {30, 2, 1}}) {
        clock->advance(step.after);
        io.run(mailbox->ready());
        EXPECT_EQ(faulty->count(Kind::account), step.accounts) << step.after;
        EXPECT_EQ(faulty->count(Kind::zone), step.zones) << step.after;
    }
}

TEST_F(CloudTest, AccountStatesThatAreNotAvailable) {
    // The clock stands still between the rows, yet each gets its own sentence, so a refusal is not
    // remembered for the minute that a good answer is. The state 7 gets the same sentence as 0.
    for (const auto& [reported, sentence] : std::vector<std::pair<int, std::string>>{
             {0, "iCloud is not available on this device."},
             {2, "iCloud is restricted on this device."},
             {3, "Sign in to iCloud to reach the Mac away from its network."},
             {4, "iCloud is not available right now. Try again in a moment."},
             {7, "iCloud is not available on this device."}}) {
        int status = reported;
        faulty->status.withLock([&](auto& s) { s = status; });
        EXPECT_EQ(failureText(io.start(mailbox->ready())), sentence) << status;
    }
    // The account is checked before the zone, so no refused state led to a zone request.
    EXPECT_EQ(faulty->count(Kind::zone), 0);
    faulty->status.withLock([](auto& s) { s.reset(); });
    io.run(mailbox->ready());
    EXPECT_EQ(faulty->count(Kind::zone), 1) << "a failed check leaves the mailbox unprepared";
}

TEST_F(CloudTest, FailedRequestsOfReadinessAreToldAndLogged) {
    faulty->failNext(Kind::account, CloudError(4, "The network is down."));
    EXPECT_EQ(failureText(io.start(mailbox->ready())), "iCloud could not be reached: The network is down.");
    // This failure comes after a successful account check. The account is nevertheless asked for
    // again below, at the same clock time, so readiness counts only once the zone is made too.
    faulty->failNext(Kind::zone, CloudError(9, "No room."));
    EXPECT_EQ(failureText(io.start(mailbox->ready())), "iCloud could not be prepared: No room.");
    faulty->hangNext(Kind::account);
    EXPECT_EQ(failureText(after30s(io.start(mailbox->ready()))),
              "iCloud could not be reached: iCloud did not answer in time.");
    // The log keeps the error's code and quoted text, while the user's sentence has only the text.
    // A timeout has no code to log.
    EXPECT_EQ(logged.current(), (std::vector<std::string>{
                                    "Asking for the account failed: <CloudError 4 \"The network is down.\">",
                                    "Making the zone failed: <CloudError 9 \"No room.\">",
                                    "Asking for the account failed: iCloud did not answer in time."}));
}

TEST_F(CloudTest, RecordNamesAndFields) {
    // The name is the first 40 hex digits, or 20 bytes, of the SHA-256 of the text; this is the
    // start of the well-known digest of "abc".
    EXPECT_EQ(CloudMailbox::recordName("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a3");
    struct Case {
        bool sealed;
        std::size_t size;
        const char* type;
        bool inFrame;
    };
    std::uint64_t seq = 1;
    // 524288 bytes (512 KiB) is the largest frame kept in a field. One byte more and it moves to
    // the asset "blob". An empty frame still gets its field, so a missing field and an empty one
    // stay distinct.
    for (const auto& c : std::vector<Case>{{true, 524288, "Letter", true},
                                           {true, 524289, "Letter", false},
                                           {false, 0, "PlainLetter", true},
                                           {false, 524289, "PlainLetter", false}}) {
        auto box = make(c.sealed);
        Letter posted = letter("hMAC", seq++, Bytes(c.size, 5));
        io.run(box->post(posted));
        CloudRecord record = stored(posted);
        EXPECT_EQ(record.type, c.type);
        // A sealed mailbox writes only encrypted fields and an unsealed one only plain fields; the
        // other map must stay empty.
        const auto& fields = c.sealed ? record.encrypted : record.plain;
        EXPECT_TRUE((c.sealed ? record.plain : record.encrypted).empty());
        EXPECT_EQ(std::get<std::string>(fields.at("box")), "hMAC");
        EXPECT_EQ(std::get<std::string>(fields.at("channel")), one.string());
        // The record holds a signed 64-bit number although a letter's seq is unsigned, which is
        // why a reader can meet a negative one.
        EXPECT_EQ(std::get<std::int64_t>(fields.at("seq")), static_cast<std::int64_t>(posted.seq));
        EXPECT_EQ(fields.contains("frame"), c.inFrame) << c.size;
        EXPECT_EQ(record.assets.contains("blob"), !c.inFrame) << c.size;
        if (c.inFrame) {
            EXPECT_EQ(std::get<Bytes>(fields.at("frame")).size(), c.size);
        }
        EXPECT_TRUE(fs::is_empty(root.path / "tmp")) << "the large frame's file is gone after the save";
    }
    // Each frame comes back whole, read by the record's type whatever the reader.
    auto frames = io.run(make(false)->letters("hMAC"));
    std::vector<std::size_t> sizes;
    for (const auto& found : frames)
        sizes.push_back(found.frame.size());
    // Sorted first, so the check does not depend on the order in which letters() returns them.
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, (std::vector<std::size_t>{0, 524288, 524289, 524289}));
}

TEST_F(CloudTest, PostingTheSameLetterTwiceLeavesOneRecord) {
    io.run(mailbox->post(letter("hMAC", 1)));
    // Box, channel and seq are the same, so the second save lands on the record name of the first.
    io.run(mailbox->post(letter("hMAC", 1)));
    EXPECT_EQ(io.run(mailbox->letters("hMAC")).size(), 1u);
}

TEST_F(CloudTest, APostMeasuresTheCloudsClock) {
    local->setSkew(0.8);
    // The hook runs before the save reaches the store, so the 0.4 s pass first and the record is
    // stamped at 0.4 + 0.8 = 1.2 s.
    faulty->before = [this](Kind kind) -> asio::awaitable<void> {
        if (kind == Kind::save) clock->advance(0.4);
        co_return;
    };
    // Until a post has been stamped there is no measured offset, and the mailbox's time is the
    // local time.
    EXPECT_EQ(mailbox->now(), clock->now());
    io.run(mailbox->post(letter("hMAC", 1)));
    // Stamped 1.2 s after the start, by a request that took 0.4 s.
    EXPECT_NEAR(mailbox->now().secondsSince(clock->now()), 1.0, 1e-6);
    // The stamp is matched to the middle of the request: 1.2 - 0.2 = 1.0 s of offset, which is why
    // the real skew of 0.8 is not what comes out. The mailbox's time is now 0.4 + 1.0 = 1.4 s, and
    // the letter was sent at 1.2.
    auto found = io.run(mailbox->letters("hMAC"));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NEAR(mailbox->now().secondsSince(found[0].sent), 0.2, 1e-6)
        << "sent is the record's creation, 0.2 s before the end";
}

TEST_F(CloudTest, FailedSaves) {
    // Error 26 is reported to the caller and this post is not retried, but the mailbox forgets its
    // zone. The next post makes it again without waiting for the minute to pass.
    faulty->failNext(Kind::save, CloudError(26, "Zone not found"));
    EXPECT_EQ(failureText(io.start(mailbox->post(letter("hMAC", 1)))),
              "A letter could not be left in iCloud: Zone not found");
    io.run(mailbox->post(letter("hMAC", 1)));
    EXPECT_EQ(faulty->count(Kind::zone), 2) << "the zone is saved again at once";
    // An error with this text gets the Keychain sentence in place of the usual one about leaving a
    // letter.
    faulty->failNextWithText(Kind::save, "PCS error: key sync failed");
    EXPECT_EQ(failureText(io.start(mailbox->post(letter("hMAC", 2)))),
              "iCloud could not reach this account's encryption keys on this device. Check that iCloud "
              "Keychain is on.");
    faulty->hangNext(Kind::save);
    EXPECT_EQ(failureText(after30s(io.start(mailbox->post(letter("hMAC", 3))))),
              "A letter could not be left in iCloud: iCloud did not answer in time.");
    // One line for each of the three failures, the encryption one included; the successful post
    // adds none.
    EXPECT_EQ(logged.current().size(), 3u);
    EXPECT_EQ(logged.current()[0], "Saving a letter failed: <CloudError 26 \"Zone not found\">");
}

TEST_F(CloudTest, OnlyRecordsThatAreLettersAreRead) {
    // Makes the zone first, since the records below go straight to the store and bypass the
    // mailbox.
    io.run(mailbox->ready());
    auto record = [](std::string type, CloudValue channel, CloudValue seq) {
        CloudRecord r{std::move(type), UUID::random().string(), {}, {}, {}, {}};
        // The values always go into the encrypted fields, whatever the type, so a "PlainLetter"
        // made here has no plain fields to read.
        r.encrypted = {{"box", std::string("hMAC")}, {"channel", channel}, {"seq", seq}, {"frame", Bytes{1}}};
        return r;
    };
    // Each row spoils one thing: an unknown type, a negative seq, a seq held as text, a channel
    // that is no UUID, and a plain letter with its values in the encrypted fields.
    std::vector<CloudRecord> others{record("Note", one.string(), std::int64_t{1}),
                                    record("Letter", one.string(), std::int64_t{-1}),
                                    record("Letter", one.string(), std::string("1")),
                                    record("Letter", std::string("not an id"), std::int64_t{1}),
                                    record("PlainLetter", one.string(), std::int64_t{2})};
    io.run(local->saveRecords("Link", others));
    auto lower = record("Letter", std::string("1f0e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"), std::int64_t{3});
    // The name is hashed from box, channel and seq joined by underscores, with the id in upper
    // case, while the channel field holds it in lower case. The letter is read all the same.
    lower.name = CloudMailbox::recordName("hMAC_" + one.string() + "_3");
    io.run(local->saveRecords("Link", {lower}));
    auto found = io.run(mailbox->letters("hMAC"));
    ASSERT_EQ(found.size(), 1u) << "a plain letter keeps its fields in plain ones";
    EXPECT_EQ(found[0].seq, 3u);
}

TEST_F(CloudTest, FramesAreFetchedOnlyForTheBoxAskedForInBatches) {
    EXPECT_TRUE(io.run(mailbox->letters("hMAC")).empty());
    // With no letter in the box there is nothing to ask for, so no empty fetch is sent.
    EXPECT_EQ(faulty->count(Kind::fetch), 0);
    for (std::uint64_t seq = 1; seq <= 450; ++seq)
        io.run(mailbox->post(letter("hMAC", seq)));
    // This letter is in the same zone but another box. Had its frame been fetched too, the last
    // batch below would be 51 and not 50.
    io.run(mailbox->post(letter("dPHONE", 1)));
    auto found = io.run(mailbox->letters("hMAC"));
    EXPECT_EQ(found.size(), 450u);
    EXPECT_EQ(faulty->batches(Kind::fetch), (std::vector<std::size_t>{200, 200, 50}));
    io.run(mailbox->remove(found));
    // Deletions are split by the same limit of 200 records a request.
    EXPECT_EQ(faulty->batches(Kind::erase), (std::vector<std::size_t>{200, 200, 50}));
    EXPECT_TRUE(io.run(mailbox->letters("hMAC")).empty());
    EXPECT_EQ(io.run(mailbox->letters("dPHONE")).size(), 1u);
}

TEST_F(CloudTest, TheFeedReadsEveryPage) {
    local->setPageSize(2);
    for (std::uint64_t seq = 1; seq <= 5; ++seq)
        io.run(mailbox->post(letter("hMAC", seq)));
    EXPECT_EQ(io.run(mailbox->letters("hMAC")).size(), 5u);
    // Five records at two a page take three requests: 2, 2 and 1.
    EXPECT_EQ(faulty->count(Kind::changes), 3);
}

TEST_F(CloudTest, AnExpiredTokenRestartsTheFeed) {
    io.run(mailbox->post(letter("hMAC", 1)));
    EXPECT_EQ(io.run(mailbox->letters("hMAC")).size(), 1u);
    faulty->failNext(Kind::changes, CloudError(21, "Change token expired"));
    EXPECT_EQ(io.run(mailbox->letters("hMAC")).size(), 1u);
    // One request for the first read, one that fails with the expired token and one that starts
    // the feed over. The letter read before comes back once, not twice, and the restart is not
    // logged as a failure.
    EXPECT_EQ(faulty->count(Kind::changes), 3);
    EXPECT_TRUE(logged.current().empty());
}

TEST_F(CloudTest, ALostZoneResetsTheMailbox) {
    io.run(mailbox->post(letter("hMAC", 1)));
    // Error 26 while reading makes the mailbox drop what it knew of the zone. The caller has to
    // try again; that next read saves the zone a second time and reads the feed anew, which finds
    // the letter still in the store.
    faulty->failNext(Kind::changes, CloudError(26, "Zone not found"));
    EXPECT_EQ(failureText(io.start(mailbox->letters("hMAC"))), "iCloud lost the link's storage. Try again.");
    EXPECT_EQ(io.run(mailbox->letters("hMAC")).size(), 1u);
    EXPECT_EQ(faulty->count(Kind::zone), 2);
    faulty->failNext(Kind::changes, CloudError(4, "Offline"));
    EXPECT_EQ(failureText(io.start(mailbox->letters("hMAC"))), "iCloud could not be read: Offline");
    // Only the ordinary error is logged; the lost zone before it left no line.
    EXPECT_EQ(logged.current(),
              std::vector<std::string>{"Reading the zone failed: <CloudError 4 \"Offline\">"});
}

TEST_F(CloudTest, ALetterDeletedAfterTheFeedIsDroppedWithoutALog) {
    Letter gone = letter("hMAC", 1);
    io.run(mailbox->post(gone));
    io.run(mailbox->post(letter("hMAC", 2)));
    // Deletes the first letter after the feed has listed it and before its frame is fetched. The
    // deletion goes to the LocalCloud directly, so it does not run this hook again.
    faulty->before = [&](Kind kind) -> asio::awaitable<void> {
        if (kind == Kind::fetch) {
            auto deleting = local->deleteRecords("Link", {CloudMailbox::recordName(gone.name())});
            co_await std::move(deleting);
        }
    };
    auto found = io.run(mailbox->letters("hMAC"));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].seq, 2u);
    // Another reader may delete a letter at any moment, so a record missing at the fetch is not
    // treated as an error.
    EXPECT_TRUE(logged.current().empty());
}

TEST_F(CloudTest, FailedDeletionsAreTriedAgainByEverySweep) {
    Letter kept = letter("hMAC", 1);
    io.run(mailbox->post(kept));
    auto found = io.run(mailbox->letters("hMAC"));
    // The deletion never reaches the store, yet remove() ends without an exception once the 30 s
    // are over. The mailbox has to remember the letter as removed, or the next read would deliver
    // it a second time.
    faulty->hangNext(Kind::erase);
    auto removing = io.start(mailbox->remove(found));
    after30s(std::move(removing)).get();
    EXPECT_TRUE(io.run(mailbox->letters("hMAC")).empty()) << "a removed letter is not returned again";
    int deletes = faulty->count(Kind::erase);
    // The limit lies 600 s back and the letter is only about 30 s old, so age alone would not have
    // it deleted.
    io.run(mailbox->sweep(clock->now().adding(-600)));
    EXPECT_EQ(faulty->count(Kind::erase), deletes + 1) << "the leftover is retried although it is recent";
    // Asked of the store itself: the answer for this name is no longer a record, so the retry did
    // delete it.
    EXPECT_TRUE(io.run(local->fetchRecords("Link", {CloudMailbox::recordName(kept.name())}))
                    .begin()
                    ->second.index() == 1);
    // After a successful retry the leftover is forgotten. Neither this sweep nor removing an empty
    // list may send a request.
    io.run(mailbox->sweep(clock->now().adding(-600)));
    io.run(mailbox->remove({}));
    EXPECT_EQ(faulty->count(Kind::erase), deletes + 1) << "nothing left over, nothing old, nothing asked";
}

TEST_F(CloudTest, SweepKeepsALetterSentExactlyAtTheInstant) {
    io.run(mailbox->post(letter("hMAC", 1)));
    clock->advance(10);
    io.run(mailbox->post(letter("dPHONE", 1)));
    auto found = io.run(mailbox->letters("hMAC"));
    io.run(mailbox->letters("dPHONE"));
    // The limit is the first letter's time plus 10 s, which is exactly when the second was sent.
    // Only letters sent before the limit go, so the second stays.
    io.run(mailbox->sweep(found[0].sent.adding(10)));
    EXPECT_TRUE(io.run(mailbox->letters("hMAC")).empty());
    EXPECT_EQ(io.run(mailbox->letters("dPHONE")).size(), 1u);
}

TEST_F(CloudTest, OverlappingReadsShareOneChangeFetch) {
    io.run(mailbox->ready());
    faulty->hangNext(Kind::changes);
    auto first = io.start(mailbox->letters("hMAC"));
    // Waits until the first read is stuck in its change request, so that the second one is sure to
    // overlap it.
    ASSERT_TRUE(clock->waitsFor(30));
    auto second = io.start(mailbox->letters("dPHONE"));
    ASSERT_TRUE(test::eventually([&] { return faulty->count(Kind::account) == 1; }));
    clock->advance(30);
    EXPECT_EQ(failureText(std::move(first)), "iCloud could not be read: iCloud did not answer in time.");
    EXPECT_EQ(failureText(std::move(second)), "iCloud could not be read: iCloud did not answer in time.");
    // Both reads got their failure from this single request, and one move of the clock ended them
    // both.
    EXPECT_EQ(faulty->count(Kind::changes), 1);
}

TEST_F(CloudTest, TwoStoresOnOneFolderSeeEachOthersLetters) {
    // The other mailbox has its own LocalCloud object on the same folder and is unsealed, yet it
    // reads and removes the letter that the sealed one posted.
    auto otherSide =
        CloudMailbox::make(std::make_shared<LocalCloud>(root.path / "store", clock), false, clock);
    io.run(mailbox->post(letter("dPHONE", 1)));
    auto found = io.run(otherSide->letters("dPHONE"));
    ASSERT_EQ(found.size(), 1u);
    io.run(otherSide->remove(found));
    EXPECT_TRUE(io.run(mailbox->letters("dPHONE")).empty());
}

TEST_F(CloudTest, AnAttachedFileThatIsNotARegularFileWithinAFrameIsLeftUnread) {
    // One byte over the field limit, so the frame is kept as an attached file that the test can
    // replace.
    Letter large = letter("hMAC", 1, Bytes(CloudMailbox::largestField + 1, 5));
    io.run(mailbox->post(large));
    io.run(mailbox->post(letter("hMAC", 2)));
    fs::path asset = stored(large).assets.at("blob");
    fs::path kept = root.path / "kept";
    // The real file is moved aside and kept, which frees its path for each plant and lets the end
    // of the test put it back.
    fs::rename(asset, kept);
    struct Case {
        const char* what;
        std::function<void()> plant;
    };
    for (const auto& c : std::vector<Case>{
             {"a FIFO", [&] { ASSERT_EQ(::mkfifo(asset.c_str(), 0600), 0); }},
             {"a link to the attached file", [&] { fs::create_symlink(kept, asset); }},
             {"a link to a device", [&] { fs::create_symlink("/dev/zero", asset); }},
             {"a file larger than any frame",
              [&] {
                  std::ofstream(asset).put('x');
                  // Stretching the file sets its size without writing the data, so the case costs
                  // little disk space and time.
                  fs::resize_file(asset, LinkLimits::frame + 1);
              }},
         }) {
        SCOPED_TRACE(c.what);
        c.plant();
        // Started and not run, so that a read that blocks is noticed here and does not hang the
        // whole test.
        auto reading = io.start(mailbox->letters("hMAC"));
        // Opening a FIFO for reading normally blocks until someone opens it for writing. The five
        // seconds are real time, not the manual clock's.
        if (reading.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            ADD_FAILURE() << "reading the letters waited";
            // Opening the write end releases a reader stuck on the FIFO, so get() below can return
            // and the test ends with its failure. O_NONBLOCK makes this open fail at once when
            // nobody is reading.
            int writer = ::open(asset.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (writer >= 0) ::close(writer);
        }
        auto found = reading.get();
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].seq, 2u);
        // Clears the path for the next plant; for a link this removes the link and not its target.
        fs::remove(asset);
    }
    fs::rename(kept, asset);
    // Skipping the letter did not drop it: once its real file is back, the same mailbox returns
    // both.
    EXPECT_EQ(io.run(mailbox->letters("hMAC")).size(), 2u);
}

TEST_F(CloudTest, AMalformedRecordIsSkippedAndLoggedOnceWhileTheOthersStillCome) {
    for (std::uint64_t seq = 1; seq <= 3; ++seq)
        io.run(mailbox->post(letter("hMAC", seq)));
    {
        // Another process sharing the store leaves two records malformed.
        SQLite other(root.path / "store" / "cloud.sqlite");
        // The first record no longer parses as JSON. The second, below, is valid JSON with a
        // number where its assets belong, so the check of the fields' types is reached as well.
        other.run("UPDATE records SET fields = '{not json' WHERE name = ?",
                  {Bind::text(CloudMailbox::recordName(letter("hMAC", 1).name()))});
        other.run("UPDATE records SET fields = json_set(fields, '$.assets', 5) WHERE name = ?",
                  {Bind::text(CloudMailbox::recordName(letter("hMAC", 2).name()))});
    }
    auto found = io.run(mailbox->letters("hMAC"));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].seq, 3u);
    io.run(mailbox->post(letter("hMAC", 4)));
    // Letters 3 and 4. The malformed records do not hold the feed back at their place.
    EXPECT_EQ(io.run(mailbox->letters("hMAC")).size(), 2u) << "the feed goes on past them";
    auto lines = logged.current();
    // Two malformed records and two reads give two lines, not four, so the second read did not
    // report them again.
    ASSERT_EQ(lines.size(), 2u);
    for (const auto& line : lines)
        EXPECT_TRUE(line.starts_with("Reading a record failed: <CloudError 1 \"The record ")) << line;
}

TEST(CloudStore, ALinkInPlaceOfItsDatabaseOrAssetsIsRefusedAndItsFoldersAreMadePrivate) {
    test::TempFolder temp;
    const fs::path& root = temp.path;
    fs::path outside = root / "outside";
    fs::create_directories(outside);
    // A real database with one table, so that a store following the link could open it and add its
    // own tables.
    SQLite(outside / "other.sqlite").run("CREATE TABLE mine (x)");
    // Gives the refusal's text, or "opened" when the store could be made, so both outcomes compare
    // as strings.
    auto refusal = [](const fs::path& folder) {
        try {
            LocalCloud store(folder);
        } catch (const HostError& error) {
            return error.description;
        }
        return std::string("opened");
    };

    fs::create_directories(root / "a");
    fs::create_symlink(outside / "other.sqlite", root / "a" / "cloud.sqlite");
    EXPECT_EQ(refusal(root / "a"),
              "The cloud store cannot be used: " + (root / "a" / "cloud.sqlite").string() +
                  " is a symbolic link, which is not followed.");
    // sqlite_master has one row for each table or index, so 1 means that only "mine" is there.
    EXPECT_EQ(SQLite(outside / "other.sqlite").scalar("SELECT count(*) FROM sqlite_master"), "1")
        << "nothing was added to the database outside";

    fs::create_directories(root / "b");
    // The kind of file has to be checked before it is opened, since opening a FIFO can block.
    ASSERT_EQ(::mkfifo((root / "b" / "cloud.sqlite").c_str(), 0600), 0);
    EXPECT_EQ(refusal(root / "b"), "The cloud store cannot be used: " +
                                       (root / "b" / "cloud.sqlite").string() + " is not a regular file.");

    fs::create_directories(root / "c");
    fs::create_directory_symlink(outside, root / "c" / "assets");
    EXPECT_EQ(refusal(root / "c"),
              "The cloud store cannot use " + (root / "c" / "assets").string() + ": it is a symbolic link.");

    fs::create_directories(root / "d" / "assets");
    // Folders that exist already with mode 0755 are not refused; the store narrows them to 0700,
    // and its database is readable by the owner alone.
    fs::permissions(root / "d", fs::perms(0755));
    fs::permissions(root / "d" / "assets", fs::perms(0755));
    EXPECT_EQ(refusal(root / "d"), "opened");
    EXPECT_EQ(fs::status(root / "d").permissions(), fs::perms(0700));
    EXPECT_EQ(fs::status(root / "d" / "assets").permissions(), fs::perms(0700));
    EXPECT_EQ(fs::status(root / "d" / "cloud.sqlite").permissions(), fs::perms(0600));

    // The folder itself is where the user named it, through a link too.
    fs::create_directory_symlink(root / "d", root / "named");
    // Links are refused for what lies inside the folder, not for the path the caller gave. This
    // also opens the store in "d" a second time.
    EXPECT_EQ(refusal(root / "named"), "opened");
}

TEST(CloudEntitlement, OnlyWithACloudStore) {
    EXPECT_FALSE(CloudMailbox::entitled(std::nullopt));
    // An empty path counts as no store, just like a missing one.
    EXPECT_FALSE(CloudMailbox::entitled(fs::path()));
    EXPECT_TRUE(CloudMailbox::entitled(fs::path("/tmp/cloud")));
}

} // namespace
} // namespace fb
