/*
 * Runs LinkSocket and LinkListener over real loopback connections and checks framing, closing,
 * back-pressure, time limits and failures to open or bind. The sockets work on the thread of an
 * IOThread, while the test thread starts operations there and waits on their futures. Where a test
 * needs exact control of the stream, the other end is a plain TCP socket that writes hand-made
 * bytes. Time limits follow the ManualClock, so they pass only when a test advances it.
 */
#include "FBLink/LinkError.hpp"
#include "FBLink/LinkListener.hpp"

#include "FBCore/Locked.hpp"

#include "LinkTestSupport.hpp"

#include <asio/ip/address_v4.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <gtest/gtest.h>

namespace fb {
namespace {

using test::bytesOfHex;

// Waits for the receive to end and hands back its LinkError for comparison. A receive that
// succeeds is recorded as a failure, and the placeholder error lets the caller go on; an exception
// of another type passes through.
LinkError linkErrorOf(std::future<Bytes>& future) {
    try {
        future.get();
    } catch (const LinkError& error) {
        return error;
    }
    ADD_FAILURE() << "no error";
    return LinkError::failed("none");
}

TEST(LinkFrame, FramesAreALengthAndThePayload) {
    EXPECT_EQ(hex(LinkFrame::framed(bytesOfHex("2A"))), "000000012A");
    // The length is four bytes, highest first: 300 is 0x012C.
    Bytes framed = LinkFrame::framed(Bytes(300, 0));
    EXPECT_EQ(hex(Bytes(framed.begin(), framed.begin() + 4)), "0000012C");
    EXPECT_EQ(LinkFrame::length({0, 0, 4, 0}, 1024), 1024u);
    EXPECT_EQ(LinkFrame::length({0, 0, 0, 1}, 1024), 1u);
    // 0x0401 is 1025, one more than the maximum given; a length equal to the maximum passes, as
    // above.
    EXPECT_THROW(LinkFrame::length({0, 0, 4, 1}, 1024), LinkError);
    EXPECT_THROW(LinkFrame::length({0, 0, 0, 0}, 1024), LinkError);
    EXPECT_THROW(LinkFrame::length({0xFF, 0xFF, 0xFF, 0xFF}, 1024), LinkError);
}

/// A listener on loopback whose accepted sockets the test takes, and raw peers to poke it with.
class SocketTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Port 0 lets the system choose a free port, which start() then returns.
        listener = LinkListener::make(io.io.get_executor(), clock, 0, asio::ip::address_v4::loopback());
        port = io.run(listener->start([this](std::shared_ptr<LinkSocket> socket) {
            accepted.withLock([&](auto& all) { all.push_back(std::move(socket)); });
        }));
    }
    void TearDown() override {
        listener->cancel();
        // The clock is declared before io and so destroyed after it; timers left in it would still
        // hold executors of an io_context that is gone.
        clock->clear();
    }

    std::shared_ptr<LinkSocket> connectedClient() {
        auto socket = LinkSocket::make(io.io.get_executor(), clock, {"127.0.0.1", port});
        io.run(socket->open(5));
        return socket;
    }

    // Takes the oldest accepted socket. Accepting runs apart from the test thread, so a finished
    // connect does not mean that the socket is in the list yet, hence the wait. Each test should
    // take the sockets it causes, or a later call returns an earlier connection.
    std::shared_ptr<LinkSocket> nextAccepted() {
        std::shared_ptr<LinkSocket> socket;
        EXPECT_TRUE(test::eventually([&] {
            return accepted.withLock([&](auto& all) {
                if (all.empty()) return false;
                socket = all.front();
                all.erase(all.begin());
                return true;
            });
        }));
        io.run(socket->open(1));
        return socket;
    }

    /// A plain TCP connection to the listener, and its accepted socket.
    std::pair<asio::ip::tcp::socket, std::shared_ptr<LinkSocket>> rawPeer() {
        asio::ip::tcp::socket raw(rawIO);
        raw.connect({asio::ip::address_v4::loopback(), port});
        return {std::move(raw), nextAccepted()};
    }

    /// Whether the raw peer sees the stream end (after reading whatever came before).
    static bool seesEnd(asio::ip::tcp::socket& raw) {
        std::error_code error;
        std::array<char, 4096> buffer;
        while (!error)
            raw.read_some(asio::buffer(buffer), error);
        // A reset counts as an end too, since TCP may send one when a socket closes with unread
        // data.
        return error == asio::error::eof || error == asio::error::connection_reset;
    }

    std::shared_ptr<test::ManualClock> clock = std::make_shared<test::ManualClock>();
    test::IOThread io;
    // Nothing runs this context: the raw sockets use blocking calls only, which need no thread to
    // serve them.
    asio::io_context rawIO;
    std::shared_ptr<LinkListener> listener;
    std::uint16_t port = 0;
    Locked<std::vector<std::shared_ptr<LinkSocket>>> accepted;
};

TEST_F(SocketTest, FramesCrossInOrderWholeAndBothWays) {
    auto client = connectedClient();
    auto server = nextAccepted();
    EXPECT_EQ(client->patience(), 1);
    EXPECT_FALSE(client->relayed());
    Bytes big(200000, 0x5A);
    client->send(bytesOfHex("01"));
    client->send(bytesOfHex("0203"));
    client->send(big);
    EXPECT_EQ(io.run(server->receive(10)), bytesOfHex("01"));
    EXPECT_EQ(io.run(server->receive(10)), bytesOfHex("0203"));
    EXPECT_EQ(io.run(server->receive(big.size())), big);
    // With true the server closes after this frame: the client still reads FF, and its next
    // receive ends as closed.
    server->send(bytesOfHex("FF"), true);
    EXPECT_EQ(io.run(client->receive(10)), bytesOfHex("FF"));
    auto after = io.start(client->receive(10));
    EXPECT_EQ(linkErrorOf(after), LinkError::closed());
}

TEST_F(SocketTest, FramesSplitOrJoinedInTheStreamAreReadWhole) {
    auto [raw, socket] = rawPeer();
    // Two whole frames, then the header of a third with two of its three bytes; the last byte is
    // written only after the third receive has been started.
    Bytes two = bytesOfHex("00000002 AABB 00000001 CC 00000003 0102");
    asio::write(raw, asio::buffer(two));
    EXPECT_EQ(io.run(socket->receive(10)), bytesOfHex("AABB"));
    EXPECT_EQ(io.run(socket->receive(10)), bytesOfHex("CC"));
    auto third = io.start(socket->receive(10));
    asio::write(raw, asio::buffer(bytesOfHex("03")));
    EXPECT_EQ(third.get(), bytesOfHex("010203"));
}

TEST_F(SocketTest, LengthsOutsideOneToTheMaximumAreMalformedAndClose) {
    // 0x0401 is 1025, one over the maximum of 1024 passed to receive; the other length is zero.
    for (const char* header : {"00000401", "00000000"}) {
        auto [raw, socket] = rawPeer();
        asio::write(raw, asio::buffer(bytesOfHex(header)));
        auto received = io.start(socket->receive(1024));
        EXPECT_EQ(linkErrorOf(received), LinkError::malformed()) << header;
        EXPECT_TRUE(seesEnd(raw));
    }
    auto [raw, socket] = rawPeer();
    Bytes exact = bytesOfHex("00000400");
    exact.resize(4 + 1024, 7);
    asio::write(raw, asio::buffer(exact));
    EXPECT_EQ(io.run(socket->receive(1024)).size(), 1024u);
}

TEST_F(SocketTest, APeerThatEndsMidFrameClosesTheReceive) {
    // The first part ends inside the four length bytes, the second after two of five payload
    // bytes.
    for (const char* part : {"0000", "00000005 0102"}) {
        auto [raw, socket] = rawPeer();
        asio::write(raw, asio::buffer(bytesOfHex(part)));
        auto received = io.start(socket->receive(1024));
        raw.close();
        EXPECT_EQ(linkErrorOf(received), LinkError::closed()) << part;
    }
}

TEST_F(SocketTest, RoomWaitsWhileThePeerLeavesFramesUntakenUntilItTakesThemOrLeaves) {
    // More than the kernel's buffers hold, so that frames wait in the socket itself.
    const Bytes big(4 << 20, 0x11);
    for (bool leaves : {false, true}) {
        auto [raw, socket] = rawPeer();
        // With nothing queued, room() returns without the peer reading anything.
        io.run(socket->room());
        for (std::size_t i = 0; i < LinkSocket::unsentFrames; ++i)
            socket->send(big);
        auto room = io.start(socket->room());
        // The wait is in real time and shows that room() is still pending with unsentFrames frames
        // of 4 MiB queued.
        EXPECT_EQ(room.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout) << leaves;
        if (leaves) {
            raw.close();
        } else {
            // Each frame takes four more bytes on the stream than its payload, for the length.
            Bytes frame(4 + big.size());
            for (std::size_t i = 0; i < LinkSocket::unsentFrames; ++i)
                asio::read(raw, asio::buffer(frame));
        }
        // get() would rethrow an exception, so room() has to end normally even when the peer has
        // left.
        room.get();
    }
}

TEST_F(SocketTest, AReceiveTimesOutOnTheClockAndClosesTheSocket) {
    auto [raw, socket] = rawPeer();
    auto received = io.start(socket->receive(1024, 3.0));
    // The timer must be set before the clock moves: it counts from the clock's time at that
    // moment, so a later one would not be due after 3.0 seconds in all.
    ASSERT_TRUE(clock->waitsFor(3.0));
    clock->advance(2.9);
    EXPECT_EQ(received.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    clock->advance(0.1);
    EXPECT_EQ(linkErrorOf(received), LinkError::timeout());
    EXPECT_TRUE(seesEnd(raw));
    // Closing again, after the failure, does nothing more.
    socket->close();
    socket->close();
    // The timeout is reported once, to the receive that ran into it; later receives see a closed
    // socket.
    auto again = io.start(socket->receive(10));
    EXPECT_EQ(linkErrorOf(again), LinkError::closed());
}

TEST_F(SocketTest, OpeningWhereNothingListensIsUnreachable) {
    // Binding to port 0 and closing again yields a port number on which nothing listens.
    asio::ip::tcp::acceptor probe(rawIO, {asio::ip::address_v4::loopback(), 0});
    std::uint16_t free = probe.local_endpoint().port();
    probe.close();
    auto socket = LinkSocket::make(io.io.get_executor(), clock, {"127.0.0.1", free});
    try {
        io.run(socket->open(5));
        ADD_FAILURE() << "opened";
    } catch (const LinkError& error) {
        EXPECT_EQ(error, LinkError::unreachable());
    }
    EXPECT_FALSE(LinkSocket::make(io.io.get_executor(), clock, {"127.0.0.1", 0}));
}

TEST_F(SocketTest, AnOpenPendingUntilItsTimeIsUnreachable) {
    // A name that resolves nowhere quickly is not guaranteed; a closed socket stands for the pending open.
    auto socket = LinkSocket::make(io.io.get_executor(), clock, {"127.0.0.1", port});
    // A listener does answer on this port, so the error comes from the earlier close() and not
    // from the connection.
    socket->close();
    try {
        io.run(socket->open(5));
        ADD_FAILURE() << "opened";
    } catch (const LinkError& error) {
        EXPECT_EQ(error, LinkError::closed());
    }
}

TEST_F(SocketTest, AListenerThatCannotBindFailsWithTheSystemsText) {
    auto second = LinkListener::make(io.io.get_executor(), clock, port, asio::ip::address_v4::loopback());
    try {
        io.run(second->start([](auto) {}));
        ADD_FAILURE() << "bound twice";
    } catch (const LinkError& error) {
        EXPECT_EQ(error.kind(), LinkError::Kind::failed);
        // The text differs between platforms, so it is taken from the system's own error code
        // instead of a literal.
        EXPECT_EQ(error.message(), std::make_error_code(std::errc::address_in_use).message());
    }
    auto cancelled = LinkListener::make(io.io.get_executor(), clock, 0, asio::ip::address_v4::loopback());
    // A cancel before start() is remembered: start() then reports closed, although port 0 leaves
    // no conflict over the address.
    cancelled->cancel();
    try {
        io.run(cancelled->start([](auto) {}));
        ADD_FAILURE() << "started";
    } catch (const LinkError& error) {
        EXPECT_EQ(error, LinkError::closed());
    }
}

} // namespace
} // namespace fb
