#include "FBCore/WireSync.hpp"
#include "WireTestSupport.hpp"

#include <gtest/gtest.h>

namespace fb {
namespace {

const UUID epoch = *UUID::parse("11111111-2222-4333-8444-555555555555");
const UUID task = *UUID::parse("AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE");

TEST(WireSync, CursorRoundTrips) {
    test::expectRoundTrip(R"({"itemVersion":0,"version":0})", SyncCursor{});
    test::expectRoundTrip(R"({"epoch":"11111111-2222-4333-8444-555555555555","itemVersion":40,)"
                          R"("task":"AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE","version":41})",
                          SyncCursor{epoch, 41, task, 40});
    EXPECT_EQ(fromJsonText<SyncCursor>(R"({"epoch":null,"task":null,"version":3,"itemVersion":0})",
                                       DateChannel::wire),
              (SyncCursor{std::nullopt, 3, std::nullopt, 0}));
    EXPECT_NE((SyncCursor{epoch, 41, task, 40}), (SyncCursor{epoch, 41, std::nullopt, 40}));
}

TEST(WireSync, CursorStrictness) {
    test::expectDecodeFailure<SyncCursor>(R"({"version":1})", "itemVersion");
    test::expectDecodeFailure<SyncCursor>(R"({"version":1,"itemVersion":null})", "itemVersion");
    test::expectDecodeFailure<SyncCursor>(R"({"version":1,"itemVersion":0,"epoch":"nope"})", "epoch");
    test::expectDecodeFailure<SyncCursor>(R"({"version":9223372036854775808,"itemVersion":0})", "version");
}

} // namespace
} // namespace fb
