/*
 * Checks how receipts are stored for each client, saved again and removed by age. The test sets
 * the clock through the fixture, and the raw query shows the stored hash and time, which the
 * store's own lookup returns only in part. Times are kept in whole seconds, and the pruning tests
 * depend on that.
 */
#include "StoreFixture.hpp"

namespace fb {
namespace {

class StoreReceiptsTest : public test::StoreFixture {
protected:
    Receipt receipt{UUID::random(), true, "", UUID::random()};

    Rows stored() { return raw.run("SELECT client, hash, at FROM receipts ORDER BY at"); }
};

TEST_F(StoreReceiptsTest, SavedReceiptIsFoundPerClient) {
    EXPECT_FALSE(store.receipt("local", receipt.id));
    // The fraction is cut off, not rounded: the stored time ends in 000, not 001.
    now = 1'700'000'000.9;
    store.save(receipt, "local", "abc");
    auto found = store.receipt("local", receipt.id);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->first, "abc");
    EXPECT_EQ(found->second, receipt);
    EXPECT_FALSE(store.receipt("device:x", receipt.id));
    EXPECT_EQ(stored(), (Rows{{"local", "abc", "1700000000"}}));
}

TEST_F(StoreReceiptsTest, SavingAgainKeepsFirstHashAndTime) {
    store.save(receipt, "local", "first");
    now += 60;
    Receipt changed = receipt;
    changed.ok = false;
    changed.message = "Something failed.";
    store.save(changed, "local", "second");
    // The second save replaces the outcome and message but leaves the first hash and time.
    EXPECT_EQ(store.receipt("local", receipt.id), std::pair(std::string("first"), changed));
    EXPECT_EQ(stored(), (Rows{{"local", "first", "1700000000"}}));
}

TEST_F(StoreReceiptsTest, PruningKeepsTheExactNinetyDayEdge) {
    store.save(receipt, "local", "edge");
    now -= 1;
    store.save(Receipt{UUID::random(), true, "", std::nullopt}, "local", "older");
    // Ninety days before this moment is 1700000000.999, which counts as 1700000000. The "edge"
    // receipt has exactly that time and stays; "older" is one second earlier and goes.
    now += 1 + 90 * 86400.0 + 0.999; // a fraction of a second past the edge does not count
    store.pruneReceipts(90);
    EXPECT_EQ(stored(), (Rows{{"local", "edge", "1700000000"}}));
    now += 1;
    store.pruneReceipts(90);
    EXPECT_TRUE(stored().empty());
}

TEST_F(StoreReceiptsTest, PruningSpansBeyondRangeSaturate) {
    store.save(receipt, "local", "kept");
    // This many days would overflow when turned into seconds. The limit stops at the far past and
    // keeps everything, while INT64_MIN puts it in the far future and removes everything.
    store.pruneReceipts(INT64_MAX);
    EXPECT_EQ(stored().size(), 1u);
    store.pruneReceipts(INT64_MIN);
    EXPECT_TRUE(stored().empty());
}

} // namespace
} // namespace fb
