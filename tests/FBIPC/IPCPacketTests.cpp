/*
 * Covers the JSON form of a packet, which is written with exactly two keys and read with both
 * required and others ignored.
 */
#include "FBIPC/IPCPacket.hpp"

#include <gtest/gtest.h>

namespace fb {
namespace {

TEST(Packet, WritesItsVersionAndTheRequest) {
    SyncCursor cursor;
    cursor.version = 7;
    Request request{Request::sync{cursor}};
    Json json = parseJson(toJsonText(Packet{.request = request}, DateChannel::wire));

    EXPECT_EQ(json.size(), 2u);
    EXPECT_EQ(json["version"], 3);
    EXPECT_EQ(json["request"], toJson(request, DateChannel::wire));
}

TEST(Packet, ReadsBothKeysAndIgnoresOthers) {
    Packet packet =
        fromJsonText<Packet>(R"({"extra":[1],"request":{"remote":{}},"version":4})", DateChannel::wire);
    // Reading accepts a version other than the current 3; refusing it is left to the endpoint.
    EXPECT_EQ(packet.version, 4);
    EXPECT_TRUE(std::holds_alternative<Request::remote>(packet.request.value));

    // A missing key, a version given as text, an unknown request, an array and plain text must all
    // throw.
    for (const char* text :
         {R"({"request":{"remote":{}}})", R"({"version":3})", R"({"version":"3","request":{"remote":{}}})",
          R"({"version":3,"request":{"launch":{}}})", "[]", "not json"})
        EXPECT_THROW(fromJsonText<Packet>(text, DateChannel::wire), DecodeError) << text;
}

} // namespace
} // namespace fb
