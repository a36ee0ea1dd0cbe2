/*
 * Checks how a list of items becomes the rows of the timeline, and what surrounds those rows: work
 * summaries, filter chips, the live message and the loading of earlier items. timelineRows refers
 * to items by position, and the summary functions read the items again through those positions, so
 * rows and list must belong together. A folded run has a negative id and a plain item its positive
 * sequence number, which lets one ExpandedSet hold both. The last tests go through the harness
 * model and its host instead of plain lists.
 */
#include "ViewModelFixture.hpp"

#include "FernbrightMac/Core/TimelineRows.hpp"

#include <numeric>

namespace fb::testing_app {
namespace {

// Paths are taken by value, so they can be moved into the files. With none given, a file change
// names no file, a case the summary tests rely on.
TimelineItem entry(std::int64_t seq, ItemKind kind, ItemStatus status = ItemStatus::ok,
                   std::vector<std::string> paths = {}) {
    auto value = item(seq);
    value.kind = kind;
    value.status = status;
    for (auto& path : paths)
        value.files.push_back({std::move(path), FileChangeKind::update});
    return value;
}

// Numbers run on without gaps from firstSeq, so an expected id can be read off the position in the
// list.
std::vector<TimelineItem> entries(std::initializer_list<ItemKind> kinds, std::int64_t firstSeq = 1) {
    std::vector<TimelineItem> list;
    for (auto kind : kinds)
        list.push_back(entry(firstSeq++, kind));
    return list;
}

/// Each row as its id and the `seq` of its items.
std::vector<std::pair<std::int64_t, std::vector<std::int64_t>>> shape(const std::vector<TimelineItem>& items,
                                                                      const std::vector<TimelineRow>& rows) {
    std::vector<std::pair<std::int64_t, std::vector<std::int64_t>>> out;
    for (const auto& row : rows) {
        std::vector<std::int64_t> seqs;
        // A row holds positions in the list, not sequence numbers, so this must be the same list
        // the rows were made from.
        for (auto at : row.items)
            seqs.push_back(items[at].seq);
        // Checked for each row that passes through: a negative id and the work kind go together,
        // so the two sorts of id cannot collide.
        EXPECT_EQ(row.kind == TimelineRow::Kind::work, row.id < 0);
        out.push_back({row.id, seqs});
    }
    return out;
}

using Shape = std::vector<std::pair<std::int64_t, std::vector<std::int64_t>>>;

TEST(TimelineRows, SimpleModeFoldsWorkAndSkipsReasoningAndPlans) {
    using enum ItemKind;
    // Sequence numbers 11 to 18. The run 13, 14, 16 takes its id from its first item, negated, and
    // the plan at 15 is left out without splitting it. The agent message at 17 does end the run,
    // so command 18 starts another, folded even though it is alone.
    auto items = entries({user, reasoning, command, command, plan, fileChange, agent, command}, 11);
    EXPECT_EQ(shape(items, timelineRows(items, ViewMode::simple, TimelineFilter::all)),
              (Shape{{11, {11}}, {-13, {13, 14, 16}}, {17, {17}}, {-18, {18}}}));

    // A check is not folded as work; it stands as its own row and parts the commands on either
    // side.
    items = entries({command, verification, command});
    EXPECT_EQ(shape(items, timelineRows(items, ViewMode::simple, TimelineFilter::all)),
              (Shape{{-1, {1}}, {2, {2}}, {-3, {3}}}));

    items = entries({reasoning, plan, reasoning});
    EXPECT_TRUE(timelineRows(items, ViewMode::simple, TimelineFilter::all).empty());

    // Simple mode does not consult the filter.
    items = entries({user, command});
    // The edits filter would drop the user message, yet both rows remain.
    EXPECT_EQ(timelineRows(items, ViewMode::simple, TimelineFilter::edits).size(), 2u);
}

// Nothing is folded here: ten items give ten rows. The five narrower filters share the items out
// with no overlap, 3 + 2 + 1 + 1 + 3 = 10. Checks go with commands, reasoning with messages, and
// plans and errors with system.
TEST(TimelineRows, ProAndExpertListWhatTheFilterAdmits) {
    using enum ItemKind;
    auto items =
        entries({user, agent, reasoning, command, fileChange, plan, approval, system, verification, error});
    EXPECT_EQ(timelineRows(items, ViewMode::pro, TimelineFilter::all).size(), 10u);
    struct Case {
        TimelineFilter filter;
        std::vector<std::int64_t> ids;
    };
    const Case cases[] = {
        {TimelineFilter::messages, {1, 2, 3}}, {TimelineFilter::commands, {4, 9}},
        {TimelineFilter::edits, {5}},          {TimelineFilter::approvals, {7}},
        {TimelineFilter::system, {6, 8, 10}},
    };
    for (const auto& c : cases) {
        std::vector<std::int64_t> ids;
        for (const auto& row : timelineRows(items, ViewMode::expert, c.filter))
            ids.push_back(row.id);
        EXPECT_EQ(ids, c.ids) << rawValue(c.filter);
    }
}

// The id depends on the first item of the run alone, so a summary the user has opened stays open
// while new work is added behind it.
TEST(TimelineRows, ARunKeepsItsIdAsItGrows) {
    using enum ItemKind;
    auto items = entries({user, command});
    auto before = timelineRows(items, ViewMode::simple, TimelineFilter::all);
    items.push_back(entry(3, fileChange));
    auto after = timelineRows(items, ViewMode::simple, TimelineFilter::all);
    EXPECT_EQ(before.back().id, -2);
    EXPECT_EQ(after.back().id, -2);
    EXPECT_EQ(after.back().items.size(), 2u);
}

// The parts come in a fixed order, commands, files, failures, and a part that counts zero is left
// out. Only the first word of the whole text has a capital, hence "Edited" alone but "edited"
// after a command count.
TEST(TimelineRows, SummaryTexts) {
    using enum ItemKind;
    ScreenHarness h;
    struct Case {
        std::vector<TimelineItem> run;
        std::string text;
    };
    // Files are counted by distinct path: a.txt and b.txt, then a.txt again, make 2. A failed
    // command counts among the 3 that ran and again as 1 failed. Changes that name no file add
    // nothing, so two of them give an empty text.
    const Case cases[] = {
        {{entry(1, command), entry(2, command, ItemStatus::failed),
          entry(3, fileChange, ItemStatus::ok, {"a.txt", "b.txt"}), entry(4, command),
          entry(5, fileChange, ItemStatus::ok, {"a.txt"})},
         "Ran 3 commands \u00B7 edited 2 files \u00B7 1 failed"},
        {{entry(1, command)}, "Ran 1 command"},
        {{entry(1, command), entry(2, fileChange, ItemStatus::ok, {"a"})},
         "Ran 1 command \u00B7 edited 1 file"},
        {{entry(1, fileChange, ItemStatus::ok, {"a"})}, "Edited 1 file"},
        {{entry(1, fileChange, ItemStatus::ok, {"a", "b"}), entry(2, fileChange, ItemStatus::ok, {"c", "d"})},
         "Edited 4 files"},
        {{entry(1, fileChange, ItemStatus::failed, {"a"})}, "Edited 1 file \u00B7 1 failed"},
        {{entry(1, fileChange), entry(2, fileChange)}, ""},
        {{entry(1, fileChange, ItemStatus::failed), entry(2, fileChange, ItemStatus::failed)}, "2 failed"},
    };
    for (const auto& c : cases) {
        std::vector<std::size_t> run(c.run.size());
        // Covers the whole run with positions 0, 1, 2 and so on, the form in which a row holds its
        // items.
        std::iota(run.begin(), run.end(), 0);
        EXPECT_EQ(workSummaryText(c.run, run, h.localizer), c.text);
    }
}

TEST(TimelineRows, SummaryOpensThroughTheExpandedSetAndSpinsWhileRunning) {
    using enum ItemKind;
    ScreenHarness h;
    // One running item is enough to make the summary spin, even though the edit after it is done.
    std::vector items{entry(5, command, ItemStatus::running), entry(6, fileChange, ItemStatus::ok, {"a"})};
    auto rows = timelineRows(items, ViewMode::simple, TimelineFilter::all);
    ASSERT_EQ(rows.size(), 1u);
    ExpandedSet expanded;
    auto closed = workSummary(items, rows[0], expanded, h.localizer);
    EXPECT_FALSE(closed.open);
    EXPECT_TRUE(closed.running);
    // The summary is opened under the id of its row, -5, and a second toggle removes that entry
    // again.
    toggle(expanded, rows[0].id);
    EXPECT_EQ(expanded, (ExpandedSet{-5}));
    EXPECT_TRUE(workSummary(items, rows[0], expanded, h.localizer).open);
    toggle(expanded, rows[0].id);
    EXPECT_TRUE(expanded.empty());
    // The row is not rebuilt. Its positions still hold, and the summary reads the status from the
    // list anew.
    items[0].status = ItemStatus::ok;
    EXPECT_FALSE(workSummary(items, rows[0], expanded, h.localizer).running);
}

// Counts are taken over the full list, whichever filter is active. A chip with a count of zero is
// disabled, except "All", which stays usable on an empty timeline.
TEST(TimelineRows, ChipsCountWhatEachFilterAdmits) {
    using enum ItemKind;
    ScreenHarness h;
    auto bar = filterBar({}, TimelineFilter::all, {}, h.localizer);
    ASSERT_EQ(bar.chips.size(), 6u);
    EXPECT_EQ(bar.chips[0], (FilterChip{TimelineFilter::all, "All 0", true, true}));
    for (std::size_t i = 1; i < bar.chips.size(); ++i)
        EXPECT_FALSE(bar.chips[i].enabled) << bar.chips[i].title;
    EXPECT_FALSE(bar.canCollapse);
    EXPECT_EQ(bar.expandAll, "Expand All");
    EXPECT_EQ(bar.collapseAll, "Collapse All");

    std::vector<TimelineItem> items;
    // Four each of user, agent and reasoning items, which together give "Messages 12".
    for (int i = 0; i < 12; ++i)
        items.push_back(entry(i + 1, i % 3 == 0 ? user : i % 3 == 1 ? agent : reasoning));
    items.push_back(entry(13, command));
    items.push_back(entry(14, verification));
    bar = filterBar(items, TimelineFilter::commands, {3}, h.localizer);
    std::vector<std::string> titles;
    for (const auto& chip : bar.chips)
        titles.push_back(chip.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"All 14", "Messages 12", "Commands 2", "Edits 0",
                                                "Approvals 0", "System 0"}));
    EXPECT_TRUE(bar.chips[2].active);
    EXPECT_FALSE(bar.chips[0].active);
    EXPECT_FALSE(bar.chips[3].enabled);
    // The open item 3 is reasoning, which the commands filter hides; collapsing is offered all the
    // same.
    EXPECT_TRUE(bar.canCollapse);
}

// The set is replaced, not added to: -2, the id of an open work summary, is gone afterwards and
// the sequence number of each item is in.
TEST(TimelineRows, ExpandAllTakesEveryItemWhateverTheFilter) {
    using enum ItemKind;
    auto items = entries({user, command, fileChange, agent});
    ExpandedSet expanded{-2};
    expandAll(expanded, items);
    EXPECT_EQ(expanded, (ExpandedSet{1, 2, 3, 4})) << "open summaries close";
    collapseAll(expanded);
    EXPECT_TRUE(expanded.empty());
}

// The streaming message is shown under the filters that would admit it once finished, and its
// Markdown is split into runs like that of a stored message.
TEST(TimelineRows, LiveMessageUnderAllAndMessagesOnly) {
    using enum ItemKind;
    ScreenHarness h;
    h.model.items.set(entries({user, command}));
    h.model.hasEarlier.set(true);
    h.model.live.set(LiveState{"Looking at **login**", "make"});
    auto view = timelineContent(h.model, TimelineFilter::all);
    EXPECT_TRUE(view.showEarlier);
    // The harness model starts in Simple mode; Expert, set below, turns on both pro and precise.
    EXPECT_FALSE(view.pro);
    ASSERT_TRUE(view.live);
    EXPECT_EQ(*view.live, (std::vector<StyledRun>{{"Looking at "}, {"login", true}}));
    h.model.setMode(ViewMode::expert);
    view = timelineContent(h.model, TimelineFilter::messages);
    EXPECT_TRUE(view.live);
    EXPECT_TRUE(view.pro);
    EXPECT_TRUE(view.precise);
    EXPECT_FALSE(timelineContent(h.model, TimelineFilter::commands).live);
    // An empty message counts as no live message, even while the output beside it has text.
    h.model.live.set(LiveState{"", "make"});
    EXPECT_FALSE(timelineContent(h.model, TimelineFilter::all).live)
        << "the output never shows in the timeline";
}

TEST(TimelineRows, AVeryLongStreamingReplyShowsItsLastPartOnly) {
    ScreenHarness h;
    // A hex dump as it streams in: its last 8,000 bytes after an ellipsis, whatever its length.
    for (std::size_t length : {7'999u, 8'000u, 8'001u, 200'000u}) {
        std::string dump(length, 'a');
        // A different last byte shows which end was kept. At 8,001 bytes one "a" is dropped from
        // the front, and 7,999 of them plus the "z" remain.
        dump.back() = 'z';
        h.model.live.set(LiveState{dump, ""});
        const auto view = timelineContent(h.model, TimelineFilter::all);
        ASSERT_TRUE(view.live);
        ASSERT_EQ(view.live->size(), 1u);
        const auto& shown = view.live->front().text;
        EXPECT_EQ(shown, length <= 8'000 ? dump : "\u2026\n" + std::string(7'999, 'a') + "z") << length;
    }
}

// A load belongs to the EarlierLoad object: start returns false while its request is on the way,
// so a second press cannot send another.
TEST(TimelineRows, OneEarlierLoadAtATime) {
    using enum ItemKind;
    ScreenHarness h;
    auto t = task(1, TaskState::running);
    h.put(std::vector{t});
    h.model.select(t.id);
    h.settle();
    h.model.items.set(entries({user, agent}, 301));
    h.model.hasEarlier.set(true);
    std::vector<TimelineItem> older;
    for (std::int64_t seq = 1; seq <= 300; ++seq)
        older.push_back(entry(seq, agent));
    // Requests other than the timeline one get an ordinary sync reply, so the model's remaining
    // traffic goes on as usual.
    h.host->answer = [&](const Request& request) {
        if (std::holds_alternative<Request::timeline>(request.value))
            return Response{Response::timeline{older}};
        return syncResponse(reply());
    };
    // Set before the load starts, so its reply is held back and the load is still running when the
    // second press comes.
    h.host->hold = true;
    EarlierLoad load;
    EXPECT_TRUE(load.start(h.model));
    h.settle();
    EXPECT_TRUE(load.running());
    EXPECT_FALSE(load.start(h.model)) << "a second press while the first load runs does nothing";
    h.settle();
    EXPECT_EQ(h.host->sent<Request::timeline>().size(), 1u);
    h.host->hold = false;
    h.host->replies.open();
    h.settle();
    EXPECT_FALSE(load.running());
    // The 300 older items are put in front of 301 and 302 with none lost or doubled, and the list
    // now starts at 1. After this reply the model still offers earlier items.
    EXPECT_EQ(h.model.items->size(), 302u);
    EXPECT_EQ(h.model.items->front().seq, 1);
    EXPECT_TRUE(h.model.hasEarlier());
}

} // namespace
} // namespace fb::testing_app
