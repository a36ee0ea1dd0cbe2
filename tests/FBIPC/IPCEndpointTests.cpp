/*
 * Exercises the step that turns one packet's bytes into reply bytes, with no socket involved.
 * answer() runs a single exchange to its end and decodes the result, while the engine handed to
 * the endpoint notes its requests in `reached`, so a test sees both what came back and whether the
 * engine was asked. Together the cases pin the order of the checks: size, then reading the packet,
 * then its version, and only then the engine.
 */
#include "FBIPC/IPCEndpoint.hpp"

#include "FBIPC/IPCPacket.hpp"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include <cmath>

namespace fb {
namespace {

const std::string versions =
    "The app and its background service are different versions. Quit and reopen Fern Bright.";

/// An endpoint whose engine answers with a log naming the client, and counts what reaches it.
class EndpointTest : public ::testing::Test {
protected:
    // The exchange runs on this thread: run() returns when the coroutine is done, so get() does
    // not block and `reached` needs no lock.
    Response answer(std::string packet) {
        asio::io_context io;
        auto bytes = asio::co_spawn(io, endpoint.exchange(std::move(packet)), asio::use_future);
        io.run();
        return fromJsonText<Response>(bytes.get(), DateChannel::wire);
    }

    // The placeholder for a reply that is no error differs from an empty error text, so the two
    // cannot be confused.
    std::string errorOf(std::string packet) {
        Response response = answer(std::move(packet));
        auto* error = std::get_if<Response::error>(&response.value);
        return error ? error->_0 : "(no error)";
    }

    std::vector<std::string> reached;
    // When set, the engine answers with this instead of the log.
    std::optional<Response> reply;
    Endpoint endpoint{[this](Request request, std::string client) -> asio::awaitable<std::string> {
                          reached.push_back(toJsonText(request, DateChannel::wire));
                          co_return toJsonText(reply ? *reply : Response{Response::log{client}},
                                               DateChannel::wire);
                      },
                      "local.fernbright.mac"};
};

/// A packet of exactly `size` bytes: a remote request padded with an extra key.
std::string packetOfSize(std::size_t size) {
    // The head is 44 bytes and the closing quote and brace are 2, so a size of 100 takes 54 x's.
    // `size` must be at least 46, or the unsigned subtraction wraps round.
    std::string head = R"({"version":3,"request":{"remote":{}},"pad":")";
    std::string packet = head + std::string(size - head.size() - 2, 'x') + "\"}";
    EXPECT_EQ(packet.size(), size);
    return packet;
}

TEST_F(EndpointTest, TheRequestReachesTheEngineUnderTheAppsClientName) {
    Response response = answer(
        toJsonText(Packet{.request = Request{Request::verificationLog{UUID::random()}}}, DateChannel::wire));
    // The packet carries no client name; this is the one given to the endpoint when it was built.
    EXPECT_EQ(std::get<Response::log>(response.value)._0, "local.fernbright.mac");
    ASSERT_EQ(reached.size(), 1u);
    EXPECT_NE(reached[0].find("verificationLog"), std::string::npos);
}

TEST_F(EndpointTest, SizeIsCheckedBeforeAnythingElse) {
    // The limit is inclusive: a packet of exactly that many bytes still reaches the engine, and
    // one byte more is refused.
    EXPECT_EQ(std::get<Response::log>(answer(packetOfSize(Endpoint::limit)).value)._0,
              "local.fernbright.mac");
    EXPECT_EQ(reached.size(), 1u);

    EXPECT_EQ(errorOf(packetOfSize(Endpoint::limit + 1)), "The request is too large.");
    // Not even parsed: bytes that are no JSON at all get the same answer.
    EXPECT_EQ(errorOf(std::string(Endpoint::limit + 1, '{')), "The request is too large.");
    EXPECT_EQ(reached.size(), 1u);
    // The ready-made refusal carries the same text as the one exchange() gives.
    auto oversized = fromJsonText<Response>(Endpoint::oversized(), DateChannel::wire);
    EXPECT_EQ(std::get<Response::error>(oversized.value)._0, "The request is too large.");
}

TEST_F(EndpointTest, AnotherVersionIsRefusedOnceThePacketIsRead) {
    // One version below the current 3 and one above, so neither an older nor a newer app gets
    // through.
    for (const char* packet :
         {R"({"version":2,"request":{"remote":{}}})", R"({"version":4,"request":{"remote":{}}})"})
        EXPECT_EQ(errorOf(packet), versions) << packet;
    EXPECT_TRUE(reached.empty());
}

TEST_F(EndpointTest, BytesThatAreNoPacketGetTheDecodersText) {
    // A request this build cannot read is answered with why, even under another version.
    for (const char* packet : {R"({"request":{"remote":{}}})", R"({"version":3})", "not json", "",
                               R"({"version":2,"request":{"launch":{}}})"}) {
        // The last packet has both a wrong version and an unknown request. Reading fails first, so
        // the error must not be the one about versions.
        std::string error = errorOf(packet);
        EXPECT_FALSE(error.empty()) << packet;
        EXPECT_NE(error, versions) << packet;
        EXPECT_NE(error, "(no error)") << packet;
    }
    EXPECT_TRUE(reached.empty());
}

TEST_F(EndpointTest, FurtherKeysBesideTheTwoAreIgnored) {
    answer(R"({"build":"9.9","version":3,"request":{"remote":{}},"more":[1,2]})");
    // The engine gets the decoded request, so writing it out again shows nothing of the extra
    // keys.
    EXPECT_EQ(reached, std::vector<std::string>{R"({"remote":{}})"});
}

TEST_F(EndpointTest, AResponseThatCannotBeEncodedIsSentAsEmptyBytes) {
    SyncReply unwritable;
    // NaN cannot be written as JSON, so the engine's coroutine throws while encoding, and the
    // exchange has to turn that into empty bytes.
    unwritable.settings.defaultBudget = std::nan("");
    reply = Response{Response::sync{unwritable}};
    asio::io_context io;
    // Run by hand because answer() would try to decode the empty bytes and throw.
    auto bytes =
        asio::co_spawn(io, endpoint.exchange(R"({"version":3,"request":{"remote":{}}})"), asio::use_future);
    io.run();
    EXPECT_EQ(bytes.get(), "");
}

} // namespace
} // namespace fb
