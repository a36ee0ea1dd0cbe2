// Usage metering on the engine: token, allowance, spending and output reports of a live session.

#include "BudgetFixture.hpp"

#include <vector>

namespace fb::test {
namespace {

using BudgetTests = BudgetFixture;

// A report gives a running count, not an increase, so the engine has to work out what is new. 5000
// then 5200 adds 200; 5000 then 300 means that the count began again, and the 300 is added whole.
TEST_F(BudgetTests, TokenReportsAdvanceTheTaskConsumption) {
    struct Case {
        std::vector<std::int64_t> reports;
        double total;
    };
    std::vector<Case> cases = {
        {{5000, 300}, 5300},  // a smaller figure is a new count
        {{5000, 5200}, 5200}, // a larger one adds its rise
        {{1000, 1000}, 1000},
    };
    for (const Case& test : cases) {
        UUID id = put(makeTask(AgentKind::codex, "gpt-5"));
        goLive(id, AgentKind::codex);
        for (std::int64_t tokens : test.reports)
            report(id, AgentEvent{AgentEvent::usage{Usage{tokens, 0, 0, tokens, std::nullopt}}});
        // Takes a copy of the session entry, so both figures below come from the same moment.
        auto entry = on([&] { return *inside().run(id)->session; });
        EXPECT_DOUBLE_EQ(entry.consumed, test.total);
        EXPECT_DOUBLE_EQ(entry.lastReport, static_cast<double>(test.reports.back()));
        // The task's own usage shows the latest report as it came, while the session's consumption
        // is the sum built from them.
        EXPECT_EQ(taskOf(id).usage->inputTokens, test.reports.back());
    }
}

TEST_F(BudgetTests, UnchangedTokenReportSavesNothing) {
    UUID id = put(makeTask(AgentKind::codex, "gpt-5"));
    goLive(id, AgentKind::codex);
    Usage usage{1000, 400, 100, 1100, 200000};
    report(id, AgentEvent{AgentEvent::usage{usage}});
    // Consumption is not the plain sum of the 1,000 and 100 tokens reported: the kinds of tokens
    // are weighted. In the test above, input tokens alone counted one to one.
    EXPECT_DOUBLE_EQ(on([&] { return inside().run(id)->session->consumed; }), 1140);
    std::int64_t version = taskOf(id).version;
    report(id, AgentEvent{AgentEvent::usage{usage}});
    // The same version means that the record was not saved again for a report without news.
    EXPECT_EQ(taskOf(id).version, version);
    EXPECT_DOUBLE_EQ(on([&] { return inside().run(id)->session->consumed; }), 1140);
}

TEST_F(BudgetTests, AllowanceReportsAreMergedAndStoredOnlyWhenChanged) {
    UUID id = put(makeTask(AgentKind::codex, "gpt-5"));
    goLive(id, AgentKind::codex);

    // A full report, with percentage, reset time and window, which the poorer reports below must
    // not wipe out.
    UsageLimit out;
    out.reached = true;
    out.usedPercent = 100;
    out.resetsAt = clock.adding(7200);
    out.window = "5-hour";
    out.observedAt = clock;
    std::int64_t before = storeVersion();
    report(id, AgentEvent{AgentEvent::limit{out}});
    // The session is marked too, apart from the limit that is kept for the agent as a whole.
    EXPECT_TRUE(on([&] { return inside().run(id)->session->limitReached; }));
    EXPECT_EQ(on([&] { return inside().limit(AgentKind::codex).value(); }), out);
    EXPECT_EQ(on([&] { return inside().stored().limits().at("codex"); }), out);
    EXPECT_GT(storeVersion(), before);

    // Seen again later, or told again without its details: nothing new to store.
    UsageLimit later = out;
    // Only the time of observation differs. That alone is no reason to write, so the kept limit
    // even retains its first observation time.
    later.observedAt = clock.adding(60);
    // Says no more than that the limit is reached. The missing details are filled from the kept
    // report, after which nothing has changed.
    UsageLimit bare;
    bare.reached = true;
    bare.observedAt = clock.adding(120);
    for (const UsageLimit& again : {later, bare}) {
        before = storeVersion();
        report(id, AgentEvent{AgentEvent::limit{again}});
        EXPECT_EQ(storeVersion(), before);
        EXPECT_EQ(on([&] { return inside().limit(AgentKind::codex).value(); }), out);
    }

    // The allowance came back: the report replaces the kept one whole.
    UsageLimit back = weeklyLimit(20, clock.adding(180));
    report(id, AgentEvent{AgentEvent::limit{back}});
    EXPECT_EQ(on([&] { return inside().limit(AgentKind::codex).value(); }), back);
    EXPECT_EQ(on([&] { return inside().stored().limits().at("codex"); }), back);
}

TEST_F(BudgetTests, ReachedReportWithoutResetTakesTheKeptFutureReset) {
    UUID id = put(makeTask(AgentKind::claude, "opus"));
    goLive(id, AgentKind::claude);
    UsageLimit first;
    first.reached = true;
    first.resetsAt = clock.adding(600);
    first.observedAt = clock;
    report(id, AgentEvent{AgentEvent::limit{first}});

    // Brings a percentage but no reset time. The kept reset is 600 seconds after the start and
    // this report comes at 10, so the reset still lies ahead and is taken over.
    UsageLimit second;
    second.reached = true;
    second.usedPercent = 100;
    second.observedAt = clock.adding(10);
    report(id, AgentEvent{AgentEvent::limit{second}});
    UsageLimit kept = on([&] { return inside().limit(AgentKind::claude).value(); });
    EXPECT_EQ(kept.resetsAt, first.resetsAt);
    EXPECT_EQ(kept.usedPercent, 100);

    // A kept reset time in the past is not carried over.
    clock = clock.adding(3600);
    UsageLimit third;
    third.reached = true;
    third.observedAt = clock;
    report(id, AgentEvent{AgentEvent::limit{third}});
    EXPECT_FALSE(on([&] { return inside().limit(AgentKind::claude)->resetsAt; }));
}

TEST_F(BudgetTests, SpendingReportsCreateAndAdvanceTheBudget) {
    UUID id = put(makeTask(AgentKind::mock, "anthropic:claude-sonnet-4"));
    goLive(id, AgentKind::mock);
    // The task has no spending budget yet, so this first report creates one from the limit it
    // names. Its summary must not reach the timeline; the single item counted at the end depends
    // on that.
    report(id, AgentEvent{AgentEvent::spend{2, 0.5, false, "ignored while not reached"}});
    SpendBudget budget = *taskOf(id).spend;
    EXPECT_DOUBLE_EQ(budget.limit, 2);
    EXPECT_DOUBLE_EQ(budget.step, 2);
    EXPECT_DOUBLE_EQ(budget.spent, 0.5);
    EXPECT_FALSE(budget.reachedAt);

    std::int64_t version = taskOf(id).version;
    // The amount rises by less than a millionth of a dollar, which is treated as no change. The
    // limit of 9 is passed over as well, because the task's own budget decides once it exists.
    report(id, AgentEvent{AgentEvent::spend{9, 0.5000004, false, ""}}); // a reported limit never changes it
    EXPECT_EQ(taskOf(id).version, version);
    EXPECT_DOUBLE_EQ(taskOf(id).spend->limit, 2);

    report(id, AgentEvent{AgentEvent::spend{2, 2, true, "Stopped at the spending limit."}});
    // Spending goes on a little after the limit, from 2 to 2.1. The amount is updated, but the
    // summary is not told a second time.
    report(id, AgentEvent{AgentEvent::spend{2, 2.1, true, "Stopped at the spending limit."}});
    budget = *taskOf(id).spend;
    EXPECT_EQ(budget.reachedAt, clock);
    EXPECT_DOUBLE_EQ(budget.spent, 2.1);
    auto items = itemsOf(id);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].kind, ItemKind::agent);
    EXPECT_EQ(items[0].status, ItemStatus::ok);
    EXPECT_EQ(items[0].text, "Stopped at the spending limit.");
}

TEST_F(BudgetTests, FirstSpendingReportAlreadyReachedCountsEarlierSessions) {
    TaskRecord task = makeTask(AgentKind::mock, "openai:gpt-5");
    task.spend = SpendBudget::make(3);
    // One dollar was spent in earlier sessions, so this one has 2 of the 3 left. Its reports start
    // from zero: 1 carried + 2 reported = 3, which reaches the task's limit.
    task.spend->carried = 1;
    UUID id = put(task);
    goLive(id, AgentKind::mock);
    report(id, AgentEvent{AgentEvent::spend{2, 2, true, ""}});
    SpendBudget budget = *taskOf(id).spend;
    EXPECT_DOUBLE_EQ(budget.spent, 3);
    EXPECT_DOUBLE_EQ(budget.limit, 3);
    EXPECT_EQ(budget.reachedAt, clock);
    EXPECT_TRUE(itemsOf(id).empty()); // no summary, no item
}

TEST_F(BudgetTests, OutputReportsAdvanceOnlyAnExistingBudget) {
    UUID without = put(makeTask(AgentKind::dsh, "deepseek/deepseek-chat"));
    goLive(without, AgentKind::dsh);
    std::int64_t version = taskOf(without).version;
    // Even a report that says the limit is reached must not create an output budget, unlike a
    // spending report.
    report(without, AgentEvent{AgentEvent::output{8000, 500, true}});
    EXPECT_EQ(taskOf(without).version, version);
    EXPECT_FALSE(taskOf(without).output);

    TaskRecord task = makeTask(AgentKind::dsh, "deepseek/deepseek-chat");
    task.output = OutputBudget::make(2);
    // Used in earlier sessions and added to what this one reports: 100 + 500 = 600.
    task.output->carried = 100;
    UUID id = put(task);
    goLive(id, AgentKind::dsh);
    report(id, AgentEvent{AgentEvent::output{8000, 500, false}});
    EXPECT_EQ(taskOf(id).output->used, 600);
    EXPECT_EQ(taskOf(id).output->answer, 8000);
    version = taskOf(id).version;
    // The answer size of zero carries no news and the count is the same, so nothing is saved and
    // the 8,000 stays.
    report(id, AgentEvent{AgentEvent::output{0, 500, false}});
    EXPECT_EQ(taskOf(id).version, version);

    report(id, AgentEvent{AgentEvent::output{9000, 16000, true}});
    OutputBudget budget = *taskOf(id).output;
    EXPECT_EQ(budget.used, 16100);
    EXPECT_EQ(budget.answer, 9000);
    EXPECT_EQ(budget.reachedAt, clock);
    // The clock moves, so a reached time that was set again by the next report would differ. The
    // used count still goes up, to 100 + 16,500.
    clock = clock.adding(5);
    report(id, AgentEvent{AgentEvent::output{0, 16500, true}});
    EXPECT_EQ(taskOf(id).output->reachedAt, budget.reachedAt);
    EXPECT_EQ(taskOf(id).output->used, 16600);
}

TEST_F(BudgetTests, WindowRiseIsChargedToTheUsageBudgetsOfItsTasks) {
    TaskRecord near = makeTask(AgentKind::codex, "gpt-5");
    // Only 0.2 points are left, so a small rise of the window is enough to pass the limit of 5.
    near.budget = UsageBudget{5, 4.8, std::nullopt};
    TaskRecord away =
        makeTask(AgentKind::codex, "gpt-5"); // handed off: its own agent's allowance is not spent
    away.budget = UsageBudget{5, 0, std::nullopt};
    away.handoff = Handoff{AgentKind::codex, "gpt-5", clock, Handoff::Reason::budget, std::nullopt};
    UUID a = put(near);
    UUID b = put(away);
    goLive(a, AgentKind::codex);
    goLive(b, AgentKind::codex);

    // A rise needs an earlier figure to be measured from, so this first report charges nothing.
    report(a, AgentEvent{AgentEvent::limit{weeklyLimit(10, clock)}}); // the baseline
    report(a, AgentEvent{AgentEvent::usage{Usage{300, 0, 0, 300, std::nullopt}}});
    report(b, AgentEvent{AgentEvent::usage{Usage{100, 0, 0, 100, std::nullopt}}});
    // The window rose by 0.4 points and is shared by the tokens used since the last report: 300 of
    // 400 belong to the first task, so it is charged 0.3 and goes from 4.8 to 5.1. The other
    // task's 0.1 is charged to nobody, as it has been handed off.
    report(a, AgentEvent{AgentEvent::limit{weeklyLimit(10.4, clock)}});
    TaskRecord charged = taskOf(a);
    EXPECT_NEAR(charged.budget->spent, 5.1, 1e-9);
    EXPECT_EQ(charged.budget->reachedAt, clock);
    EXPECT_EQ(on([&] { return inside().run(a)->session->overBudgetSince; }), clock);
    EXPECT_DOUBLE_EQ(taskOf(b).budget->spent, 0);
    EXPECT_FALSE(on([&] { return inside().run(b)->session->overBudgetSince; }));

    Date reached = clock;
    clock = clock.adding(30);
    // Only the first task used tokens since then, 100 more, so the next rise of 0.4 is charged to
    // it whole: 5.1 + 0.4 = 5.5.
    report(a, AgentEvent{AgentEvent::usage{Usage{400, 0, 0, 400, std::nullopt}}});
    report(a, AgentEvent{AgentEvent::limit{weeklyLimit(10.8, clock)}});
    charged = taskOf(a);
    EXPECT_NEAR(charged.budget->spent, 5.5, 1e-9);
    // The moment of reaching stays the first one, 30 seconds back, in the task's budget and in the
    // session.
    EXPECT_EQ(charged.budget->reachedAt, reached);
    EXPECT_EQ(on([&] { return inside().run(a)->session->overBudgetSince; }), reached);
}

} // namespace
} // namespace fb::test
