/*
 * Checks the footer and the queue bar, two views computed from the model's link, settings, mode
 * and tasks. Each case fills a fresh harness, asks for the view and compares its texts and flags.
 * The harness also records the commands the model sends, which shows what the pause button leads
 * to. Changing the limit is checked without a harness, since setLimit turns a settings record and
 * a number straight into a command.
 */
#include "ViewModelFixture.hpp"

#include "FernbrightMac/Core/FooterView.hpp"
#include "FernbrightMac/Core/QueueBarView.hpp"

namespace fb::testing_app {
namespace {

HostSettings limited(std::int64_t limit, bool paused) {
    HostSettings settings;
    settings.maxActive = limit;
    settings.queuePaused = paused;
    return settings;
}

TEST(Footer, StatusLineDotAndPauseButton) {
    // A group member and an archived task are still running tasks here; the two flags exist to
    // show how each affects the count in the status line.
    auto working = [](int n, bool inGroup = false, bool archived = false) {
        auto t = task(n, TaskState::running);
        if (inGroup) t.group = id(90);
        t.archived = archived;
        return t;
    };
    struct Case {
        const char* name;
        Link link;
        bool paused;
        std::int64_t limit;
        std::vector<TaskRecord> tasks;
        Loc line;
        Ink dot;
    };
    const Link ready{Link::ready{}};
    // The order of precedence shows in the rows: a missing service hides a paused queue, and a
    // paused queue hides three working agents. The limit is named while the working tasks stand
    // alone; one group member among them drops it, so two standalone tasks and one member read as
    // "3 agents working". The count is not cut to the limit, hence "3 of 1".
    const Case cases[] = {
        {"needs service",
         Link{Link::needsService{true}},
         true,
         2,
         {working(1)},
         "Background service off",
         Ink::rest},
        {"failed", Link{Link::failed{"boom"}}, false, 2, {}, "Host unreachable", Ink::rest},
        {"connecting", Link{Link::connecting{}}, false, 2, {}, "Connecting…", Ink::rest},
        {"paused", ready, true, 2, {working(1), working(2), working(3)}, "Queue paused", Ink::warn},
        {"idle service", ready, false, 2, {task(1, TaskState::queued)}, "Background service on", Ink::accent},
        {"one standalone", ready, false, 2, {working(1)}, Loc("%@ of %@ agents working", 1, 2), Ink::accent},
        {"two and a group member",
         ready,
         false,
         2,
         {working(1), working(2), working(3, true)},
         Loc("%@ agents working", 3),
         Ink::accent},
        {"one group member", ready, false, 2, {working(1, true)}, "1 agent working", Ink::accent},
        {"over a lowered limit",
         ready,
         false,
         1,
         {working(1), working(2), working(3)},
         Loc("%@ of %@ agents working", 3, 1),
         Ink::accent},
        {"archived still counts",
         ready,
         false,
         2,
         {working(1, false, true)},
         Loc("%@ of %@ agents working", 1, 2),
         Ink::accent},
    };
    for (const auto& c : cases) {
        ScreenHarness h;
        h.model.setMode(ViewMode::pro);
        h.model.link.set(c.link);
        h.model.settings.set(limited(c.limit, c.paused));
        h.put(c.tasks);
        auto view = footer(h.model);
        EXPECT_EQ(view.line, c.line) << c.name;
        EXPECT_EQ(view.dot, c.dot) << c.name;
        // An assertion that ends the test, because the next line reads through the optional.
        ASSERT_TRUE(view.pause) << c.name;
        EXPECT_EQ(view.pause->symbol, c.paused ? "play.fill" : "pause.fill") << c.name;
        // The button toggles the queue through the model.
        h.model.toggleQueue();
        // The whole list is compared, so exactly one command may have gone out, carrying the
        // opposite of the current setting; filling the model beforehand must send nothing.
        EXPECT_EQ(h.sent(), std::vector<CommandOp>{CommandOp{CommandOp::setQueuePaused{!c.paused}}})
            << c.name;
    }
}

TEST(Footer, RunningInTheAppAndSimpleModeHasNoPauseButton) {
    ScreenHarness h(AppHarness::embedded());
    h.model.link.set(Link{Link::ready{}});
    auto view = footer(h.model);
    EXPECT_EQ(view.line, Loc("Running in this app"));
    EXPECT_FALSE(view.pause);
    h.model.settings.set(limited(2, true));
    h.model.setMode(ViewMode::expert);
    // The view is computed anew on each call, so the changed settings and mode show up without any
    // refresh.
    EXPECT_EQ(footer(h.model).pause->help, Loc("Resume starting queued tasks"));
}

TEST(QueueBar, ChipsAndStepperFollowTheMirror) {
    struct Case {
        const char* name;
        std::int64_t limit;
        bool paused;
        std::vector<TaskRecord> tasks;
        bool withProject;
        bool canStopAll, canLower, canRaise, canCombine;
    };
    // The stepper works between 1 and 3: at 1 it can only raise, at 3 only lower. A stored limit
    // of 5 can still be lowered but not raised. A queued task alone gives Stop All nothing to
    // stop, while one waiting for approval does.
    const Case cases[] = {
        {"limit 1, only queued", 1, false, {task(1, TaskState::queued)}, false, false, false, true, false},
        {"limit 3, paused with work",
         3,
         true,
         {task(1, TaskState::waitingApproval)},
         true,
         true,
         true,
         false,
         true},
        {"stale limit 5", 5, false, {}, true, false, true, false, true},
    };
    for (const auto& c : cases) {
        ScreenHarness h;
        h.model.settings.set(limited(c.limit, c.paused));
        h.put(c.tasks);
        if (c.withProject) h.model.projects.set({project(200, "web")});
        auto bar = queueBar(h.model);
        EXPECT_EQ(bar.pauseTitle, c.paused ? Loc("Resume Queue") : Loc("Pause Queue")) << c.name;
        EXPECT_EQ(bar.canStopAll, c.canStopAll) << c.name;
        EXPECT_EQ(bar.canLower, c.canLower) << c.name;
        EXPECT_EQ(bar.canRaise, c.canRaise) << c.name;
        EXPECT_EQ(bar.canCombine, c.canCombine) << c.name;
    }
}

TEST(QueueBar, SetLimitSendsTheWholeRecordClamped) {
    auto settings = limited(5, true);
    settings.branchPrefix = "mine/";
    // Values are clamped to 1 through 3, so 4 becomes 3 and 0 becomes 1. The command carries the
    // full settings record, so the pause flag and branch prefix must come through unchanged.
    for (auto [value, sent] : std::vector<std::pair<std::int64_t, std::int64_t>>{{4, 3}, {0, 1}, {2, 2}}) {
        auto expected = settings;
        expected.maxActive = sent;
        EXPECT_EQ(setLimit(settings, value), CommandOp{CommandOp::updateSettings{expected}}) << value;
    }
}

} // namespace
} // namespace fb::testing_app
