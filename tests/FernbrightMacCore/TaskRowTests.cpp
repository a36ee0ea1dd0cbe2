/*
 * Checks what one row of the task list shows: status with its colour and weight, the origin and
 * detail lines of each view mode, the run facts, the clock and the spoken label. taskRow turns a
 * record and the model into a plain value whose parts are compared one by one, while runFacts and
 * rowClock are tried on their own with tables of edge values. The clock is built from the task
 * first and asked for its text at a given time afterwards, so the tests need no real time. One
 * test changes the thread's locale and has to put it back before it ends.
 */
#include "ViewModelFixture.hpp"

#include "FernbrightMac/Core/Format.hpp"
#include "FernbrightMac/Core/TaskRow.hpp"

#include <clocale>
#include <cstdio>
#include <locale.h>

namespace fb::testing_app {
namespace {

// A fixed present moment. The clock cases count their offsets from it, so their results do not
// depend on when the tests run.
const Date rowStart = Date::fromUnixSeconds(1'800'000'000);

TEST(TaskRow, ContentByState) {
    struct Case {
        TaskState state;
        std::string status;
        Ink ink;
        bool bold;
    };
    // The bold rows are those waiting for the user, and they share the warning ink. A failed task
    // has the bad ink but stays at normal weight.
    const Case cases[] = {
        {TaskState::queued, "Queued", Ink::secondary, false},
        {TaskState::running, "Running", Ink::secondary, false},
        {TaskState::waitingApproval, "Needs approval", Ink::warn, true},
        {TaskState::stopping, "Stopping", Ink::secondary, false},
        {TaskState::stopped, "Stopped", Ink::secondary, false},
        {TaskState::finalizing, "Wrapping up", Ink::secondary, false},
        {TaskState::reviewReady, "Review · unverified", Ink::warn, true},
        {TaskState::accepted, "Accepted", Ink::secondary, false},
        {TaskState::failed, "Failed", Ink::bad, false},
        {TaskState::cancelled, "Cancelled", Ink::secondary, false},
        {TaskState::attention, "Needs attention", Ink::warn, true},
    };
    ScreenHarness h;
    for (const auto& c : cases) {
        auto t = task(1, c.state);
        if (c.state == TaskState::reviewReady) t.result = ResultInfo{"a", "b", 1, 3, 0};
        auto row = taskRow(h.model, t);
        EXPECT_EQ(row.status, ViewText::engine(c.status)) << rawValue(c.state);
        EXPECT_EQ(row.statusInk, c.ink) << rawValue(c.state);
        EXPECT_EQ(row.bold, c.bold) << rawValue(c.state);
        // Unread makes the row bold in any state, on top of the states that are bold by
        // themselves.
        t.unread = true;
        EXPECT_TRUE(taskRow(h.model, t).bold) << "unread " << rawValue(c.state);
    }
}

TEST(TaskRow, LinesByModeProjectAgentAndChanges) {
    ScreenHarness h;
    h.model.projects.set({project(200, "web")});
    auto t = task(1, TaskState::accepted);
    t.agent = AgentKind::claude;
    t.branch = "fern/login";
    t.attempt = 2;
    t.turns = 7;
    t.usage = Usage{};
    t.usage->totalTokens = 12345;
    // The first two values are the base and head commits, and the last two the added and removed
    // lines. With "a" and "b" differing, a change of zero lines still counts as a result and shows
    // as 0 and 0.
    t.result = ResultInfo{"a", "b", 1, 0, 0};

    EXPECT_FALSE(taskRow(h.model, t).origin);
    EXPECT_FALSE(taskRow(h.model, t).details);
    h.model.setMode(ViewMode::pro);
    auto pro = taskRow(h.model, t);
    ASSERT_TRUE(pro.origin);
    EXPECT_EQ(pro.origin->project, "web");
    EXPECT_EQ(pro.origin->agent, ViewText::plain("Claude Code"));
    EXPECT_EQ(pro.origin->changes, (std::pair<std::int64_t, std::int64_t>{0, 0})) << "a new head shows +0 −0";
    // One uncounted change is enough to hide both numbers, since a total that leaves something out
    // would mislead.
    t.result->uncounted = 1;
    EXPECT_EQ(taskRow(h.model, t).origin->changes, std::nullopt) << "lines git could not count show as none";
    t.result->uncounted = 0;
    EXPECT_FALSE(pro.details);

    h.model.setMode(ViewMode::expert);
    auto expert = taskRow(h.model, t);
    ASSERT_TRUE(expert.details);
    EXPECT_EQ(expert.details->branch, ViewText::plain("fern/login"));
    EXPECT_EQ(expert.details->facts, "a2 · t7 · 12.3k tok");

    t.kind = TaskKind::integration;
    t.projectID = id(99);
    // The head now equals the base, so there is nothing to compare and the changes are left out,
    // unlike the 0 and 0 above.
    t.result->head = "a";
    t.branch.clear();
    auto orphan = taskRow(h.model, t);
    // The row leaves a missing project empty, where the header's summary writes "Unknown project".
    EXPECT_EQ(orphan.origin->project, std::nullopt);
    EXPECT_EQ(orphan.origin->agent, ViewText::app("integration"));
    EXPECT_EQ(orphan.origin->changes, std::nullopt);
    EXPECT_EQ(orphan.details->branch, ViewText::app("no branch yet"));
}

TEST(TaskRow, RunFacts) {
    struct Case {
        std::int64_t attempt, turns;
        std::optional<std::int64_t> tokens;
        std::string text;
    };
    // Below 1000 the tokens are written in full, and from 1000 on in thousands with one decimal:
    // 12345 / 1000 gives 12.3k. Usage of 0 is still written, because only missing usage drops the
    // part.
    const Case cases[] = {
        {1, 0, std::nullopt, "a1 · t0"},    {2, 7, 12345, "a2 · t7 · 12.3k tok"},
        {1, 1, 999, "a1 · t1 · 999 tok"},   {1, 1, 1000, "a1 · t1 · 1.0k tok"},
        {1, 1, 1500, "a1 · t1 · 1.5k tok"}, {3, 2, 0, "a3 · t2 · 0 tok"},
    };
    for (const auto& c : cases) {
        auto t = task(1, TaskState::running);
        t.attempt = c.attempt;
        t.turns = c.turns;
        if (c.tokens) {
            t.usage = Usage{};
            t.usage->totalTokens = *c.tokens;
        }
        EXPECT_EQ(runFacts(t), c.text);
    }
}

TEST(TaskRow, RowFactsKeepTheirPointUnderADecimalCommaLocale) {
    locale_t comma = newlocale(LC_NUMERIC_MASK, "de_DE.UTF-8", locale_t(0));
    ASSERT_NE(comma, locale_t(0)) << "the locale de_DE.UTF-8 is missing: scripts/deps.sh makes it";
    // uselocale changes this thread alone, and the old value is kept so that it can be put back at
    // the end.
    const locale_t previous = uselocale(comma);
    char probe[16];
    // The probe proves that the comma is in force. Without it the checks below could pass simply
    // because the locale never took effect.
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    EXPECT_STREQ(probe, "1,5") << "this thread now writes numbers with a decimal comma";

    ScreenHarness h;
    h.model.setMode(ViewMode::expert);
    auto t = task(1, TaskState::running);
    t.attempt = 2;
    t.turns = 7;
    t.usage = Usage{};
    t.usage->totalTokens = 12345;
    t.result = ResultInfo{"a", "b", 3, 1234, 5678};
    h.put({t});
    const auto row = taskRow(h.model, t);
    EXPECT_EQ(row.details->facts, "a2 · t7 · 12.3k tok");
    EXPECT_EQ(row.origin->changes, (std::pair<std::int64_t, std::int64_t>{1234, 5678}));
    EXPECT_EQ(Format::duration(1500, h.localizer), "1.5 s");
    // The half second is dropped, leaving 1000 s, which is 16 minutes (960 s) and 40 s. The case
    // below makes sure that 1234 days gain no thousands separator.
    EXPECT_EQ(Format::countdown(Date{1000.5}, Date{0}), "16:40");
    EXPECT_EQ(Format::span(86400 * 1234, h.localizer), "1234d");
    // The thread must leave the locale before it is freed, because freeing one that is still in
    // use is undefined.
    uselocale(previous);
    freelocale(comma);
}

TEST(TaskRow, ClockShowsRunTimeCountdownOrAge) {
    auto at = [](double offset) { return Date{rowStart.sinceReference + offset}; };
    // The record itself is dated 5000 s back. A running task counts from startedAt, but a stopped
    // one with no end time falls back to that date: 5000 / 3600 gives "1h", not the 100 s since
    // its start.
    auto started = [&](TaskState state, double ago) {
        auto t = task(1, state, rowStart.sinceReference - 5000);
        t.startedAt = at(-ago);
        return t;
    };
    // The record is dated 25 hours back, which would read "1d", so the shorter texts expected
    // below prove that endedAt is the time used.
    auto ended = [&](TaskState state, double ago) {
        auto t = task(1, state, rowStart.sinceReference - 90000);
        t.endedAt = at(-ago);
        return t;
    };
    // The 20 s age differs from the time left, so an answered approval can be seen going back to
    // the age while a pending one counts down.
    auto waiting = [&](double left, ApprovalState state) {
        auto t = task(1, TaskState::waitingApproval, rowStart.sinceReference - 20);
        t.approval = Approval{};
        t.approval->expiresAt = at(left);
        t.approval->state = state;
        return t;
    };
    struct Case {
        const char* name;
        TaskRecord task;
        std::string text;
    };
    // An age under 10 s reads "now", but a run time shows its seconds from the start. Run time and
    // countdown both stop at zero instead of going negative. The countdown's minutes do not roll
    // over into hours, so 7200 s reads "120:00", and 125 s reads "2:05".
    const Case cases[] = {
        {"run of 3 s has no now", started(TaskState::running, 3), "3s"},
        {"run of 9 s", started(TaskState::verifying, 9), "9s"},
        {"start in the future", started(TaskState::running, -30), "0s"},
        {"stopped started task shows age", started(TaskState::stopped, 100), "1h"},
        {"ended 9 s ago", ended(TaskState::stopped, 9), "now"},
        {"ended 10 s ago", ended(TaskState::stopped, 10), "10s"},
        {"59 minutes", ended(TaskState::failed, 59 * 60), "59m"},
        {"60 minutes", ended(TaskState::failed, 3600), "1h"},
        {"24 hours", ended(TaskState::accepted, 86400), "1d"},
        {"queued never started", task(1, TaskState::queued, rowStart.sinceReference - 125), "2m"},
        {"approval in 125 s", waiting(125, ApprovalState::pending), "2:05"},
        {"two hours left", waiting(7200, ApprovalState::pending), "120:00"},
        {"approval past due", waiting(-4, ApprovalState::pending), "0:00"},
        {"approval answered", waiting(125, ApprovalState::approved), "20s"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rowClock(c.task).text(rowStart), c.text) << c.name;
}

TEST(TaskRow, SelectionAndAccessibility) {
    ScreenHarness h;
    auto t = task(1, TaskState::running);
    t.title = "Fix the login form";
    h.put({t, task(2, TaskState::running)});
    h.model.select(t.id);
    // The record is passed in separately from the stored one, and the row counts as selected when
    // it is the task the model has selected. The second task is in the list too but stays
    // unselected.
    EXPECT_TRUE(taskRow(h.model, t).selected);
    EXPECT_FALSE(taskRow(h.model, task(2, TaskState::running)).selected);
    EXPECT_EQ(accessibilityLabel(taskRow(h.model, t)), "Fix the login form, Running");
}

} // namespace
} // namespace fb::testing_app
