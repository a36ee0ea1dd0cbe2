/*
 * Drives Postman and MailboxPipe against an in-memory mailbox and a clock moved by hand, so
 * pauses, time-outs and sweeps come without real waiting. In the fixtures, coroutines run on an io
 * thread while the test thread blocks on futures. A test puts letters in the mailbox or delivers
 * them to a pipe, then looks at what is read and what was posted. Frames are numbered from 1;
 * number 0 is the goodbye, whose text is the count of frames sent before it. The lifetime test at
 * the end polls an io_context of its own instead.
 */
#include "FBLink/Letter.hpp"
#include "FBLink/LinkMessages.hpp"
#include "FBLink/MailboxPipe.hpp"
#include "FBLink/Postman.hpp"

#include "LinkTestSupport.hpp"
#include "MemoryMailbox.hpp"

#include <gtest/gtest.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>

#include <future>

namespace fb {
namespace {

using namespace std::chrono_literals;

// The parse result is dereferenced unchecked, so the text must be a well-formed UUID.
UUID channelOf(std::string_view text) {
    return *UUID::parse(text);
}

const UUID relayChannel = channelOf("1F0E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");

// Makes the frame of a channel's first letter, which wraps the inner frame together with the box
// to answer to. Later letters carry their frame bare.
Bytes envelope(const std::string& reply, std::string_view frame) {
    return LinkCoding::encode(MailboxPipe::Envelope{reply, test::bytesOf(frame)});
}

TEST(MailboxName, BoxesAndLetterNames) {
    // The empty key's fingerprint is E3B0 C442 98FC 1C14.
    EXPECT_EQ(MailboxName::device(Bytes{}), "de3b0c44298fc1c14");
    EXPECT_EQ(MailboxName::host(Bytes{}), "he3b0c44298fc1c14");
    // Box, channel and number are joined by underscores. Neither a plausible box nor a UUID's text
    // holds an underscore, so the parts stay distinct.
    Letter letter{"he3b0c44298fc1c14", relayChannel, 12, {}, {}};
    EXPECT_EQ(letter.name(), "he3b0c44298fc1c14_1F0E2D3C-4B5A-6978-8796-A5B4C3D2E1F0_12");
}

TEST(MailboxName, OnlyLettersAndDigitsMakeABox) {
    for (auto [box, plausible] : std::vector<std::pair<std::string, bool>>{{"dXYZ", true},
                                                                           {"h0", true},
                                                                           {"", false},
                                                                           {"../etc", false},
                                                                           {"a/b", false},
                                                                           {"a_b", false},
                                                                           {"a b", false}})
        EXPECT_EQ(MailboxName::plausible(box), plausible) << box;
}

TEST(LetterCoding, KeysAndRequiredFields) {
    // On the wire the frame is base64, so the bytes 1, 2, 3 read "AQID", and the date is a plain
    // number.
    Letter letter{"dXYZ", relayChannel, 2, {1, 2, 3}, Date{10.5}};
    Json json = toJson(letter, DateChannel::wire);
    EXPECT_EQ(json, Json::parse(R"({"box":"dXYZ","channel":"1F0E2D3C-4B5A-6978-8796-A5B4C3D2E1F0","seq":2,)"
                                R"("frame":"AQID","sent":10.5})"));
    EXPECT_EQ(fromJson<Letter>(json, DateChannel::wire), letter);
    // Each round erases one key from a fresh copy, which shows that no field falls back to a
    // default.
    for (const char* key : {"box", "channel", "seq", "frame", "sent"}) {
        Json missing = json;
        missing.erase(key);
        EXPECT_THROW(fromJson<Letter>(missing, DateChannel::wire), DecodeError) << key;
    }
}

class RelayTest : public ::testing::Test {
protected:
    // The postman is stopped on the io thread while the clock, the mailbox and the thread itself
    // still exist.
    void TearDown() override {
        io.run(postman->stop());
        clock->clear();
    }

    /// Lets the postman's loop make one more pass, after `seconds` (at least its pause).
    void pass(double seconds = 1) {
        // The loop ends a pass by waiting on the mailbox, which records the wait, so a higher
        // count means the pass is done. The count has to be taken before the clock moves; taken
        // later, it could already include the new wait and the check would never be met.
        int before = mailbox->waitCount();
        clock->advance(seconds);
        ASSERT_TRUE(test::eventually([&] { return mailbox->waitCount() > before; }));
    }

    // Starts the accepting loop and returns once a wait has been recorded, so letters put in
    // before the first call have been handled by then. The condition already holds if an earlier
    // loop has waited, for instance one started by connect.
    void serve() {
        io.run(postman->serve([this](std::shared_ptr<MailboxPipe> pipe) {
            accepted.withLock([&](auto& all) { all.push_back(pipe); });
        }));
        ASSERT_TRUE(test::eventually([&] { return mailbox->waitCount() > 0; }));
    }

    // Empties the list as it hands it out, so a call gives just the pipes accepted since the last
    // one. The lock is needed because the accept handler and the test use the list from different
    // threads.
    std::vector<std::shared_ptr<MailboxPipe>> takeAccepted() {
        return accepted.withLock([](auto& all) { return std::exchange(all, {}); });
    }

    /// What the next receive gives: the frame's text, or the error's kind as text.
    std::string next(const std::shared_ptr<MailboxPipe>& pipe, std::size_t max = 1024) {
        auto receiving = io.start(pipe->receive(max, 5));
        // A frame that is already there arrives well within two real seconds. Otherwise the
        // hand-moved clock is put forward by the receive's own limit of 5, so an empty pipe yields
        // "timeout" instead of blocking the test.
        if (receiving.wait_for(2s) != std::future_status::ready) clock->advance(5);
        try {
            Bytes frame = receiving.get();
            return std::string(frame.begin(), frame.end());
        } catch (const LinkError& error) {
            return error.kind() == LinkError::Kind::closed    ? "closed"
                   : error.kind() == LinkError::Kind::timeout ? "timeout"
                                                              : error.what();
        }
    }

    std::shared_ptr<test::ManualClock> clock = std::make_shared<test::ManualClock>();
    test::IOThread io;
    std::shared_ptr<test::MemoryMailbox> mailbox = std::make_shared<test::MemoryMailbox>(clock);
    // Built from the executor, clock and mailbox above, so it must stay declared after them. Its
    // own box is "hMAC", which is why letters put there reach it.
    std::shared_ptr<Postman> postman = Postman::make(io.io.get_executor(), clock, mailbox, "hMAC");
    Locked<std::vector<std::shared_ptr<MailboxPipe>>> accepted;
};

TEST_F(RelayTest, LettersOfAChannelAreHandedOverInOrderWithTheGoodbyeLast) {
    Date now = clock->now();
    // The letters lie in the order 3, 0, 1, 2. The goodbye's text "3" says that three frames come
    // before it, so "closed" may only follow once frame 3 has been read.
    mailbox->put({"hMAC", relayChannel, 3, test::bytesOf("3"), now});
    mailbox->put({"hMAC", relayChannel, 0, test::bytesOf("3"), now});
    mailbox->put({"hMAC", relayChannel, 1, envelope("dPHONE", "1"), now});
    mailbox->put({"hMAC", relayChannel, 2, test::bytesOf("2"), now});
    serve();
    auto pipes = takeAccepted();
    ASSERT_EQ(pipes.size(), 1u);
    EXPECT_EQ(pipes[0]->outbox, "dPHONE");
    for (const char* expected : {"1", "2", "3", "closed"})
        EXPECT_EQ(next(pipes[0]), expected);
    EXPECT_TRUE(mailbox->in("hMAC").empty());
}

TEST_F(RelayTest, ChannelsAreTakenInTheOrderOfTheirText) {
    UUID late = channelOf("9F000000-0000-4000-8000-000000000000");
    UUID early = channelOf("0A000000-0000-4000-8000-000000000000");
    // The later channel is put in first, and the mailbox returns letters in that order, so the
    // expected order can only come from sorting the channels: "0A" before "9F".
    mailbox->put({"hMAC", late, 1, envelope("dB", "b"), clock->now()});
    mailbox->put({"hMAC", early, 1, envelope("dA", "a"), clock->now()});
    serve();
    auto pipes = takeAccepted();
    ASSERT_EQ(pipes.size(), 2u);
    EXPECT_EQ(pipes[0]->channel, early);
    EXPECT_EQ(pipes[1]->channel, late);
}

TEST_F(RelayTest, WhichLettersOpenAChannel) {
    struct Case {
        const char* what;
        double age;
        std::uint64_t seq;
        bool opens;
    };
    // The age limit is exclusive: a first letter 599 s old still opens a channel, one of 600 s
    // does not. Number 2 and the goodbye open nothing even when fresh, because only number 1 names
    // the reply box.
    for (const auto& c : std::vector<Case>{{"fresh first letter", 599, 1, true},
                                           {"stale first letter", 600, 1, false},
                                           {"second letter of an unknown channel", 0, 2, false},
                                           {"goodbye of an unknown channel", 0, 0, false}}) {
        // A new channel for each case keeps what the postman remembers of earlier ones out of the
        // result.
        UUID channel = UUID::random();
        Bytes frame = c.seq == 1 ? envelope("dPHONE", "hello") : test::bytesOf("2");
        mailbox->put({"hMAC", channel, c.seq, frame, clock->now().adding(-c.age)});
        // The loop is started once, in the first round; after that a further pass is enough to
        // pick up the new letter.
        if (mailbox->waitCount() == 0)
            serve();
        else
            pass();
        auto pipes = takeAccepted();
        EXPECT_EQ(pipes.size(), c.opens ? 1u : 0u) << c.what;
        EXPECT_TRUE(mailbox->in("hMAC").empty()) << c.what << ": every fetched letter is removed";
    }
}

TEST_F(RelayTest, AnEndedChannelStaysEndedUntilTheSweepAfterTenMinutes) {
    mailbox->put({"hMAC", relayChannel, 1, envelope("dPHONE", "hello"), clock->now()});
    serve();
    auto first = takeAccepted();
    ASSERT_EQ(first.size(), 1u);
    first[0]->close();
    pass(); // the channel is forgotten now
    mailbox->put({"hMAC", relayChannel, 1, envelope("dPHONE", "hello"), clock->now()});
    pass();
    EXPECT_TRUE(takeAccepted().empty());
    // Sweeps come at most once a minute; the first one 600 s or more after the end forgets the channel.
    for (int i = 0; i < 9; ++i)
        pass(61);
    // Since the end was noticed, 1 s, nine times 61 s and now 1 s more have gone by: 551 s. The 61
    // s after that bring it to 612 s, past the 600 s, and more than the minute a sweep needs since
    // the last one.
    mailbox->put({"hMAC", relayChannel, 1, envelope("dPHONE", "hello"), clock->now()});
    pass();
    EXPECT_TRUE(takeAccepted().empty()) << "551 s after the end";
    // The letter has to be put in again, because the previous pass fetched and removed the other
    // one although it opened nothing.
    mailbox->put({"hMAC", relayChannel, 1, envelope("dPHONE", "hello"), clock->now()});
    pass(61);
    EXPECT_EQ(takeAccepted().size(), 1u) << "the first sweep 600 s after the end";
    EXPECT_FALSE(mailbox->sweeps.current().empty());
}

TEST_F(RelayTest, PollsBusyAfterMailAndQuietTwoMinutesLater) {
    serve();
    EXPECT_EQ(mailbox->waits.current().back(), 1) << "no mail yet";
    mailbox->put({"hMAC", relayChannel, 1, envelope("dPHONE", "hello"), clock->now()});
    pass();
    // The two paces, 0.1 when busy and 1 when quiet, come from MemoryMailbox::pace.
    EXPECT_EQ(mailbox->waits.current().back(), 0.1);
    // Each pass moves the clock by 1 s, whatever pause the loop asked for, so 119 passes make the
    // mail 119 s old. The next one reaches 120 s, where the busy pace ends.
    for (int i = 0; i < 119; ++i)
        pass();
    EXPECT_EQ(mailbox->waits.current().back(), 0.1) << "119 s after the mail";
    pass();
    EXPECT_EQ(mailbox->waits.current().back(), 1) << "120 s after the mail";
    // Opening a channel makes the loop busy again just as mail does, although no letter has
    // arrived.
    auto pipe = io.run(postman->connect("dOTHER"));
    pass();
    EXPECT_EQ(mailbox->waits.current().back(), 0.1);
}

TEST_F(RelayTest, AFailedFetchCostsOnePassAndKeepsThePace) {
    serve();
    // The mailbox throws before anything is removed, so the letter stays in the box for the next
    // pass. No mail was seen either, so the pause stays at the quiet 1.
    mailbox->failLetters = true;
    mailbox->put({"hMAC", relayChannel, 1, envelope("dPHONE", "hello"), clock->now()});
    pass();
    EXPECT_EQ(mailbox->waits.current().back(), 1);
    mailbox->failLetters = false;
    pass();
    EXPECT_EQ(takeAccepted().size(), 1u);
}

TEST_F(RelayTest, ABoxThatKeepsFailingToBeReadIsTroubleUntilAPassReadsIt) {
    serve();
    mailbox->failLetters = true;
    for (int failed = 1; failed < Postman::failuresToReport; ++failed) {
        pass();
        EXPECT_EQ(postman->trouble(), "") << failed << " failed passes";
    }
    // This is failed pass number failuresToReport in a row, the first to be reported. The text is
    // that of the error MemoryMailbox::letters throws, and a single good pass clears it.
    pass();
    EXPECT_EQ(postman->trouble(), "unreadable");
    mailbox->failLetters = false;
    pass();
    EXPECT_EQ(postman->trouble(), "");
}

// A loop started by connect alone lives as long as a channel is open. Once serve has been called
// it must go on without channels, since new ones can arrive at any time.
TEST_F(RelayTest, ThePhonesLoopEndsWithItsLastChannelTheMacsDoesNot) {
    auto pipe = io.run(postman->connect("hOTHER"));
    EXPECT_TRUE(io.run(postman->running()));
    pipe->close();
    EXPECT_TRUE(test::eventually([&] { return !io.run(postman->running()); }));

    serve();
    auto second = io.run(postman->connect("hOTHER"));
    second->close();
    pass();
    EXPECT_TRUE(io.run(postman->running()));
}

// The pipe.

class PipeTest : public RelayTest {
protected:
    /// An accepting end of a channel from dPHONE.
    std::shared_ptr<MailboxPipe> accepting() {
        // Calling this directly only makes the pipe: a first read waits and does not give "hello".
        // That frame comes out when the postman itself takes the letter in, as in the lifetime
        // test below.
        return MailboxPipe::accepting({"hMAC", relayChannel, 1, envelope("dPHONE", "hello"), clock->now()},
                                      postman);
    }
    /// The letters posted to the box, once there are `count` (or after a while when there are fewer); for
    /// none, once the io thread has run every posting task started so far.
    std::vector<Letter> postedTo(const std::string& box, std::size_t count) {
        auto found = [&] {
            std::vector<Letter> letters;
            for (const auto& letter : mailbox->posted.current())
                if (letter.box == box) letters.push_back(letter);
            return letters;
        };
        // A count of 0 would be met at once and prove nothing, so that case lets the io thread
        // catch up first. For other counts the outcome of the wait is dropped, and callers have to
        // check the size themselves.
        if (count == 0)
            idle();
        else
            test::eventually([&] { return found().size() >= count; });
        return found();
    }
    /// Nothing is left to post: asks the io thread twice so that posting tasks have run.
    bool idle() {
        // The first round trip lets handlers already queued run; the second covers handlers those
        // have queued in turn.
        io.run([]() -> asio::awaitable<bool> { co_return true; }());
        io.run([]() -> asio::awaitable<bool> { co_return true; }());
        return true;
    }
    static std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }
};

TEST_F(PipeTest, TheDialingEndWrapsOnlyItsFirstFrame) {
    auto phone = Postman::make(io.io.get_executor(), clock, mailbox, "dXYZ");
    auto pipe = io.run(phone->connect("hABC"));
    pipe->send({1, 2, 3});
    pipe->send({4});
    auto letters = postedTo("hABC", 2);
    ASSERT_EQ(letters.size(), 2u);
    EXPECT_EQ(letters[0].seq, 1u);
    // The first frame names the dialer's own box for the answers and carries 1, 2, 3 as base64.
    // The second, below, is the single byte as it was sent.
    EXPECT_EQ(LinkCoding::parse(letters[0].frame), Json::parse(R"({"reply":"dXYZ","frame":"AQID"})"));
    EXPECT_EQ(letters[1].seq, 2u);
    EXPECT_EQ(letters[1].frame, Bytes{4});
    // TearDown stops only the fixture's postman, so this one has to be stopped here.
    io.run(phone->stop());
}

TEST_F(PipeTest, TheAcceptingEndAnswersBare) {
    auto pipe = accepting();
    ASSERT_TRUE(pipe);
    pipe->send(test::bytesOf("a"));
    pipe->send(test::bytesOf("b"));
    auto letters = postedTo("dPHONE", 2);
    ASSERT_EQ(letters.size(), 2u);
    // The letter that opened this channel was number 1 as well. Each direction counts from 1 on
    // its own, and the box tells the two apart.
    EXPECT_EQ(letters[0].seq, 1u);
    EXPECT_EQ(text(letters[0].frame), "a");
    EXPECT_EQ(letters[1].seq, 2u);
    EXPECT_EQ(letters[1].channel, relayChannel);
}

TEST_F(PipeTest, AFirstLetterWithoutAReplyBoxOpensNothing) {
    // The three frames fail in different ways: no envelope at all, an envelope with an empty reply
    // box, and one that lacks the inner frame.
    for (const Bytes& frame :
         {test::bytesOf("hello"), envelope("", "hello"), test::bytesOf(R"({"reply":"d"})")})
        EXPECT_FALSE(MailboxPipe::accepting({"hMAC", relayChannel, 1, frame, clock->now()}, postman));
}

TEST_F(PipeTest, DeliveriesComeOutInOrderOnce) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::uint64_t, std::string>> letters;
        std::vector<std::string> reads;
    };
    for (const auto& c : std::vector<Case>{
             {"in order", {{1, "a"}, {2, "b"}}, {"a", "b"}},
             {"2 before 1", {{2, "b"}, {1, "a"}}, {"a", "b"}},
             {"1 again after it was read", {{1, "a"}, {1, "x"}, {2, "b"}}, {"a", "b"}},
             {"3 twice before 2", {{1, "a"}, {3, "c"}, {3, "c"}, {2, "b"}}, {"a", "b", "c"}},
             {"goodbye 3 before frame 3",
              {{1, "a"}, {2, "b"}, {0, "3"}, {3, "c"}},
              {"a", "b", "c", "closed"}},
             {"goodbye 0", {{0, "0"}}, {"closed"}},
             {"goodbye abc counts as 0", {{0, "abc"}}, {"closed"}},
             {"goodbye 2 after 2 frames", {{1, "a"}, {2, "b"}, {0, "2"}}, {"a", "b", "closed"}},
         }) {
        auto pipe = MailboxPipe::dialing(postman, "hOTHER");
        // All letters of a case go in before the first read. A repeated number is dropped and the
        // first copy kept, so "x" never shows up. A gap holds back what follows: with 1, 3, 3, 2
        // delivered, "c" is given once, and only after "b".
        for (const auto& [seq, frame] : c.letters)
            pipe->deliver({"hMAC", pipe->channel, seq, test::bytesOf(frame), clock->now()});
        std::vector<std::string> reads;
        for (std::size_t i = 0; i < c.reads.size(); ++i)
            reads.push_back(next(pipe));
        EXPECT_EQ(reads, c.reads) << c.what;
        // Ends the pipe without posting a goodbye, also in the cases that never reached "closed".
        pipe->discard();
    }
}

TEST_F(PipeTest, AWaitingReceiveGetsTheFrameThatCompletesTheOrder) {
    auto pipe = MailboxPipe::dialing(postman, "hOTHER");
    pipe->deliver({"hMAC", pipe->channel, 2, test::bytesOf("b"), clock->now()});
    auto waiting = io.start(pipe->receive(1024, 5));
    // Frame 2 alone must not wake the reader. The hand-moved clock stands still during these 50
    // real milliseconds, so the limit of 5 cannot run out either.
    EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
    pipe->deliver({"hMAC", pipe->channel, 1, test::bytesOf("a"), clock->now()});
    EXPECT_EQ(text(waiting.get()), "a");
    EXPECT_EQ(next(pipe), "b");
    pipe->discard();
}

TEST_F(PipeTest, ASilentPipeTimesOutAfterThreeMinutes) {
    struct Case {
        const char* what;
        bool dialing;
        bool vouched;
        std::vector<std::string> goodbyes;
        bool helloWithdrawn;
    };
    // What a time-out leaves behind depends on the end. A dialer that heard nothing takes its
    // hello back out of the box and says no goodbye. A vouched accepting end says goodbye with
    // "0", as it sent no frames. One that is not vouched posts nothing.
    for (const auto& c : std::vector<Case>{{"dialing end that heard nothing", true, false, {}, true},
                                           {"vouched accepting end", false, true, {"0"}, false},
                                           {"accepting end not vouched", false, false, {}, false}}) {
        auto pipe = c.dialing ? io.run(postman->connect("hOTHER")) : accepting();
        if (c.dialing) pipe->send(test::bytesOf("hello"));
        if (c.vouched) pipe->vouch();
        std::string box = pipe->outbox;
        ASSERT_TRUE(idle());
        auto receiving = io.start(pipe->receive(1024));
        // The clock may move only once the receive has set its time-out. Moved earlier, the
        // time-out would count from the later time and never be reached.
        ASSERT_TRUE(clock->waitsFor(MailboxPipe::idle));
        clock->advance(MailboxPipe::idle);
        EXPECT_THROW(receiving.get(), LinkError) << c.what;
        ASSERT_TRUE(idle());
        std::vector<std::string> goodbyes;
        // A dialer's hello is among the posted letters too, so it is added to the number to wait
        // for. For the end that is not vouched the sum is 0, and postedTo lets the io thread catch
        // up instead.
        for (const auto& letter : postedTo(box, (c.dialing ? 1 : 0) + c.goodbyes.size()))
            if (letter.channel == pipe->channel && letter.seq == 0) goodbyes.push_back(text(letter.frame));
        EXPECT_EQ(goodbyes, c.goodbyes) << c.what;
        if (c.dialing) {
            EXPECT_EQ(mailbox->in(box).empty(), c.helloWithdrawn) << c.what;
        }
        // Both accepting cases use the same box and channel, so letters left from one round would
        // be counted in the next.
        mailbox->stored.withLock([](auto& all) { all.clear(); });
        mailbox->posted.withLock([](auto& all) { all.clear(); });
    }
}

TEST_F(PipeTest, AFrameOverTheLimitEndsThePipe) {
    auto pipe = io.run(postman->connect("hOTHER"));
    pipe->send(test::bytesOf("hello"));
    // One byte more than the 1024 the receive allows. The limit is applied on reading: the read
    // fails as malformed, later ones give "closed", and the goodbye's "1" counts the hello.
    pipe->deliver({"hMAC", pipe->channel, 1, Bytes(1025, 7), clock->now()});
    EXPECT_EQ(next(pipe, 1024), LinkError::malformed().what());
    EXPECT_EQ(next(pipe), "closed");
    auto letters = postedTo("hOTHER", 2);
    ASSERT_EQ(letters.size(), 2u);
    EXPECT_EQ(letters[1].seq, 0u);
    EXPECT_EQ(text(letters[1].frame), "1");
}

TEST_F(PipeTest, ClosingTwiceSaysGoodbyeOnceAndSendsNothingAfter) {
    auto pipe = io.run(postman->connect("hOTHER"));
    pipe->send(test::bytesOf("hello"));
    pipe->send(test::bytesOf("more"));
    pipe->close();
    pipe->close();
    pipe->send(test::bytesOf("late"));
    auto letters = postedTo("hOTHER", 3);
    ASSERT_EQ(letters.size(), 3u);
    EXPECT_EQ(letters[2].seq, 0u);
    // Only the two frames sent before the first close count. The frame sent after it is neither
    // posted nor included.
    EXPECT_EQ(text(letters[2].frame), "2");
    EXPECT_EQ(next(pipe), "closed");
}

TEST_F(PipeTest, SendThenCloseSaysGoodbyeAfterTheFrame) {
    auto pipe = accepting();
    // An accepting end that is not vouched leaves no goodbye when it times out, so the pipe is
    // vouched for before one is expected here.
    pipe->vouch();
    // The second argument closes the pipe after this frame, so the goodbye follows as its own
    // letter and counts the frame.
    pipe->send(test::bytesOf("bye"), true);
    auto letters = postedTo("dPHONE", 2);
    ASSERT_EQ(letters.size(), 2u);
    EXPECT_EQ(letters[0].seq, 1u);
    EXPECT_EQ(letters[1].seq, 0u);
    EXPECT_EQ(text(letters[1].frame), "1");
}

TEST_F(PipeTest, DiscardLeavesNothingMoreAndFailsTheReader) {
    auto pipe = accepting();
    auto receiving = io.start(pipe->receive(1024, 5));
    // The waiting read has to fail now, without the clock moving, and the send and close that
    // follow must post nothing.
    pipe->discard();
    pipe->send(test::bytesOf("late"));
    pipe->close();
    EXPECT_THROW(receiving.get(), LinkError);
    EXPECT_TRUE(postedTo("dPHONE", 0).empty());
}

TEST_F(PipeTest, CancellingAWaitingReceiveClosesThePipe) {
    auto pipe = io.run(postman->connect("hOTHER"));
    pipe->send(test::bytesOf("hello"));
    asio::cancellation_signal signal;
    std::promise<std::string> outcome;
    // The coroutine takes its cancellation slot from the completion handler, so binding the slot
    // there is what lets the signal reach the receive.
    asio::co_spawn(io.io, pipe->receive(1024, 5),
                   asio::bind_cancellation_slot(signal.slot(), [&](std::exception_ptr failure, Bytes) {
                       try {
                           if (failure) std::rethrow_exception(failure);
                           outcome.set_value("a frame");
                       } catch (const LinkError& error) {
                           outcome.set_value(error == LinkError::closed() ? "closed" : error.what());
                       }
                   }));
    // Makes sure the receive is suspended with its time-out pending, so the cancellation hits a
    // waiting read.
    ASSERT_TRUE(clock->waitsFor(5));
    // A cancellation signal is not thread-safe, so it is emitted on the io thread, where the
    // coroutine runs.
    asio::post(io.io, [&] { signal.emit(asio::cancellation_type::terminal); });
    EXPECT_EQ(outcome.get_future().get(), "closed");
    auto letters = postedTo("hOTHER", 2);
    ASSERT_EQ(letters.size(), 2u);
    EXPECT_EQ(letters[1].seq, 0u) << "closed normally, with a goodbye";
}

TEST_F(PipeTest, AFailedPostClosesThePipeWithThePostsError) {
    auto pipe = io.run(postman->connect("hOTHER"));
    // The read is started before the post fails, because the reader that is waiting gets the
    // post's own error; a later one just gets "closed".
    auto receiving = io.start(pipe->receive(1024, 5));
    mailbox->postFailure.withLock(
        [](auto& failure) { failure = LinkError::failed("A letter could not be left."); });
    pipe->send(test::bytesOf("hello"));
    try {
        receiving.get();
        ADD_FAILURE() << "no error";
    } catch (const LinkError& error) {
        EXPECT_EQ(error, LinkError::failed("A letter could not be left."));
    }
    EXPECT_EQ(next(pipe), "closed");
    // Posting works again from here on, so the absence of a goodbye shows that the pipe holds it
    // back, not that the mailbox refused it.
    mailbox->postFailure.withLock([](auto& failure) { failure.reset(); });
    pipe->close();
    EXPECT_TRUE(postedTo("hOTHER", 0).empty()) << "no goodbye after a failed post";
}

TEST_F(PipeTest, OpeningGivesUpWhenTheMailboxIsNotReadyInTime) {
    mailbox->readyHangs = true;
    auto pipe = io.run(postman->connect("hOTHER"));
    auto opening = io.start(pipe->open(20));
    // Waits until the limit is registered with the clock, so that moving it by 20 makes the limit
    // run out.
    ASSERT_TRUE(clock->waitsFor(20));
    clock->advance(20);
    try {
        opening.get();
        ADD_FAILURE() << "no error";
    } catch (const LinkError& error) {
        EXPECT_EQ(error, LinkError::failed("iCloud did not answer in time."));
    }
    mailbox->readyHangs = false;
    // The same pipe is opened again: giving up once must not have ended it.
    io.run(pipe->open(20));
}

TEST_F(PipeTest, APostmanThatGoesEndsItsOpenChannels) {
    auto phone = Postman::make(io.io.get_executor(), clock, mailbox, "dXYZ");
    auto pipe = io.run(phone->connect("hABC"));
    auto receiving = io.start(pipe->receive(1024, 5));
    ASSERT_TRUE(clock->waitsFor(5));
    // Drops the test's only reference to this postman. The clock is not moved, so nothing but the
    // postman's end can finish the read; the ten real seconds below only keep a failure from
    // hanging.
    phone.reset();
    ASSERT_EQ(receiving.wait_for(10s), std::future_status::ready) << "the read still waits";
    try {
        receiving.get();
        ADD_FAILURE() << "no error";
    } catch (const LinkError& error) {
        EXPECT_EQ(error, LinkError::closed()) << "at once, not at the time-out";
    }
}

// A loop that stops before the postman's handlers ran: nothing the postman or its pipes hold keeps them.

/// Runs the context's ready handlers until the operation is done.
template <class T> T drive(asio::io_context& io, asio::awaitable<T> operation) {
    auto done = asio::co_spawn(io, std::move(operation), asio::use_future);
    for (int round = 0; done.wait_for(0s) != std::future_status::ready; ++round) {
        // A cap on the rounds, so that an operation waiting for something that never comes ends in
        // an exception and not in an endless loop.
        if (round == 1000) throw std::runtime_error("the operation never ended");
        // Once a poll runs out of work the context counts as stopped, and further polls would
        // return at once without a restart.
        io.restart();
        io.poll();
    }
    return done.get();
}

TEST(PostmanLifetime, ALoopThatEndsFirstFreesThePostmanAndItsPipes) {
    struct Case {
        const char* what;
        bool accepting;
        bool closed;
        bool reading;
    };
    for (const auto& c :
         std::vector<Case>{{"a dialing end closed as the loop ends", false, true, false},
                           {"an accepted end closed as the loop ends", true, true, false},
                           {"a dialing end left open, a read waiting", false, false, true},
                           {"an accepted end left open, a read waiting", true, false, true}}) {
        auto clock = std::make_shared<test::ManualClock>();
        auto mailbox = std::make_shared<test::MemoryMailbox>(clock);
        std::weak_ptr<Postman> postmanLeft;
        std::weak_ptr<MailboxPipe> pipeLeft;
        {
            // Declared first in this scope and so destroyed last, with every handler it never ran.
            // What those handlers hold must not include a reference that keeps the context's users
            // alive in a circle.
            asio::io_context io;
            auto postman = Postman::make(io.get_executor(), clock, mailbox, "hMAC");
            std::shared_ptr<MailboxPipe> pipe;
            if (c.accepting) {
                mailbox->put({"hMAC", relayChannel, 1, envelope("dPHONE", "hello"), clock->now()});
                drive(io,
                      postman->serve([&pipe](std::shared_ptr<MailboxPipe> accepted) { pipe = accepted; }));
                // The serve call returns before the loop has taken in any mail, so the accept
                // handler may run only in a later poll.
                for (int round = 0; !pipe && round < 100; ++round) {
                    io.restart();
                    io.poll();
                }
                ASSERT_TRUE(pipe) << c.what;
                // Reading the first frame here also leaves the pipe empty, so a read started later
                // really waits.
                EXPECT_EQ(drive(io, pipe->receive(1024, 5)), test::bytesOf("hello")) << c.what;
                pipe->vouch();
            } else {
                pipe = drive(io, postman->connect("dPHONE"));
                pipe->send(test::bytesOf("hello"));
                // Runs the posting of the hello, so that only what close or the waiting read
                // leaves behind is still open when the loop stops.
                io.restart();
                io.poll();
                EXPECT_EQ(mailbox->posted.current().size(), 1u) << c.what;
            }
            std::future<Bytes> reading;
            if (c.reading) {
                reading = asio::co_spawn(io, pipe->receive(1024, 5), asio::use_future);
                io.restart();
                io.poll();
            }
            // From here on the loop runs nothing.
            if (c.closed) pipe->close();
            postmanLeft = postman;
            pipeLeft = pipe;
            pipe.reset();
            postman.reset();
            // The clock lives outside this scope and outlasts the context, so it is cleared while
            // the context still exists.
            clock->clear();
        }
        EXPECT_TRUE(postmanLeft.expired()) << c.what;
        EXPECT_TRUE(pipeLeft.expired()) << c.what;
    }
}

} // namespace
} // namespace fb
