// The timeline writer on a fake engine whose store can refuse writes and fail a commit: which items stay
// open, and that a failed batch never leaves an item holding a sequence number the store gave back.

#include "FBEngine/TimelineWriter.hpp"

#include "FBCore/HostError.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace fb::test {
namespace {

/// Rows by sequence number, numbered as SQLite numbers them: one past the highest ever given, and a rolled
/// back transaction gives its numbers back.
class FakeTimeline : public TimelineHost {
public:
    // A task with no entry in `runs` gives null, which is how a test has a task without a live
    // run. The pointer leads into the map itself, so what the writer changes in the run is what
    // the test reads back.
    Run* liveRun(const UUID& task) override {
        auto found = runs.find(task);
        return found == runs.end() ? nullptr : &found->second;
    }
    // The fixed 2 shows up on a stored row only if the writer asked the host for it, since the
    // tests' own callbacks never set an attempt.
    std::int64_t attemptOf(const UUID&) const override { return 2; }
    Date now() const override { return Date::fromUnixSeconds(1'800'000'000); }
    // A `seq` of 0 marks a new item and takes the next number; any other number is an update. An
    // update whose row is gone returns the item as if written, so a writer holding a number from a
    // rolled back batch would lose the item without an error.
    TimelineItem put(TimelineItem item) override {
        // The refusal comes before a number is taken, so a refused write leaves no gap in the
        // numbering.
        if (refuses) throw HostError("Database: database or disk is full");
        if (item.seq == 0) item.seq = ++lastSeq;
        // An update of a row that is not there changes nothing.
        else if (!rows.contains(item.seq))
            return item;
        rows[item.seq] = item;
        return item;
    }
    // Only the outermost call takes copies and can roll back; a nested call just runs its body
    // inside it. A rollback restores `rows` and `lastSeq` but not `runs`, so putting the open
    // items right again is left to the writer.
    void transaction(const std::function<void()>& body) override {
        if (open) {
            body();
            return;
        }
        auto rowsBefore = rows;
        auto lastBefore = lastSeq;
        open = true;
        try {
            body();
        } catch (...) {
            open = false;
            rows = rowsBefore;
            lastSeq = lastBefore;
            throw;
        }
        // Cleared before the commit can fail, so a transaction the writer begins after the failure
        // is an outermost one again.
        open = false;
        // The flag clears itself, so exactly one commit fails and the writes that follow it can
        // succeed. The body has run to its end by then, unlike in the catch above.
        if (failsCommit) {
            failsCommit = false;
            rows = rowsBefore;
            lastSeq = lastBefore;
            throw HostError("Database: disk I/O error");
        }
    }
    void log(const std::string& message) const override { logged.push_back(message); }

    std::map<UUID, Run> runs;
    std::map<std::int64_t, TimelineItem> rows;
    std::int64_t lastSeq = 0;
    bool refuses = false;
    bool failsCommit = false;
    bool open = false;
    // Mutable because the interface declares `log` const.
    mutable std::vector<std::string> logged;
};

class TimelineWriterTests : public ::testing::Test {
protected:
    void command(const UUID& id, const std::string& native, ItemStatus status, const std::string& text) {
        writer.upsert(id, native, ItemKind::command, [&](TimelineItem& item) {
            item.status = status;
            item.text = text;
        });
    }
    // Throws when the task has no run, so a test must fill `view.runs[task]` before it calls this.
    const std::map<std::string, TimelineItem>& openOf(const UUID& id) { return view.runs.at(id).open; }

    // Must stay declared before `writer`, which is built from it.
    FakeTimeline view;
    TimelineWriter writer{view};
    UUID task = UUID::random();
};

TEST_F(TimelineWriterTests, ARunningItemStaysOpenUntilItFinishes) {
    view.runs[task].generation = UUID::random();
    command(task, "cmd-1", ItemStatus::running, "make");
    ASSERT_EQ(openOf(task).count("cmd-1"), 1u);
    // Copied now, because the entry it comes from leaves the open map when the command finishes.
    const std::int64_t seq = openOf(task).at("cmd-1").seq;
    EXPECT_EQ(view.rows.at(seq).attempt, 2);
    EXPECT_EQ(view.rows.at(seq).nativeID, "cmd-1");

    command(task, "cmd-1", ItemStatus::running, "make all");
    EXPECT_EQ(openOf(task).at("cmd-1").seq, seq);
    command(task, "cmd-1", ItemStatus::ok, "make all");
    EXPECT_TRUE(openOf(task).empty());
    ASSERT_EQ(view.rows.size(), 1u) << "every update rewrites the one row";
    EXPECT_EQ(view.rows.at(seq).status, ItemStatus::ok);
    EXPECT_EQ(view.rows.at(seq).text, "make all");
}

TEST_F(TimelineWriterTests, AFileChangeWaitingForItsApprovalIsWrittenAfterTheCard) {
    view.runs[task].generation = UUID::random();
    auto fileChange = [&](ItemStatus status) {
        writer.upsert(task, "edit-1", ItemKind::fileChange, [&](TimelineItem& item) {
            item.status = status;
            item.text = "a.txt";
        });
    };
    fileChange(ItemStatus::running);
    // A running file change is held in memory only. Had it been stored at once it would have taken
    // number 1 and stood before its approval card.
    EXPECT_TRUE(view.rows.empty());
    EXPECT_EQ(openOf(task).at("edit-1").status, ItemStatus::running) << "still holds a pause back";
    writer.upsert(task, "approval-1", ItemKind::approval, [](TimelineItem& item) {
        item.status = ItemStatus::running;
        item.text = "Edit a.txt";
    });
    // The finished change is stored only now, so the card has number 1 and the change number 2.
    fileChange(ItemStatus::ok);

    ASSERT_EQ(view.rows.size(), 2u);
    EXPECT_EQ(view.rows.at(1).kind, ItemKind::approval);
    EXPECT_EQ(view.rows.at(2).kind, ItemKind::fileChange);
    EXPECT_EQ(view.rows.at(2).status, ItemStatus::ok);
    EXPECT_FALSE(openOf(task).contains("edit-1"));
}

TEST_F(TimelineWriterTests, AnItemTheStoreRefusedIsNotHeld) {
    view.runs[task].generation = UUID::random();
    view.refuses = true;
    // The store's error must not come out of `upsert`: it ends in the log, and the item is dropped
    // from the open ones.
    command(task, "cmd-1", ItemStatus::running, "make");
    EXPECT_TRUE(openOf(task).empty());
    ASSERT_EQ(view.logged.size(), 1u);
    EXPECT_EQ(view.logged[0], "could not write a timeline item: Database: database or disk is full");

    view.refuses = false;
    // Since nothing was held, this call starts a new item and gets a row, instead of updating one
    // the store never had.
    command(task, "cmd-1", ItemStatus::ok, "make");
    ASSERT_EQ(view.rows.size(), 1u);
    EXPECT_EQ(view.rows.begin()->second.status, ItemStatus::ok);
}

TEST_F(TimelineWriterTests, WithoutARunItemsAreWrittenButNotHeld) {
    command(task, "cmd-1", ItemStatus::running, "make");
    EXPECT_EQ(view.rows.size(), 1u);
    // Looks at the map itself, since `openOf` would throw here; the writer must not create a run
    // as a side effect.
    EXPECT_TRUE(view.runs.empty());
}

TEST_F(TimelineWriterTests, AFailedBatchIsWrittenAgainAndNoUpdateRewritesAnotherItemsRow) {
    view.runs[task].generation = UUID::random();
    // Committed before the batch, so this row and its number 1 survive the rollback, while the
    // numbers given inside the batch do not.
    command(task, "cmd-0", ItemStatus::running, "npm ci");
    const std::int64_t before = openOf(task).at("cmd-0").seq;

    view.failsCommit = true;
    EXPECT_THROW(writer.batch([&] {
        command(task, "cmd-0", ItemStatus::running, "npm ci --silent");
        command(task, "cmd-1", ItemStatus::running, "make");
        // A second update of an item first seen in the batch: writing the batch again must give
        // one row with the last text, not a row for each update.
        command(task, "cmd-1", ItemStatus::running, "make -j2");
        writer.add(TimelineItem::make(task, 2, ItemKind::agent, ItemStatus::ok, "Building.", "", "msg-1",
                                      view.now()));
    }),
                 HostError);

    // Each item is in the store as last written, under a number the store holds for it alone.
    ASSERT_EQ(view.rows.size(), 3u);
    // The rollback brought back "npm ci", so the new text can only come from the batch being
    // written again. The error still reaches the caller.
    EXPECT_EQ(view.rows.at(before).text, "npm ci --silent");
    ASSERT_EQ(openOf(task).count("cmd-1"), 1u);
    const TimelineItem held = openOf(task).at("cmd-1");
    EXPECT_EQ(view.rows.at(held.seq).text, "make -j2");
    // Compares the whole item, so the open copy must carry the number of the second writing.
    EXPECT_EQ(held, view.rows.at(held.seq));
    EXPECT_EQ(openOf(task).at("cmd-0").seq, before);
    std::vector<std::string> texts;
    for (const auto& [seq, item] : view.rows)
        texts.push_back(item.text);
    // The map is ordered by number, so this also checks that the second writing keeps the order in
    // which the items first came.
    EXPECT_EQ(texts, (std::vector<std::string>{"npm ci --silent", "make -j2", "Building."}));

    // The next new item gets a number of its own, and finishing the open command leaves it alone.
    UUID other = UUID::random();
    // Numbers 1 to 3 are taken, so this gets 4. If the open command held a number the store could
    // give out again, finishing it below would overwrite this task's row.
    TimelineItem next = writer.add(
        TimelineItem::make(other, 1, ItemKind::user, ItemStatus::info, "Hello", "", "", view.now()));
    command(task, "cmd-1", ItemStatus::ok, "make -j2");
    EXPECT_EQ(view.rows.at(next.seq).taskID, other);
    EXPECT_EQ(view.rows.at(next.seq).text, "Hello");
    EXPECT_EQ(view.rows.at(held.seq).status, ItemStatus::ok);
    EXPECT_EQ(view.rows.size(), 4u);
}

TEST_F(TimelineWriterTests, AnOpenItemTheRewriteCouldNotStoreIsLetGo) {
    view.runs[task].generation = UUID::random();
    view.failsCommit = true;
    EXPECT_THROW(writer.batch([&] {
        command(task, "cmd-1", ItemStatus::running, "make");
        // Set at the end of the body, so the command goes through first, the commit then fails,
        // and writing it again meets a store that refuses.
        view.refuses = true;
    }),
                 HostError);
    // With no row behind it, an item kept open would send its later updates to a number that
    // belongs to nothing, or to another item.
    EXPECT_TRUE(openOf(task).empty());
    EXPECT_TRUE(view.rows.empty());
}

TEST_F(TimelineWriterTests, AnInnerBatchJoinsTheOuterOne) {
    view.runs[task].generation = UUID::random();
    view.failsCommit = true;
    EXPECT_THROW(writer.batch([&] {
        writer.batch([&] { command(task, "cmd-1", ItemStatus::running, "make"); });
        // A commit by the inner batch would have used up the flag and set it to false.
        EXPECT_TRUE(view.failsCommit) << "the inner batch did not commit on its own";
    }),
                 HostError);
    // The failure of the outer batch also covers what the inner one wrote, so that command is
    // written again too.
    ASSERT_EQ(openOf(task).count("cmd-1"), 1u);
    EXPECT_EQ(view.rows.at(openOf(task).at("cmd-1").seq).text, "make");
}

} // namespace
} // namespace fb::test
