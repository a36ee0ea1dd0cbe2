#include "FBIPC/IPCFrame.hpp"

#include "IPCTestSupport.hpp"

#include <asio/local/connect_pair.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <gtest/gtest.h>

namespace fb {
namespace {

using Bytes12 = std::array<unsigned char, FrameHeader::size>;

TEST(FrameHeader, BigEndianLengthThenId) {
    Bytes12 bytes = FrameHeader{0x0102030405060708, 3}.bytes();
    EXPECT_EQ(bytes, (Bytes12{0, 0, 0, 11, 1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(FrameHeader::parse(bytes), (FrameHeader{0x0102030405060708, 3}));

    Bytes12 largest = FrameHeader{~std::uint64_t(0), FrameHeader::maxPayload}.bytes();
    EXPECT_EQ(largest, (Bytes12{255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255}));
    EXPECT_EQ(FrameHeader::parse(largest), (FrameHeader{~std::uint64_t(0), FrameHeader::maxPayload}));
}

TEST(FrameHeader, ALengthThatCannotHoldTheIdIsMalformed) {
    EXPECT_EQ(FrameHeader::parse(Bytes12{0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 9}), (FrameHeader{9, 0}));
    for (unsigned char length : {0, 1, 7})
        EXPECT_EQ(FrameHeader::parse(Bytes12{0, 0, 0, length, 0, 0, 0, 0, 0, 0, 0, 9}), std::nullopt);
}

class FrameStreamTest : public ::testing::Test {
protected:
    void SetUp() override { asio::local::connect_pair(writer->socket(), reader->socket()); }

    FrameStream::Frame next(std::uint64_t limit = FrameHeader::maxPayload) {
        return io.run(asio::co_spawn(reader->strand(), reader->read(limit), asio::use_awaitable));
    }

    test::IOThread io;
    std::shared_ptr<FrameStream> writer = FrameStream::make(io.io.get_executor());
    std::shared_ptr<FrameStream> reader = FrameStream::make(io.io.get_executor());
};

TEST_F(FrameStreamTest, FramesQueuedBeforeTheStartGoOutInOrder) {
    writer->write(1, "first");
    writer->write(2, "");
    asio::post(writer->strand(), [w = writer] { w->start(); });
    writer->write(3, std::string(100'000, 'x'));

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

    FrameStream::Frame skipped = next(10);
    EXPECT_EQ(skipped.id, 7u);
    EXPECT_TRUE(skipped.oversized);
    EXPECT_TRUE(skipped.payload.empty());
    FrameStream::Frame kept = next(10);
    EXPECT_EQ(kept.id, 8u);
    EXPECT_EQ(kept.payload, "small");
}

TEST_F(FrameStreamTest, AMalformedFrameOrTheEndOfTheStreamThrows) {
    Bytes12 malformed{0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 1};
    asio::write(writer->socket(), asio::buffer(malformed));
    EXPECT_ANY_THROW(next());

    writer->close();
    EXPECT_ANY_THROW(next());
}

} // namespace
} // namespace fb
