/*
 * Checks the rules behind the task detail screen without drawing anything: when the timeline
 * follows its end, which sections show, how the top block shares height with the timeline, and
 * what the composer and the now box offer. The scroll and height rules are plain functions called
 * with numbers. The section tests fill a ScreenHarness model, build a view value from it and a
 * TaskDetailState, and compare the fields. The scroll state is threaded by the caller: the
 * following flag and shrink that one follow() call returns are inputs to the next. Sending also
 * changes the TaskDetailState, so its draft and following flag are checked along with the command
 * sent.
 */
#include "ViewModelFixture.hpp"

#include "FernbrightMac/Core/NowBoxView.hpp"
#include "FernbrightMac/Core/TaskComposerView.hpp"
#include "FernbrightMac/Core/TaskDetailView.hpp"

namespace fb::testing_app {
namespace {

/// A Mine group with one miner seat working `seatTask`.
MineGroup detailGroup(const TaskRecord& seatTask) {
    // The ids 60 and 61 are what the Mine tests below put in a task's group and seat. Changing
    // them here would break the match that gives the back link its title and seat label.
    auto g = group(60, MinePhase::mining);
    g.title = "Login rework";
    MineSeat seat;
    seat.id = id(61);
    seat.role = MineRole::miner;
    seat.number = 2;
    seat.task = seatTask.id;
    g.seats.push_back(seat);
    return g;
}

// Reach is written as content height, viewport height, offset. Following is written as still
// following, shrink carried to the next call, and whether to scroll to the end now.
TEST(TaskDetailFollowing, GeometryTable) {
    struct Step {
        const char* what;
        Reach before, after;
        bool following;
        double shrink;
        Following expected;
    };
    // Exactly at the end: 600 scrolled plus 400 visible equals 1000 of content, so the distance
    // left is 0.
    const Reach end{1000, 400, 600};
    // A viewport shrink of 40 is remembered because the scroll view may lower its offset in reply.
    // A drop of 39 is then taken as that reply and following survives, while a drop of 45, or of
    // 39 with no shrink remembered, counts as the reader scrolling back. Being near the end turns
    // following on again: at offset 572 there are 1000 - 400 - 572 = 28 points left, which is
    // enough, and at 571 there are 29, which is not.
    const Step steps[] = {
        {"nothing changed", end, end, true, 5, {true, 5, false}},
        {"an item arrives while following", end, {1100, 400, 600}, true, 0, {true, 0, true}},
        {"an item arrives after scrolling back", end, {1100, 400, 600}, false, 0, {false, 0, false}},
        {"a line shorter than the reach arrives while following",
         end,
         {1020, 400, 600},
         true,
         0,
         {true, 0, true}},
        {"it arrives after scrolling back", end, {1020, 400, 600}, false, 0, {false, 0, false}},
        {"the viewport grows", end, {1000, 450, 600}, true, 12, {true, 0, false}},
        {"the viewport shrinks by 40", end, {1000, 360, 600}, true, 0, {true, 40, true}},
        {"then the offset drops by 39", {1000, 360, 600}, {1000, 360, 561}, true, 40, {true, 0, true}},
        {"or by 45", {1000, 360, 600}, {1000, 360, 555}, true, 40, {false, 0, false}},
        {"a drop matching no shrink", {1000, 360, 600}, {1000, 360, 561}, true, 0, {false, 0, false}},
        {"a shrink while not following scrolls nothing",
         {1000, 360, 600},
         {1000, 360, 561},
         false,
         40,
         {false, 0, false}},
        {"1 point towards the start", {1000, 400, 500}, {1000, 400, 499}, true, 7, {true, 7, false}},
        {"more than 1 point towards the start",
         {1000, 400, 500},
         {1000, 400, 498.5},
         true,
         7,
         {false, 0, false}},
        {"towards the end, short of reach", {1000, 400, 400}, {1000, 400, 450}, false, 0, {false, 0, false}},
        {"back within 28 points", {1000, 400, 400}, {1000, 400, 572}, false, 0, {true, 0, false}},
        {"29 points short", {1000, 400, 400}, {1000, 400, 571}, false, 0, {false, 0, false}},
    };
    for (const auto& s : steps)
        EXPECT_EQ(follow(s.before, s.after, s.following, s.shrink), s.expected) << s.what;
}

TEST(TaskDetailFollowing, ScrollBarGeometry) {
    // A scroll bar reports its range without the visible page, so the content height is 600 + 400
    // = 1000.
    EXPECT_EQ(reachOf(600, 400, 250), (Reach{1000, 400, 250}));
}

TEST(TaskDetailFollowing, ViewportShrinkThenScrollViewsAnswerKeepsFollowing) {
    // The composer grows by 40 points; the scroll view answers by lowering its offset 39 points.
    TaskDetailState state;
    auto a = follow({1000, 400, 600}, {1000, 360, 600}, state.following, state.shrink);
    EXPECT_TRUE(a.scrollToEnd);
    // The shrink of 40 from the first step has to be passed on. With 0 in its place the same
    // 39-point drop would end following, as the table above shows.
    auto b = follow({1000, 360, 600}, {1000, 360, 561}, a.following, a.shrink);
    EXPECT_TRUE(b.following);
    EXPECT_TRUE(b.scrollToEnd);
    EXPECT_EQ(b.shrink, 0);
}

TEST(TaskDetailSections, ByStateKindAndMembership) {
    ScreenHarness h;
    TaskDetailState state;
    struct Case {
        TaskState state;
        bool now;
    };
    // The now section shows while the agent or the app is busy with the task. Waiting for approval
    // does not count, although the task has not ended.
    const Case cases[] = {
        {TaskState::queued, false},          {TaskState::starting, true},  {TaskState::running, true},
        {TaskState::waitingApproval, false}, {TaskState::stopping, true},  {TaskState::stopped, false},
        {TaskState::finalizing, true},       {TaskState::verifying, true}, {TaskState::reviewReady, false},
        {TaskState::accepted, false},        {TaskState::failed, false},   {TaskState::cancelled, false},
        {TaskState::attention, false},
    };
    for (const auto& c : cases) {
        auto t = task(1, c.state);
        auto view = taskDetail(h.model, t, state, h.localizer);
        EXPECT_EQ(view.now, c.now) << rawValue(c.state);
        EXPECT_TRUE(view.composer) << rawValue(c.state);
        EXPECT_FALSE(view.back);
        // Only the kind changes between the two views, so the missing composer is down to
        // integration tasks having none, whatever their state.
        t.kind = TaskKind::integration;
        EXPECT_FALSE(taskDetail(h.model, t, state, h.localizer).composer)
            << "integration " << rawValue(c.state);
    }
}

TEST(TaskDetailSections, MineSeatShowsBackLinkAndNoComposer) {
    ScreenHarness h;
    auto t = task(1, TaskState::running);
    t.group = id(60);
    t.seat = id(61);
    h.put(std::vector{detailGroup(t)});
    h.put(std::vector{t});
    auto view = taskDetail(h.model, t, {}, h.localizer);
    ASSERT_TRUE(view.back);
    EXPECT_EQ(view.back->title, "Login rework");
    EXPECT_EQ(view.back->seat, "\u00B7 Miner 2");
    EXPECT_EQ(view.back->tooltip, "Back to the Mine group");
    EXPECT_FALSE(view.composer);

    // A seat whose group the mirror lacks has no link, and still no composer.
    h.put(std::vector<MineGroup>{});
    view = taskDetail(h.model, t, {}, h.localizer);
    EXPECT_FALSE(view.back);
    EXPECT_FALSE(view.composer);
}

TEST(TaskDetailSections, BackLinkClearsTheTaskBeforeSelectingTheGroup) {
    ScreenHarness h;
    auto t = task(1, TaskState::running);
    t.group = id(60);
    t.seat = id(61);
    h.put(std::vector{detailGroup(t)});
    h.put(std::vector{t});
    h.model.select(t.id);
    // Selecting a seat's task also selects the group it belongs to, which is why the group
    // selection has to be cleared before the back link is tried.
    ASSERT_EQ(h.model.groupSelection(), id(60));
    std::vector<std::string> order;
    // The subscription has to stay in a variable, because observing ends as soon as it is
    // destroyed.
    auto watching = h.model.observe([&](int property) {
        if (property == AppModel::pSelection) order.push_back("task");
        if (property == AppModel::pGroupSelection) order.push_back("group");
    });
    // Starting from no group makes the later group step a real change. Clearing order afterwards
    // drops what the set-up itself reported, leaving the two entries made by backToGroup.
    h.model.selectGroup(std::nullopt);
    order.clear();
    backToGroup(h.model, id(60));
    EXPECT_EQ(h.model.selection(), std::nullopt);
    EXPECT_EQ(h.model.groupSelection(), id(60));
    EXPECT_EQ(order, (std::vector<std::string>{"task", "group"}));
}

TEST(TaskDetailSections, FilterBarOnlyInExpertAndTheChosenChipComesBack) {
    ScreenHarness h;
    TaskDetailState state;
    // The chosen filter stays in the state throughout. Simple and Pro report all in the view
    // without overwriting the choice, so switching to Expert finds edits again.
    state.filter = TimelineFilter::edits;
    auto t = task(1, TaskState::running);
    for (auto mode : {ViewMode::simple, ViewMode::pro}) {
        h.model.setMode(mode);
        auto view = taskDetail(h.model, t, state, h.localizer);
        EXPECT_FALSE(view.filterBar);
        EXPECT_EQ(view.filter, TimelineFilter::all);
    }
    h.model.setMode(ViewMode::expert);
    auto view = taskDetail(h.model, t, state, h.localizer);
    EXPECT_TRUE(view.filterBar);
    EXPECT_EQ(view.filter, TimelineFilter::edits);
}

// The block may take the available height less 110 for the timeline: 600 - 110 = 490. A natural
// height of 490 fits, and 491 is cut to 490 and scrolls. With 80 available the room would be -30,
// so it is held at 0.
TEST(TaskDetailSections, TopBlockFitsOrScrollsAndTheTimelineKeeps110) {
    EXPECT_EQ(topBlock(300, 600), (TopBlock{300, false}));
    EXPECT_EQ(topBlock(490, 600), (TopBlock{490, false}));
    EXPECT_EQ(topBlock(491, 600), (TopBlock{490, true}));
    EXPECT_EQ(topBlock(300, 80), (TopBlock{0, true}));
}

// The third argument is the least height to keep for the buttons. The limit is the larger of
// available - 110 and that least height, then no more than the available height and no less than
// 0. For 180 available and 120 least, 180 - 110 = 70 is too little, so the limit is 120: a block
// of 300 scrolls within it, and one of 100 shows whole.
TEST(TaskDetailSections, TheTopBlockKeepsACardsButtonsWhereTheTimelineThenGetsLessThan110) {
    struct Case {
        double natural, available, least;
        TopBlock fit;
    };
    for (const auto& c : {
             Case{300, 600, 120, {300, false}}, // room enough: the timeline keeps 110 and more
             Case{491, 600, 120, {490, true}},  // the buttons fit within the room above 110
             Case{300, 180, 120, {120, true}},  // the timeline gives up what the buttons need
             Case{100, 180, 120, {100, false}}, // a block lower than the buttons' height shows whole
             Case{300, 80, 120, {80, true}},    // never more than the column has
             Case{300, -20, 120, {0, true}},
         })
        EXPECT_EQ(topBlock(c.natural, c.available, c.least), c.fit)
            << c.natural << " in " << c.available << " keeping " << c.least;
}

TEST(TaskDetailComposer, PlaceholderAndFieldByState) {
    struct Case {
        TaskState state;
        bool worktree;
        std::string placeholder;
        bool enabled;
    };
    const std::string queue = "Queue a follow-up for when this turn ends\u2026";
    const std::string ask = "Ask for a change or a next step\u2026";
    // Stopped and failed tasks need a worktree before the field can be used, while review-ready
    // and attention tasks take text without one. The placeholder does not depend on the worktree,
    // so a disabled field can still show the request for a next step.
    const Case cases[] = {
        {TaskState::queued, false, queue, true},         {TaskState::running, true, queue, true},
        {TaskState::waitingApproval, true, queue, true}, {TaskState::finalizing, true, queue, true},
        {TaskState::verifying, true, queue, true},       {TaskState::stopping, true, "Stopping\u2026", false},
        {TaskState::stopped, false, ask, false},         {TaskState::stopped, true, ask, true},
        {TaskState::failed, false, ask, false},          {TaskState::failed, true, ask, true},
        {TaskState::accepted, false, ask, false},        {TaskState::cancelled, false, ask, false},
        {TaskState::reviewReady, false, ask, true},      {TaskState::attention, false, ask, true},
    };
    ScreenHarness h;
    for (const auto& c : cases) {
        auto t = task(1, c.state);
        if (c.worktree) t.worktree = "/w/t1";
        auto view = taskComposer(h.model, t, {}, h.localizer);
        EXPECT_EQ(view.placeholder, c.placeholder) << rawValue(c.state);
        EXPECT_EQ(view.fieldEnabled, c.enabled) << rawValue(c.state) << " worktree " << c.worktree;
    }
}

TEST(TaskDetailComposer, SendTrimsClearsAndFollows) {
    ScreenHarness h;
    auto t = task(1, TaskState::running);
    h.put(std::vector{t});
    TaskDetailState state;
    // Following starts off so that the successful send below can be seen turning it on, and the
    // refused one leaving it alone.
    state.following = false;

    // Besides ASCII blanks the draft holds U+3000, the ideographic space, which trimming must also
    // count as blank or this draft would be sent.
    state.draft = " \n\t\u3000\n";
    EXPECT_FALSE(taskComposer(h.model, t, state, h.localizer).canSend);
    EXPECT_FALSE(send(state, h.model, t));
    EXPECT_EQ(state.draft, " \n\t\u3000\n") << "a blank draft stays";
    EXPECT_EQ(state.sent, 0);
    EXPECT_FALSE(state.following);

    // Trimming works on the ends alone: the line break between "test" and "for" has to reach the
    // command unchanged.
    state.draft = "\n\n  Add a test\nfor the login.  \n\n";
    // The send button follows the draft, not the field: a stopping task's draft can still be sent.
    t.state = TaskState::stopping;
    EXPECT_TRUE(taskComposer(h.model, t, state, h.localizer).canSend);
    EXPECT_TRUE(send(state, h.model, t));
    EXPECT_EQ(state.draft, "");
    EXPECT_EQ(state.sent, 1);
    EXPECT_TRUE(state.following);
    EXPECT_EQ(h.sent(), (std::vector{CommandOp{CommandOp::sendMessage{t.id, "Add a test\nfor the login."}}}));
}

TEST(TaskDetailNowBox, RunningTask) {
    ScreenHarness h;
    auto t = task(1, TaskState::running);
    auto box = nowBox(h.model, t, h.localizer);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->label, "Now");
    EXPECT_EQ(box->what, "Running") << "an empty activity shows the state";
    EXPECT_FALSE(box->queued);
    EXPECT_TRUE(box->pulse);

    t.activity = "Running the tests";
    // The box shows how many messages wait, not their text, so three entries become "3 queued". An
    // empty queue gives no value at all rather than a zero.
    t.queued = {"a", "b", "c"};
    box = nowBox(h.model, t, h.localizer);
    EXPECT_EQ(box->what, "Running the tests");
    EXPECT_EQ(box->queued, "3 queued");

    t.state = TaskState::finalizing;
    // With no activity text the box falls back to the state's own wording, which for finalizing is
    // "Wrapping up".
    t.activity.clear();
    EXPECT_EQ(nowBox(h.model, t, h.localizer)->what, "Wrapping up");
}

TEST(TaskDetailNowBox, OutputOutsideSimpleOnlyAndNoBoxWhenNotLive) {
    ScreenHarness h;
    auto t = task(1, TaskState::running);
    // The second string is the command output, held back until the mode leaves Simple. Setting
    // only the first one later shows that live text alone does not bring up an output block.
    h.model.live.set(LiveState{"", "line 1\nline 2"});
    EXPECT_FALSE(nowBox(h.model, t, h.localizer)->output);
    h.model.setMode(ViewMode::pro);
    EXPECT_EQ(nowBox(h.model, t, h.localizer)->output, "line 1\nline 2");
    h.model.live.set(LiveState{"typing", ""});
    EXPECT_FALSE(nowBox(h.model, t, h.localizer)->output) << "an empty output shows no block";
    for (auto state :
         {TaskState::queued, TaskState::waitingApproval, TaskState::reviewReady, TaskState::failed})
        EXPECT_FALSE(nowBox(h.model, task(1, state), h.localizer)) << rawValue(state);
}

TEST(TaskDetailNowBox, Japanese) {
    ScreenHarness h;
    h.localizer.setLanguage(AppLanguage::japanese);
    auto t = task(1, TaskState::running);
    t.queued = {"a", "b"};
    auto box = nowBox(h.model, t, h.localizer);
    // Comparing against the English words proves that a translation was used without pinning its
    // wording. The count must still appear as the ASCII digit 2.
    EXPECT_NE(box->label, "Now");
    EXPECT_NE(box->what, "Running");
    EXPECT_NE(box->queued->find('2'), std::string::npos);
}

} // namespace
} // namespace fb::testing_app
