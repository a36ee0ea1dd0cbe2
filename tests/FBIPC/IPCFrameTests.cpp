/*
 * Checks how messages are framed on a stream: a 12-byte header with a length and an id, then the
 * payload. The header cases work on plain bytes, while the stream cases join a writer and a reader
 * through a connected socket pair served by the IO thread. What write() queues goes out once
 * start() has run on the writer's strand, and next() takes one frame at the other end. room() is
 * what holds a caller back while too many exchanges are unanswered or too many bytes unwritten.
 */
#include "FBIPC/IPCFrame.hpp"

#include "IPCTestSupport.hpp"

#include <asio/local/connect_pair.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <future>

namespace fb {
namespace {

using Bytes12 = std::array<unsigned char, FrameHeader::size>;

TEST(FrameHeader, BigEndianLengthThenId) {
    // The length counts the 8 id bytes and the payload but not its own 4 bytes, so a payload of 3
    // is written as 11.
    Bytes12 bytes = FrameHeader{0x0102030405060708, 3}.bytes();
    EXPECT_EQ(bytes, (Bytes12{0, 0, 0, 11, 1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(FrameHeader::parse(bytes), (FrameHeader{0x0102030405060708, 3}));

    // The largest payload is the one that fills the length field: 4294967287 + 8 = 4294967295,
    // which is four bytes of 255.
    Bytes12 largest = FrameHeader{~std::uint64_t(0), FrameHeader::maxPayload}.bytes();
    EXPECT_EQ(largest, (Bytes12{255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255}));
    EXPECT_EQ(FrameHeader::parse(largest), (FrameHeader{~std::uint64_t(0), FrameHeader::maxPayload}));
}

TEST(FrameHeader, ALengthThatCannotHoldTheIdIsMalformed) {
    // 8 is the smallest valid length: an id and an empty payload. Anything less would make length
    // minus 8 negative.
    EXPECT_EQ(FrameHeader::parse(Bytes12{0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 9}), (FrameHeader{9, 0}));
    for (unsigned char length : {0, 1, 7})
        EXPECT_EQ(FrameHeader::parse(Bytes12{0, 0, 0, length, 0, 0, 0, 0, 0, 0, 0, 9}), std::nullopt);
}

class FrameStreamTest : public ::testing::Test {
protected:
    void SetUp() override { asio::local::connect_pair(writer->socket(), reader->socket()); }

    // Reads on the reader's strand and blocks the test until a whole frame is in or the read
    // throws. Without a frame time the read has no deadline.
    FrameStream::Frame next(std::uint64_t limit = FrameHeader::maxPayload,
                            std::optional<std::chrono::steady_clock::duration> frameTime = {}) {
        return io.run(asio::co_spawn(reader->strand(), reader->read(limit, frameTime), asio::use_awaitable));
    }

    /// Runs `step` on the writer's strand and waits for it, so what was posted there before has run.
    void onWriterStrand(const std::function<void()>& step = [] {}) {
        // `done` and `step` may be captured by reference because get() keeps this frame alive
        // until the posted step has run.
        std::promise<void> done;
        asio::post(writer->strand(), [&] {
            step();
            done.set_value();
        });
        done.get_future().get();
    }

    test::IOThread io;
    std::shared_ptr<FrameStream> writer = FrameStream::make(io.io.get_executor());
    std::shared_ptr<FrameStream> reader = FrameStream::make(io.io.get_executor());
};

TEST_F(FrameStreamTest, FramesQueuedBeforeTheStartGoOutInOrder) {
    writer->write(1, "first");
    writer->write(2, "");
    // The first two frames are already queued and the third races with the start; all three must
    // still arrive in the order they were written.
    asio::post(writer->strand(), [w = writer] { w->start(); });
    writer->write(3, std::string(100'000, 'x'));

    // The three initialisers run from left to right, so the names match the order of arrival.
    FrameStream::Frame one = next(), two = next(), three = next();
    EXPECT_EQ(one.id, 1u);
    EXPECT_EQ(one.payload, "first");
    EXPECT_EQ(two.id, 2u);
    EXPECT_EQ(two.payload, "");
    EXPECT_EQ(three.id, 3u);
    EXPECT_EQ(three.payload.size(), 100'000u);
    EXPECT_FALSE(three.oversized);
}

TEST_F(FrameStreamTest, AFrameOverTheLimitIsSkippedAndTheStreamStaysInStep) {
    asio::post(writer->strand(), [w = writer] { w->start(); });
    writer->write(7, std::string(200'000, 'x'));
    writer->write(8, "small");

    // The 200,000 bytes exceed the limit of 10. They still have to be taken off the socket, or the
    // next read would treat payload bytes as a header.
    FrameStream::Frame skipped = next(10);
    EXPECT_EQ(skipped.id, 7u);
    EXPECT_TRUE(skipped.oversized);
    EXPECT_TRUE(skipped.payload.empty());
    FrameStream::Frame kept = next(10);
    EXPECT_EQ(kept.id, 8u);
    EXPECT_EQ(kept.payload, "small");
}

TEST_F(FrameStreamTest, AMalformedFrameOrTheEndOfTheStreamThrows) {
    // A length of 4 is less than the 8 the id needs. The bytes go straight to the socket because
    // the stream would not write such a header itself.
    Bytes12 malformed{0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 1};
    asio::write(writer->socket(), asio::buffer(malformed));
    EXPECT_ANY_THROW(next());

    writer->close();
    EXPECT_ANY_THROW(next());
}

TEST_F(FrameStreamTest, RoomWaitsForUnansweredExchangesAndForUnwrittenBytes) {
    // Room is given below two unanswered exchanges and 64 KiB of unwritten answers.
    const FrameStream::Flow flow{2, 64 * 1024};
    onWriterStrand([&] {
        writer->start();
        writer->begin();
        writer->begin();
    });
    auto room = asio::co_spawn(writer->strand(), writer->room(flow), asio::use_future);
    // This empty step queues behind the start of room() on the same strand, so room() has had its
    // chance to finish before the zero wait looks.
    onWriterStrand();
    EXPECT_EQ(room.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    // One of the two exchanges ends, which brings the count below the limit and lets room()
    // return.
    writer->answer(1, "one");
    room.get();

    // An answer the peer has not read holds the room, though it ended its exchange.
    writer->answer(2, std::string(4 << 20, 'x'));
    // No exchange is open now, but the 4 MiB answer is 64 times the byte limit and the peer is not
    // reading.
    auto full = asio::co_spawn(writer->strand(), writer->room(flow), asio::use_future);
    onWriterStrand();
    EXPECT_EQ(full.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    // Reading both answers lets the writer empty its queue, which is what `full` waits for.
    EXPECT_EQ(next().payload, "one");
    EXPECT_EQ(next().payload.size(), std::size_t(4 << 20));
    full.get();

    // A closed stream has room: its reader ends on the next read instead.
    onWriterStrand([&] {
        writer->begin();
        writer->begin();
    });
    auto closing = asio::co_spawn(writer->strand(), writer->room(flow), asio::use_future);
    writer->close();
    closing.get();
}

TEST_F(FrameStreamTest, AFrameBegunButNotFinishedInTimeClosesTheStream) {
    Bytes12 header = FrameHeader{5, 10}.bytes();
    // 5 of the 12 header bytes: enough to begin a frame, which starts the 100 ms, but not to
    // finish it.
    asio::write(writer->socket(), asio::buffer(header.data(), 5));
    EXPECT_ANY_THROW(next(FrameHeader::maxPayload, std::chrono::milliseconds(100)));
    // Closed: the rest of the frame can no longer be delivered.
    std::error_code error;
    // The overload with an error code is used because this write may fail on a closed stream;
    // whether it does is not checked.
    asio::write(writer->socket(), asio::buffer(header.data() + 5, header.size() - 5), error);
    EXPECT_ANY_THROW(next());
}

} // namespace
} // namespace fb
