/*
 * Checks the wire form of Receipt, the answer to a command: its id, whether it succeeded, a
 * message and an optional entity. Successful and failed receipts are round-tripped, then null and
 * absent entities are compared, and lastly the members that must be present are tested.
 */
#include "FBCore/WireReceipt.hpp"
#include "WireTestSupport.hpp"

#include <gtest/gtest.h>

namespace fb {
namespace {

const UUID command = *UUID::parse("0A1B2C3D-4E5F-4A6B-8C7D-0E1F2A3B4C5D");
const UUID entity = *UUID::parse("AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE");

TEST(WireReceipt, RoundTrips) {
    test::expectRoundTrip(R"({"entity":"AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE",)"
                          R"("id":"0A1B2C3D-4E5F-4A6B-8C7D-0E1F2A3B4C5D","message":"","ok":true})",
                          Receipt{command, true, "", entity});
    // Without an entity the member is left out and not written as null.
    test::expectRoundTrip(R"({"id":"0A1B2C3D-4E5F-4A6B-8C7D-0E1F2A3B4C5D",)"
                          R"("message":"A task needs a title.","ok":false})",
                          Receipt{command, false, "A task needs a title.", std::nullopt});
}

TEST(WireReceipt, NullEntityReadsAsAbsent) {
    // The id is in lower case here and in upper case below, so the comparison also shows that
    // UUIDs are compared by value and not by spelling.
    auto withNull = fromJsonText<Receipt>(
        R"({"id":"0a1b2c3d-4e5f-4a6b-8c7d-0e1f2a3b4c5d","ok":false,"message":"x","entity":null})",
        DateChannel::wire);
    auto without = fromJsonText<Receipt>(
        R"({"id":"0A1B2C3D-4E5F-4A6B-8C7D-0E1F2A3B4C5D","ok":false,"message":"x"})", DateChannel::wire);
    EXPECT_EQ(withNull, without);
}

TEST(WireReceipt, RequiredMembers) {
    test::expectDecodeFailure<Receipt>(R"({"id":"0A1B2C3D-4E5F-4A6B-8C7D-0E1F2A3B4C5D","ok":true})",
                                       "message");
    // The number 1 isn't taken for true; ok must be a JSON boolean.
    test::expectDecodeFailure<Receipt>(R"({"id":"0A1B2C3D-4E5F-4A6B-8C7D-0E1F2A3B4C5D","ok":1,"message":""})",
                                       "ok");
    test::expectDecodeFailure<Receipt>(R"({"ok":true,"message":""})", "id");
}

} // namespace
} // namespace fb
