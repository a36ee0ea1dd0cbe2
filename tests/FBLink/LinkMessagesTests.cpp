/*
 * Checks the JSON documents that LinkCoding writes and reads for calls, answers and pairing
 * messages. Most tests encode a value and decode it again, or decode hand-written text. Unreadable
 * input has to surface as a LinkError, while a value that cannot be encoded surfaces as an
 * EncodeError.
 */
#include "FBLink/LinkError.hpp"
#include "FBLink/LinkMessages.hpp"

#include "LinkTestSupport.hpp"

#include <gtest/gtest.h>

namespace fb {
namespace {

using test::bytesOf;

TEST(LinkMessages, CallsReadTheirIdAndRequestAndIgnoreOtherKeys) {
    // This id is the largest 64-bit unsigned value; reading it through a double, which is exact
    // only up to 53 bits, would change it.
    auto [id, request] =
        LinkCoding::call(bytesOf(R"({"extra":[1],"id":18446744073709551615,"request":{"remote":{}}})"));
    EXPECT_EQ(id, 18446744073709551615ull);
    EXPECT_TRUE(std::holds_alternative<Request::remote>(request.value));
    auto encoded = LinkCoding::encode(LinkCall{7, Request{Request::remote{}}});
    EXPECT_EQ(LinkCoding::call(encoded).first, 7u);
}

TEST(LinkMessages, UnreadableDocumentsAreMalformed) {
    const char* answers[] = {
        R"({"id":1})",
        R"({"id":-1,"response":{"log":{"_0":"x"}}})",
        R"({"id":1.5,"response":{"log":{"_0":"x"}}})",
        R"({"id":18446744073709551616,"response":{"log":{"_0":"x"}}})",
        R"({"id":"1","response":{"log":{"_0":"x"}}})",
        R"(not json)",
        "",
    };
    for (const char* text : answers) {
        try {
            // An exception of another type is not caught below and fails the test, so errors of
            // the JSON reader must already be translated here.
            LinkCoding::decode<LinkAnswer>(bytesOf(text));
            ADD_FAILURE() << text;
        } catch (const LinkError& error) {
            EXPECT_EQ(error, LinkError::malformed()) << text;
        }
    }
    EXPECT_THROW(LinkCoding::call(bytesOf(R"({"id":1})")), LinkError);
    EXPECT_THROW(LinkCoding::decode<PairAnswer>(bytesOf(R"({"ok":true,"message":""})")), LinkError);
    // A number written with a fraction part is accepted as an id if it is whole: 2.0 reads as 2,
    // while 1.5 above is refused.
    EXPECT_EQ(LinkCoding::decode<LinkAnswer>(bytesOf(R"({"id":2.0,"response":{"log":{"_0":"x"}}})")).id, 2u);
}

TEST(LinkMessages, AnswersAndPairingMessagesRoundTrip) {
    Bytes answer = LinkCoding::answer(3, Response{Response::error{"Too many requests at once."}});
    auto read = LinkCoding::decode<LinkAnswer>(answer);
    EXPECT_EQ(read.id, 3u);
    EXPECT_EQ(std::get<Response::error>(read.response.value)._0, "Too many requests at once.");

    auto ask = LinkCoding::decode<PairAsk>(
        LinkCoding::encode(PairAsk{DeviceInfo{"Ann's phone", "Pixel", "Android 15"}}));
    EXPECT_EQ(ask.device, (DeviceInfo{"Ann's phone", "Pixel", "Android 15"}));
    auto verdict = LinkCoding::decode<PairAnswer>(LinkCoding::encode(PairAnswer{true, "", "Studio"}));
    EXPECT_TRUE(verdict.ok);
    EXPECT_EQ(verdict.hostName, "Studio");
}

TEST(LinkMessages, EncoderFailuresPassUnchanged) {
    TimelineItem item;
    // JSON has no way to write infinity, so this date makes the encoder fail.
    item.at = Date{std::numeric_limits<double>::infinity()};
    EXPECT_THROW(LinkCoding::answer(1, Response{Response::timeline{{item}}}), EncodeError);
}

} // namespace
} // namespace fb
