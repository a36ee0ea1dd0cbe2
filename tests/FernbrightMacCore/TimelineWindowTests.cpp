#include "ViewModelFixture.hpp"

#include "FernbrightMac/Core/TimelineWindow.hpp"

namespace fb::testing_app {
namespace {

ColumnEntry rowEntry(std::int64_t id, std::uint32_t shape = 10) {
    return {{ColumnKey::Kind::row, id}, shape};
}

std::vector<ColumnEntry> rowEntries(std::int64_t from, std::int64_t to) {
    std::vector<ColumnEntry> list;
    for (auto id = from; id <= to; ++id)
        list.push_back(rowEntry(id));
    return list;
}

TEST(TimelineWindow, TheStackFindsTheRowsThatReachIntoAStretch) {
    // Rows 10, 20, 30 and 40 high, 5 apart: tops 0, 15, 40, 75; bottoms 10, 35, 70, 115.
    const RowStack stack({10, 20, 30, 40}, 5);
    EXPECT_EQ(stack.height(), 115);
    EXPECT_EQ(stack.top(2), 40);
    EXPECT_EQ(stack.bottom(2), 70);
    struct Case {
        double from, to;
        std::pair<std::size_t, std::size_t> span;
    };
    const Case cases[] = {
        {0, 1, {0, 1}},     {9, 16, {0, 2}},    {10, 15, {1, 1}}, // a stretch inside a gap reaches no row
        {12, 40, {1, 2}},   {12, 41, {1, 3}},   {70, 500, {3, 4}},
        {-50, 500, {0, 4}}, {200, 300, {4, 4}}, {-20, -1, {0, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(stack.span(c.from, c.to), c.span) << c.from << " to " << c.to;
    EXPECT_EQ(RowStack({}, 5).height(), 0);
    EXPECT_EQ(RowStack({}, 5).span(0, 100), (std::pair<std::size_t, std::size_t>{0, 0}));
}

TEST(TimelineWindow, HeightsAreMeasuredWhereBuiltAndEstimatedByShapeElsewhere) {
    RowHeights heights;
    const auto closed = rowEntry(1, 10), open = rowEntry(1, 11), other = rowEntry(2, 10);
    EXPECT_EQ(heights.height(closed), RowHeights::guess) << "nothing measured yet";
    heights.measured(closed, 30);
    EXPECT_EQ(heights.height(closed), 30);
    EXPECT_EQ(heights.height(other), 30) << "a row of the shape never built takes the shape's average";
    EXPECT_EQ(heights.height(open), RowHeights::guess) << "opened, the row's measure no longer holds";
    heights.measured(rowEntry(3, 10), 50);
    EXPECT_EQ(heights.height(other), 40);
    // Measured again in another shape, the row leaves the first shape's average.
    heights.measured(open, 200);
    EXPECT_EQ(heights.height(other), 50);
    EXPECT_EQ(heights.height(open), 200);
    EXPECT_EQ(heights.height(rowEntry(9, 11)), 200);
}

TEST(TimelineWindow, EntriesRunFromShowEarlierThroughTheRowsToTheLiveReplyShapedByKindAndOpenness) {
    std::vector<TimelineItem> items;
    for (auto [seq, kind] : {std::pair{1, ItemKind::user},
                             {2, ItemKind::command},
                             {3, ItemKind::command},
                             {4, ItemKind::agent}}) {
        items.push_back(item(seq));
        items.back().kind = kind;
    }
    TimelineContent view;
    view.showEarlier = true;
    view.rows = timelineRows(items, ViewMode::simple, TimelineFilter::all);
    view.live = std::vector<StyledRun>{{"Writing"}};
    const ExpandedSet expanded{-2};
    const auto entries = columnEntries(view, items, expanded);
    ASSERT_EQ(entries.size(), 5u);
    using K = ColumnKey::Kind;
    EXPECT_EQ(entries[0].key, (ColumnKey{K::earlier, 0}));
    EXPECT_EQ(entries[1].key, (ColumnKey{K::row, 1}));
    EXPECT_EQ(entries[2].key, (ColumnKey{K::row, -2}));
    EXPECT_EQ(entries[3].key, (ColumnKey{K::row, 4}));
    EXPECT_EQ(entries[4].key, (ColumnKey{K::live, 0}));
    // The open summary's shape differs from a closed one's; the user's and the agent's rows differ too.
    view.showEarlier = false;
    view.live.reset();
    const auto closed = columnEntries(view, items, {});
    EXPECT_NE(closed[1].shape, entries[2].shape);
    EXPECT_NE(closed[0].shape, closed[2].shape);
}

TEST(TimelineWindow, TheReadingPositionKeepsTheFirstRowThatIsStillThere) {
    // Rows 1 to 100, 20 high and 10 apart: row n starts at 30 (n − 1).
    auto entries = rowEntries(1, 100);
    RowStack stack(std::vector<double>(100, 20), 10);
    // The viewport starts 5 points into row 11 and is 100 high: rows 11 to 14.
    const auto position = readingPosition(entries, stack, 305, 100);
    ASSERT_EQ(position.rows.size(), 4u);
    EXPECT_EQ(position.rows.front(), (std::pair{ColumnKey{ColumnKey::Kind::row, 11}, -5.0}));
    EXPECT_EQ(offsetFor(position, entries, stack), 305) << "nothing changed";

    // Fifty earlier rows put in front, "Show earlier activity" above them: row 11 moves down by 50 rows
    // and the button.
    std::vector<ColumnEntry> longer{{{ColumnKey::Kind::earlier, 0}, 0}};
    auto earlier = rowEntries(-50, -1);
    longer.insert(longer.end(), earlier.begin(), earlier.end());
    longer.insert(longer.end(), entries.begin(), entries.end());
    std::vector<double> heights(longer.size(), 20);
    heights[0] = 16;
    const RowStack grown(heights, 10);
    EXPECT_EQ(offsetFor(position, longer, grown), 16 + 10 + 50 * 30 + 305);

    // Row 11 gone (another filter): row 12 holds its place instead.
    std::erase_if(entries, [](const ColumnEntry& e) { return e.key.id == 11; });
    const RowStack shorter(std::vector<double>(entries.size(), 20), 10);
    EXPECT_EQ(offsetFor(position, entries, shorter), 300 - 25) << "row 12 was 25 below the top";
    // All of them gone: no position.
    EXPECT_EQ(offsetFor(position, rowEntries(500, 510), RowStack(std::vector<double>(11, 20), 10)),
              std::nullopt);
}

TEST(TimelineWindow, TheButtonAndTheLiveReplyAreNoReadingPosition) {
    std::vector<ColumnEntry> entries{
        {{ColumnKey::Kind::earlier, 0}, 0}, rowEntry(1), {{ColumnKey::Kind::live, 0}, 1}};
    const RowStack stack({16, 20, 40}, 10);
    const auto top = readingPosition(entries, stack, 0, 30);
    ASSERT_EQ(top.rows.size(), 1u) << "the row below the button holds the place";
    EXPECT_EQ(top.rows.front().second, 26);
    EXPECT_TRUE(readingPosition(entries, stack, 60, 30).rows.empty()) << "only the live reply in view";
}

} // namespace
} // namespace fb::testing_app
