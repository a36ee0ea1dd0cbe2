/*
 * Covers how timeline items are written, numbered and read back. An item goes in through put,
 * which returns it with its seq and version; it is read back either as changes after a version or
 * as a page below a seq. The second connection plants rows that put would not write, so the tests
 * can check that both ways of reading skip bad rows and keep the rest in order. Reading is also
 * compared with decoding through the DOM.
 */
#include "../FBCore/SampleRecords.hpp"
#include "StoreFixture.hpp"

#include <gmock/gmock.h>

namespace fb {
namespace {

class StoreItemsTest : public test::StoreFixture {
protected:
    // Saved before the test body runs, because an item must refer to an existing task.
    UUID task = addTask();

    // The item's seq is left at its default, so put treats it as new and assigns the number.
    // Callers need the returned copy for its seq and version.
    TimelineItem append(const UUID& owner, std::string text) {
        TimelineItem item;
        item.taskID = owner;
        item.text = std::move(text);
        return store.put(item);
    }
    static std::vector<std::string> texts(const std::vector<TimelineItem>& items) {
        std::vector<std::string> out;
        for (const auto& item : items)
            out.push_back(item.text);
        return out;
    }
};

TEST_F(StoreItemsTest, NewItemsGetGrowingSeqAndVersionEvenAfterDeletions) {
    TimelineItem first = append(task, "first");
    EXPECT_GT(first.seq, 0);
    EXPECT_EQ(first.version, store.version());
    store.deleteTask(task);
    UUID other = addTask();
    TimelineItem second = append(other, "second");
    // Deleting the task does not free its numbers: a later item still gets a higher seq and
    // version than the deleted one.
    EXPECT_GT(second.seq, first.seq);
    EXPECT_GT(second.version, first.version);
    EXPECT_EQ(store.items(other, 0), std::vector<TimelineItem>{second});
}

TEST_F(StoreItemsTest, RewriteKeepsSeqAndRaisesVersion) {
    TimelineItem item = append(task, "draft");
    append(task, "other");
    // Taken after both items are written, so a read of changes since this version finds the
    // rewritten item and leaves out "other".
    std::int64_t seen = store.version();
    item.text = "final";
    TimelineItem again = store.put(item);
    EXPECT_EQ(again.seq, item.seq);
    EXPECT_GT(again.version, seen);
    EXPECT_EQ(store.items(task, seen), std::vector<TimelineItem>{again});
    EXPECT_EQ(store.itemCount(task), 2);
}

TEST_F(StoreItemsTest, UnknownSeqWritesNothing) {
    TimelineItem ghost;
    ghost.taskID = task;
    // A seq other than 0 means a rewrite. No row has 999, so nothing is changed or inserted, yet
    // put still returns the item without an error.
    ghost.seq = 999;
    EXPECT_EQ(store.put(ghost).seq, 999);
    EXPECT_EQ(store.itemCount(task), 0);
}

TEST_F(StoreItemsTest, ItemOfMissingTaskFailsAndLeavesNoRow) {
    TimelineItem orphan;
    orphan.taskID = UUID::random();
    EXPECT_EQ(errorOf([&] { store.put(orphan); }), "Database: FOREIGN KEY constraint failed");
    EXPECT_EQ(raw.scalar("SELECT count(*) FROM items"), "0");
}

TEST_F(StoreItemsTest, FailedEncodingLeavesNoHalfWrittenRow) {
    TimelineItem bad;
    bad.taskID = task;
    // An infinite time has no JSON form, so encoding throws. The count of 0 and the later append
    // show that no partial row or open transaction stays behind.
    bad.at = Date{std::numeric_limits<double>::infinity()};
    EXPECT_THROW(store.put(bad), EncodeError);
    EXPECT_EQ(store.itemCount(task), 0);
    append(task, "ok");
    EXPECT_EQ(texts(store.items(task, 0)), std::vector<std::string>{"ok"});
}

TEST_F(StoreItemsTest, PagesAreTheNewestBelowTheBoundInAscendingOrder) {
    std::vector<std::int64_t> seqs;
    for (int i = 1; i <= 10; ++i)
        seqs.push_back(append(task, std::to_string(i)).seq);
    append(addTask(), "elsewhere");
    // The bound is the seq of item 8 and is itself excluded. The three newest below it are 5, 6
    // and 7, returned oldest first.
    EXPECT_EQ(texts(store.items(task, seqs[7], 3)), (std::vector<std::string>{"5", "6", "7"}));
    EXPECT_TRUE(store.items(task, seqs[7], 0).empty());
    // Only item 1 lies below the bound, so a limit of 5 gives a single item.
    EXPECT_EQ(texts(store.items(task, seqs[1], 5)), (std::vector<std::string>{"1"}));
    EXPECT_EQ(store.itemCount(task), 10);
}

TEST_F(StoreItemsTest, UnreadableItemIsLeftOut) {
    append(task, "one");
    // Written through the second connection, since put encodes a whole item and would not store
    // empty data.
    raw.run("INSERT INTO items(task, version, data) VALUES(?, 1, '')", {Bind::text(task.string())});
    append(task, "two");
    testing::internal::CaptureStderr();
    // The first call reads by version and the second by page; both have to skip the bad row.
    EXPECT_EQ(texts(store.items(task, 0)), (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(texts(store.items(task, INT64_MAX, 10)), (std::vector<std::string>{"one", "two"}));
    EXPECT_THAT(testing::internal::GetCapturedStderr(), testing::StartsWith("[host] Could not read items "));
}

TEST_F(StoreItemsTest, ALongReadKeepsItsOrderAndLeavesOutOnlyTheUnreadableRows) {
    // Enough rows for several decoding batches, with unreadable ones at a batch's edges and inside.
    std::vector<std::string> expected;
    for (int n = 0; n < 3000; ++n) {
        // These are the first and last rows, the two on either side of position 256, and one well
        // inside. The other 2995 must come back in order.
        if (n == 0 || n == 255 || n == 256 || n == 1777 || n == 2999) {
            // An empty object is valid JSON but lacks the fields of an item, so it fails at
            // decoding, not at parsing.
            raw.run("INSERT INTO items(task, version, data) VALUES(?, 1, '{}')", {Bind::text(task.string())});
            continue;
        }
        expected.push_back("item " + std::to_string(n));
        append(task, expected.back());
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(texts(store.items(task, 0)), expected);
    std::string log = testing::internal::GetCapturedStderr();
    // One line is logged for each of the five unreadable rows, with none lost or repeated between
    // batches.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 5) << log;
}

TEST_F(StoreItemsTest, RowsReadAsTheirDOMReadsThem) {
    // Rows as the store writes them, then rows in other forms a database may hold: each page holds the
    // item the row's DOM gives, and leaves out the rows it refuses.
    for (TimelineItem item : samples::itemsOfEveryKind(task)) {
        // Clearing the seq makes put insert the sample as a new row instead of looking for one to
        // rewrite.
        item.seq = 0;
        store.put(item);
    }
    // The edits below look for fields with particular values, such as attempt 1 and exit code -1,
    // so they depend on which sample this is.
    TimelineItem sample = samples::itemsOfEveryKind(task)[3];
    std::string row = Store::json(sample);
    auto edited = [&](const std::string& from, const std::string& to) {
        std::string text = row;
        std::size_t at = text.find(from);
        // An edit that no longer matches the sample fails here, so it cannot quietly leave the row
        // as it was.
        EXPECT_NE(at, std::string::npos) << from;
        return text.replace(at, from.size(), to);
    };
    const std::vector<std::string> rows = {
        edited("{", R"({"later":{"list":[1,2.5,"\u00e9",null]},)"),
        edited("\"kind\":\"c", R"("kind":"\u0063)"),
        edited("\"attempt\":1", R"("attempt":1.0)"),
        edited("\"exitCode\":-1", R"("exitCode":null)"),
        edited("\"text\":\"", "\"text\":\"\xc3("),
        edited("\"text\":\"", "\"text\":\"\\ud800"),
        edited("\"attempt\":1", R"("attempt":"1")"),
        edited("\"files\":[],", ""),
        edited("\"seq\"", R"("seq":1,"seq")"),
        row + " ",
    };
    for (const std::string& text : rows)
        raw.run("INSERT INTO items(task, version, data) VALUES(?, 1, ?)",
                {Bind::text(task.string()), Bind::text(text)});
    std::vector<TimelineItem> expected;
    for (const auto& stored :
         raw.run("SELECT data FROM items WHERE task=? ORDER BY seq", {Bind::text(task.string())})) {
        try {
            // The DOM decoder decides what is expected: a row it refuses is left out, just as the
            // store should leave it out.
            expected.push_back(fromJson<TimelineItem>(parseJson(stored[0]), DateChannel::store));
        } catch (const DecodeError&) {
        }
    }
    // Six of the ten edited rows are readable. Without this check the comparison would also pass
    // if both readers refused them all.
    ASSERT_EQ(expected.size(), samples::itemsOfEveryKind(task).size() + 6);
    testing::internal::CaptureStderr();
    EXPECT_EQ(store.items(task, 0), expected);
    EXPECT_EQ(store.items(task, INT64_MAX, 400), expected);
    // Ends the capture; the lines logged for refused rows are not checked here.
    testing::internal::GetCapturedStderr();
}

} // namespace
} // namespace fb
