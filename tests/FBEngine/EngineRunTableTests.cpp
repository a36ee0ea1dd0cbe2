// Ending a run in every way the engine does leaves nothing of it behind: no session, live text, open item,
// approval token or request, or usage meter mark of the task.

#include "BudgetFixture.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace fb::test {
namespace {

using E = AgentEvent;

class RunTableTests : public BudgetFixture {
protected:
    /// A running task whose live session has made, through its agent's events, one of every piece of
    /// per-run state: a running command, live text, an approval card with its token and a request waiting
    /// behind it.
    UUID liveTask(std::optional<UsageBudget> budget = std::nullopt) {
        TaskRecord task = makeTask(AgentKind::codex, "gpt-5");
        task.turns = 1;
        task.worktree = root.path.string();
        task.budget = budget;
        UUID id = put(task);
        session = goLive(id, AgentKind::codex);
        deliver(id, E{E::commandStarted{"cmd", "ls", ""}});
        deliver(id, E{E::messageDelta{"msg", "half a sentence"}});
        deliver(id, E{E::commandOutput{"cmd", "output"}});
        deliver(id, E{E::approval{NativeApproval{"tok", ApprovalKind::command, "make", "", "", {}, ""}}});
        deliver(id, E{E::approval{NativeApproval{"later", ApprovalKind::command, "rm", "", "", {}, ""}}});

        std::optional<fb::Run> live = on([&] { return inside().run(id); });
        EXPECT_TRUE(live && live->session);
        EXPECT_TRUE(live && live->open.contains("cmd"));
        EXPECT_TRUE(live && live->token && live->token->token == "tok");
        EXPECT_EQ(live ? live->backlog.size() : 0u, 1u);
        EXPECT_EQ(live ? live->live.message + live->live.output : "", "half a sentenceoutput");
        EXPECT_EQ(taskOf(id).state, TaskState::waitingApproval);
        return id;
    }
    /// Hands the event to the task's current run as its session's pump does.
    void deliver(const UUID& id, AgentEvent event) {
        run(inside().deliver(id, generationOf(id), std::move(event)));
    }
    /// The agent reports its weekly window rising by 0.4 points while only this task's session used it; the
    /// periodic step then pauses the turn at once, as a card waits, and the agent refuses the interrupt.
    void runOutOfBudget(const UUID& id) {
        deliver(id, E{E::limit{weeklyLimit(weekUsed, clock)}});
        deliver(id, E{E::usage{Usage{300, 0, 0, 300, std::nullopt}}});
        weekUsed += 0.4;
        deliver(id, E{E::limit{weeklyLimit(weekUsed, clock)}});
        ASSERT_TRUE(taskOf(id).budget->isSpent());
        on([&] { session->refuses = true; });
        run(inside().tick(clock));
    }
    /// Whether a usage meter counts the task; only `kind`'s meter when one is given.
    bool metered(const UUID& id, std::optional<AgentKind> kind = std::nullopt) {
        return on([&] {
            for (const auto& [agent, meter] : inside().meters().meters)
                if ((!kind || agent == *kind) && meter.marks.contains(id)) return true;
            return false;
        });
    }
    bool hasRun(const UUID& id) {
        return on([&] { return inside().run(id).has_value(); });
    }

    std::shared_ptr<FakeSession> session;
    /// The 7-day window's figure, which each budget run out raises.
    double weekUsed = 10;
};

TEST_F(RunTableTests, EveryWayARunEndsLeavesNoPerTaskStateBehind) {
    struct Scenario {
        std::string name;
        std::function<void(const UUID&)> end;
        TaskState ends;
        /// Whether the engine shuts the session down; a process that exited needs none.
        bool shutsDown = true;
        /// The task's usage budget, for the ways its budget ends the run.
        std::optional<UsageBudget> budget = std::nullopt;
    };
    // Claude Code is the fallback agent once a scenario sets it, and its launch fails.
    launcher = [](AgentLaunch) -> asio::awaitable<std::shared_ptr<AgentSession>> {
        throw HostError("Claude Code could not start.");
        co_return nullptr;
    };
    open();
    changeSettings([](HostSettings& settings) { settings.fallback = false; });
    const std::optional<UsageBudget> nearlySpent = UsageBudget{5, 4.8, std::nullopt};
    const std::vector<Scenario> scenarios = {
        {"halted by its budget",
         [this](const UUID& id) {
             runOutOfBudget(id);
             waitFor(id, [](const TaskRecord& task) { return task.state != TaskState::waitingApproval; });
             EXPECT_EQ(
                 textOfLast(id, ItemKind::system),
                 "Codex reached this task's usage budget (5% of its 7-day allowance). Resume to give it "
                 "another 5%.");
         },
         TaskState::attention, true, nearlySpent},
        {"stopped twice",
         [this](const UUID& id) {
             ASSERT_TRUE(command(CommandOp{CommandOp::stop{id}}).ok);
             ASSERT_EQ(taskOf(id).state, TaskState::stopping);
             ASSERT_TRUE(command(CommandOp{CommandOp::stop{id}}).ok);
         },
         TaskState::stopped},
        {"its process exited", [this](const UUID& id) { deliver(id, E{E::exited{"signal 9"}}); },
         TaskState::failed, false},
        {"its turn failed",
         [this](const UUID& id) {
             deliver(id, E{E::turnEnded{TurnOutcome::failed, "It broke."}});
         },
         TaskState::failed},
        {"handed off to an agent that cannot start",
         [this](const UUID& id) {
             changeSettings([](HostSettings& settings) {
                 settings.fallback = true;
                 settings.fallbackAgent = AgentKind::claude;
             });
             runOutOfBudget(id);
             waitFor(id, [](const TaskRecord& task) { return task.state == TaskState::failed; });
             EXPECT_EQ(taskOf(id).agent, AgentKind::claude);
             EXPECT_EQ(textOfLast(id, ItemKind::system), "Claude Code could not start.");
         },
         TaskState::failed, true, nearlySpent},
    };
    for (const Scenario& scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        UUID id = liveTask(scenario.budget);
        ASSERT_EQ(strayState(), "");
        scenario.end(id);
        EXPECT_EQ(taskOf(id).state, scenario.ends);
        EXPECT_FALSE(hasRun(id));
        EXPECT_FALSE(metered(id));
        EXPECT_EQ(on([&] { return session->shutdowns; }), scenario.shutsDown ? 1 : 0);
        EXPECT_EQ(taskOf(id).approval->state, ApprovalState::invalidated);
        EXPECT_EQ(strayState(), "");
        for (const TimelineItem& item : itemsOf(id))
            EXPECT_NE(item.status, ItemStatus::running) << item.text;

        // Deleting the ended task leaves nothing either.
        ASSERT_TRUE(command(CommandOp{CommandOp::deleteTask{id, false, false}}).ok);
        EXPECT_FALSE(hasTask(id) || hasRun(id));
        EXPECT_EQ(strayState(), "");
    }
}

TEST_F(RunTableTests, SwitchingAgentReplacesTheRunWithAFreshOne) {
    std::vector<AgentLaunch> launches;
    auto fresh = std::make_shared<FakeSession>();
    launcher = [&](AgentLaunch launch) -> asio::awaitable<std::shared_ptr<AgentSession>> {
        launches.push_back(std::move(launch));
        co_return fresh;
    };
    open();
    available({AgentKind::codex, AgentKind::claude});
    changeSettings([](HostSettings& settings) {
        settings.fallback = true;
        settings.fallbackAgent = AgentKind::claude;
    });
    UUID id = liveTask(UsageBudget{5, 4.8, std::nullopt});
    UUID before = generationOf(id);
    // The budget's hand-off moves the task to Claude Code, whose session opens in the same run's place.
    runOutOfBudget(id);

    TaskRecord after = waitFor(id, [](const TaskRecord& task) {
        return task.agent == AgentKind::claude && task.state == TaskState::running;
    });
    EXPECT_EQ(after.approval->state, ApprovalState::invalidated);
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].kind, AgentKind::claude);
    EXPECT_EQ(launches[0].directory, root.path.string());
    EXPECT_EQ(on([&] { return session->shutdowns; }), 1);
    // The new session's first turn is the hand-off's prompt, which the queue held for it.
    std::vector<std::string> sent = on([&] { return fresh->sent; });
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].starts_with("You are continuing a task that another coding agent (Codex")) << sent[0];
    EXPECT_TRUE(after.queued.empty());
    std::optional<fb::Run> now = on([&] { return inside().run(id); });
    ASSERT_TRUE(now);
    EXPECT_NE(now->generation, before);
    ASSERT_TRUE(now->session);
    EXPECT_EQ(now->session->agent, fresh);
    EXPECT_EQ(now->session->kind, AgentKind::claude);
    EXPECT_TRUE(now->open.empty());
    EXPECT_TRUE(now->backlog.empty());
    EXPECT_FALSE(now->token);
    EXPECT_TRUE(now->live.message.empty() && now->live.output.empty());
    EXPECT_FALSE(now->check);
    EXPECT_TRUE(metered(id, AgentKind::claude));
    EXPECT_FALSE(metered(id, AgentKind::codex));
    EXPECT_EQ(strayState(), "");
}

TEST_F(RunTableTests, TheInvariantCheckNamesWhatOutlivesItsRun) {
    UUID id = liveTask();
    EXPECT_EQ(strayState(), "");
    const TaskRecord live = taskOf(id);
    TaskRecord task = live;
    task.state = TaskState::stopped;
    on([&] { inside().overwrite(task); });
    EXPECT_NE(strayState().find("which is stopped"), std::string::npos) << strayState();
    task.state = live.state;
    task.approval.reset();
    on([&] { inside().overwrite(task); });
    EXPECT_NE(strayState().find("approval token"), std::string::npos) << strayState();
    on([&] { inside().overwrite(live); });
    ASSERT_EQ(strayState(), "");
    // The codex meter still counts the task once its run holds a Claude Code session instead.
    task = live;
    task.agent = AgentKind::claude;
    on([&] { inside().overwrite(task); });
    on([&] { inside().joinAgain(id, std::make_shared<FakeSession>()); });
    EXPECT_NE(strayState().find("usage meter"), std::string::npos) << strayState();
    on([&] { inside().sessionEnded(id); });
    EXPECT_NE(strayState().find("approval requests"), std::string::npos) << strayState();
}

TEST_F(RunTableTests, TouchingTheTableOffTheEngineThreadAborts) {
#ifndef FB_ASSERTIONS
    GTEST_SKIP() << "assertions are off in this build";
#endif
    UUID id = put(makeTask(AgentKind::codex, "gpt-5", TaskState::queued));
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(inside().run(id), R"(EngineRun\.cpp:[0-9]+: assertion failed: onEngineThread\(\))");
    // Opening a run for a queued task first saves it as running.
    EXPECT_DEATH(inside().opened(id, std::make_shared<FakeSession>()),
                 R"(EngineBookkeeping\.cpp:[0-9]+: assertion failed: onEngineThread\(\))");
}

TEST_F(RunTableTests, ARetriedTaskCountsItsNewSessionFromZero) {
    UUID id = put(makeTask(AgentKind::codex, "gpt-5"));
    goLive(id, AgentKind::codex);
    deliver(id, E{E::usage{Usage{5000, 0, 0, 5000, std::nullopt}}});
    ASSERT_TRUE(command(CommandOp{CommandOp::stop{id}}).ok);
    deliver(id, E{E::turnEnded{TurnOutcome::interrupted, ""}});
    ASSERT_EQ(taskOf(id).state, TaskState::stopped);
    ASSERT_TRUE(command(CommandOp{CommandOp::retry{id}}).ok);

    // The new attempt's agent counts from nothing: all of its first report is new consumption.
    goLive(id, AgentKind::codex);
    deliver(id, E{E::usage{Usage{6000, 0, 0, 6000, std::nullopt}}});
    EXPECT_DOUBLE_EQ(on([&] { return inside().run(id).value().session->consumed; }), 6000);
}

} // namespace
} // namespace fb::test
