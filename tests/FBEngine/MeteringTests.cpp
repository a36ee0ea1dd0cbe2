// The metering part on a fake engine: what each kind of report counts, saves and stores.

#include "FBEngine/Metering.hpp"

#include "FBCore/HostError.hpp"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace fb::test {
namespace {

// Feeds Metering usage, limit, spending and output reports and checks what it counts, saves,
// stores and notes. Metering reads and writes through a fake host made of plain maps and counters,
// so the tests look for results in the host's fields. `live()` has to come first, because the
// `report` helper looks the task up before passing it on. Saves and notes add up over a test,
// which makes the order of its steps part of what is expected.
class FakeMetering : public MeteringHost {
public:
    Date now() const override { return clock; }
    const TaskRecord* taskRecord(const UUID& id) const override {
        auto found = tasks.find(id);
        // Points into the map: a later `saveTask` changes the record behind a pointer already
        // handed out. Null stands for a task that is gone.
        return found == tasks.end() ? nullptr : &found->second;
    }
    Run::Session* liveSession(const UUID& id) override {
        auto found = sessions.find(id);
        return found == sessions.end() ? nullptr : &found->second;
    }
    void saveTask(TaskRecord task) override {
        // Counts each call, even one that changes nothing, so needless saves show up.
        ++saves;
        tasks[task.id] = std::move(task);
    }
    void writeNote(const UUID& id, std::string text, ItemKind kind, ItemStatus) override {
        // A note of the wrong kind gets a prefix, so it fails the comparison of its text.
        notes.push_back({id, kind == ItemKind::agent ? text : "(not the agent's) " + text});
    }
    std::map<AgentKind, UsageLimit>& usageLimits() override { return limits; }
    void storeLimits(const std::map<std::string, UsageLimit>& limits) override {
        // Throws before the assignment, so `stored` keeps its old content while `limits`, a
        // separate map, keeps what Metering put there.
        if (storeFails) throw HostError("Database: disk I/O error");
        stored = limits;
    }
    UsageLedger& usageLedger() override { return ledger; }

    Date clock = Date::fromUnixSeconds(1'800'000'000);
    std::map<UUID, TaskRecord> tasks;
    std::map<UUID, Run::Session> sessions;
    std::map<AgentKind, UsageLimit> limits;
    std::map<std::string, UsageLimit> stored;
    UsageLedger ledger;
    bool storeFails = false;
    int saves = 0;
    std::vector<std::pair<UUID, std::string>> notes;
};

class MeteringTests : public ::testing::Test {
protected:
    /// A live task on Codex.
    UUID live() {
        auto task = TaskRecord::make(UUID::random(), UUID::random(), TaskKind::agent, "t", "p",
                                     AgentKind::codex, "gpt-5", AccessMode::supervised, view.clock);
        task.state = TaskState::running;
        // Record and session share one id, under which the host finds both.
        view.tasks[task.id] = task;
        Run::Session session;
        session.kind = AgentKind::codex;
        view.sessions[task.id] = session;
        return task.id;
    }
    template <class Report> void report(const UUID& id, const Report& report) {
        // A copy, because a reference into the map would change under Metering as soon as it saves
        // the task.
        const TaskRecord snapshot = view.tasks.at(id);
        metering.report(id, snapshot, report);
    }
    static Usage tokens(std::int64_t input) {
        Usage usage;
        usage.inputTokens = input;
        usage.totalTokens = input;
        return usage;
    }

    FakeMetering view;
    // Must stay below `view`: members are built in the order they are declared, and this one is
    // built from the host.
    Metering metering{view};
};

TEST_F(MeteringTests, TokenReportsCountWhatTheSessionConsumedAcrossARestartOfItsCounter) {
    UUID id = live();
    struct Step {
        std::int64_t reported;
        double consumed;
        int saves;
    };
    // Each figure is the session's running total; a smaller one means the agent counts from zero again.
    std::vector<Step> steps = {{100, 100, 1}, {250, 250, 2}, {250, 250, 2}, {40, 290, 3}, {90, 340, 4}};
    // 100 then 250 adds 150. The second 250 adds nothing and is not saved. 40 is below 250, so it
    // counts in full and gives 290; 90 then adds 50 for 340.
    for (const Step& step : steps) {
        SCOPED_TRACE(step.reported);
        report(id, AgentEvent::usage{tokens(step.reported)});
        EXPECT_DOUBLE_EQ(view.sessions.at(id).consumed, step.consumed);
        // The last report follows the raw figure even when it drops, as the next difference is
        // taken from it.
        EXPECT_DOUBLE_EQ(view.sessions.at(id).lastReport, static_cast<double>(step.reported));
        EXPECT_EQ(view.saves, step.saves) << "an unchanged figure is not saved again";
    }
    // The task keeps the last reported usage, 90, not the 340 the session has consumed.
    EXPECT_EQ(view.tasks.at(id).usage, tokens(90));
}

TEST_F(MeteringTests, ALaterReportOfTheSameExhaustionKeepsWhatTheEarlierOneSaid) {
    UUID id = live();
    UsageLimit first;
    first.reached = true;
    first.usedPercent = 100;
    first.resetsAt = view.clock.adding(3600);
    first.window = "5h";
    first.observedAt = view.clock;
    report(id, AgentEvent::limit{first});
    EXPECT_TRUE(view.sessions.at(id).limitReached);
    ASSERT_EQ(view.stored.count("codex"), 1u);

    UsageLimit bare;
    bare.reached = true;
    bare.observedAt = view.clock.adding(60);
    // Emptied so that anything found here later was stored by the second report.
    view.stored.clear();
    report(id, AgentEvent::limit{bare});
    EXPECT_EQ(view.limits.at(AgentKind::codex).resetsAt, first.resetsAt);
    EXPECT_EQ(view.limits.at(AgentKind::codex).usedPercent, 100);
    EXPECT_EQ(view.limits.at(AgentKind::codex).window, "5h");
    EXPECT_TRUE(view.stored.empty()) << "the same allowance seen again is not stored again";

    UsageLimit reset;
    reset.observedAt = view.clock.adding(7200);
    // The report has to swallow the store's error, as one that escaped would fail the test, and
    // still lift the limit in memory.
    view.storeFails = true;
    report(id, AgentEvent::limit{reset});
    EXPECT_FALSE(view.limits.at(AgentKind::codex).reached) << "kept in memory when the store fails";
}

TEST_F(MeteringTests, ASpendingReportSavesOnlyChangesAndSaysOnceThatTheBudgetIsReached) {
    UUID id = live();
    view.tasks.at(id).spend = SpendBudget::make(5);
    // Added to each figure reported, so 1.5 is kept as 2.5.
    view.tasks.at(id).spend->carried = 1;
    struct Step {
        AgentEvent::spend report;
        double spent;
        bool reached;
        int saves;
        std::size_t notes;
    };
    // The second report differs by a ten-millionth and is not saved. With 4 the total is 5: the
    // save and the note both happen. With 4.2 the total still moves to 5.2 and is saved, but no
    // second note is written.
    std::vector<Step> steps = {
        {{5, 1.5, false, ""}, 2.5, false, 1, 0},
        {{5, 1.5000001, false, ""}, 2.5, false, 1, 0},
        {{5, 4, true, "I stopped: the budget is spent."}, 5, true, 2, 1},
        {{5, 4.2, true, "I stopped: the budget is spent."}, 5.2, true, 3, 1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.report.spent);
        report(id, step.report);
        const SpendBudget& budget = *view.tasks.at(id).spend;
        EXPECT_NEAR(budget.spent, step.spent, 1e-9);
        EXPECT_EQ(budget.isReached(), step.reached);
        EXPECT_EQ(view.saves, step.saves);
        EXPECT_EQ(view.notes.size(), step.notes);
    }
    EXPECT_EQ(view.tasks.at(id).spend->reachedAt, view.clock);
    EXPECT_EQ(view.notes[0].second, "I stopped: the budget is spent.");
}

TEST_F(MeteringTests, ReportsOfATaskThatIsGoneChangeNothing) {
    UUID id = live();
    // Taken while the record still exists; the `report` helper could not fetch it after the clear,
    // so Metering is called directly.
    const TaskRecord snapshot = view.tasks.at(id);
    view.tasks.clear();
    metering.report(id, snapshot, AgentEvent::usage{tokens(100)});
    metering.report(id, snapshot, AgentEvent::spend{5, 6, true, "spent"});
    metering.report(id, snapshot, AgentEvent::output{1000, 5000, true});
    EXPECT_EQ(view.saves, 0);
    EXPECT_TRUE(view.notes.empty());
    // The session is still there, so a count of 0 shows that a session without its task record is
    // not metered.
    EXPECT_DOUBLE_EQ(view.sessions.at(id).consumed, 0);
}

} // namespace
} // namespace fb::test
