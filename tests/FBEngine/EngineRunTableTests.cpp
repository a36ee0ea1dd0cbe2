// Ending a run in every way the engine does leaves nothing of it behind: no session, live text, open item,
// approval token or request, check job or usage meter mark of the task.

#include "BudgetFixture.hpp"

#include <functional>
#include <string>
#include <vector>

namespace fb::test {
namespace {

class RunTableTests : public BudgetFixture {
protected:
    /// A running task with a live session that holds one of every piece of per-run state.
    UUID liveTask(AgentKind agent = AgentKind::codex) {
        TaskRecord task = makeTask(agent, agent == AgentKind::codex ? "gpt-5" : "");
        task.turns = 1;
        task.worktree = root.string();
        UUID id = put(task);
        session = goLive(id, agent);
        job = std::make_shared<ShellJob>("true", root.string(), Environment{}, std::nullopt, 100);
        on([&] {
            inside().present(id, NativeApproval{"tok", ApprovalKind::command, "make", "", "", {}, ""});
            fb::Run& live = inside().runs.at(id);
            live.open["cmd"] = inside().add(
                TimelineItem::make(id, 1, ItemKind::command, ItemStatus::running, "ls", "", "cmd", clock));
            live.live = LiveState{"half a sentence", "output"};
            live.backlog = {NativeApproval{"later", ApprovalKind::command, "rm", "", "", {}, ""}};
            live.check = job;
        });
        return id;
    }
    bool metered(const UUID& id) {
        return on([&] {
            for (const auto& [kind, meter] : inside().ledger.meters)
                if (meter.marks.contains(id)) return true;
            return false;
        });
    }

    std::shared_ptr<FakeSession> session;
    std::shared_ptr<ShellJob> job;
};

TEST_F(RunTableTests, EveryWayARunEndsLeavesNoPerTaskStateBehind) {
    struct Scenario {
        std::string name;
        std::function<void(const UUID&)> end;
        TaskState ends;
        /// Whether the engine shuts the session down; a process that exited needs none.
        bool shutsDown = true;
    };
    const std::vector<Scenario> scenarios = {
        {"halted", [this](const UUID& id) { run(inside().halt(id, TaskState::attention, "Out of budget.")); },
         TaskState::attention},
        {"stopped twice",
         [this](const UUID& id) {
             run(inside().stop(id));
             ASSERT_EQ(taskOf(id).state, TaskState::stopping);
             run(inside().stop(id));
         },
         TaskState::stopped},
        {"its process exited",
         [this](const UUID& id) {
             run(inside().absorb(id, generationOf(id), AgentEvent{AgentEvent::exited{"signal 9"}}));
         },
         TaskState::failed, false},
        {"its turn failed",
         [this](const UUID& id) {
             run(inside().turnEnded(id, generationOf(id), TurnOutcome::failed, "It broke."));
         },
         TaskState::failed},
        {"switched to an agent that cannot start",
         [this](const UUID& id) {
             available({});
             TaskRecord to = taskOf(id);
             to.agent = AgentKind::claude;
             run(inside().switchAgent(id, to));
         },
         TaskState::failed},
    };
    for (const Scenario& scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        UUID id = liveTask();
        ASSERT_EQ(strayState(), "");
        scenario.end(id);
        EXPECT_EQ(taskOf(id).state, scenario.ends);
        EXPECT_FALSE(on([&] { return inside().runs.contains(id); }));
        EXPECT_FALSE(metered(id));
        EXPECT_EQ(on([&] { return session->shutdowns; }), scenario.shutsDown ? 1 : 0);
        EXPECT_EQ(taskOf(id).approval->state, ApprovalState::invalidated);
        EXPECT_EQ(strayState(), "");
        for (const TimelineItem& item : itemsOf(id))
            EXPECT_NE(item.status, ItemStatus::running) << item.text;

        // Deleting the ended task leaves nothing either.
        ASSERT_TRUE(command(CommandOp{CommandOp::deleteTask{id, false, false}}).ok);
        EXPECT_FALSE(hasTask(id) || on([&] { return inside().runs.contains(id); }));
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
    UUID id = liveTask();
    UUID before = generationOf(id);
    // A hand-off has moved the task to Claude Code; the switch opens its session in the same run's place.
    on([&] {
        TaskRecord task = inside().tasks.at(id);
        task.agent = AgentKind::claude;
        task.model.clear();
        task.queued = {"Go on."};
        inside().save(task);
    });
    run(inside().switchAgent(id, taskOf(id)));

    TaskRecord after = taskOf(id);
    EXPECT_EQ(after.state, TaskState::running);
    EXPECT_EQ(after.approval->state, ApprovalState::invalidated);
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].kind, AgentKind::claude);
    EXPECT_EQ(launches[0].directory, root.string());
    EXPECT_EQ(on([&] { return session->shutdowns; }), 1);
    EXPECT_EQ(on([&] { return fresh->sent; }), std::vector<std::string>{"Go on."});
    on([&] {
        const fb::Run& now = inside().runs.at(id);
        EXPECT_NE(now.generation, before);
        ASSERT_TRUE(now.session);
        EXPECT_EQ(now.session->agent, fresh);
        EXPECT_EQ(now.session->kind, AgentKind::claude);
        EXPECT_TRUE(now.open.empty());
        EXPECT_TRUE(now.backlog.empty());
        EXPECT_FALSE(now.token);
        EXPECT_TRUE(now.live.message.empty() && now.live.output.empty());
        EXPECT_FALSE(now.check);
        EXPECT_TRUE(inside().ledger.meters[AgentKind::claude].marks.contains(id));
        EXPECT_FALSE(inside().ledger.meters[AgentKind::codex].marks.contains(id));
    });
    EXPECT_EQ(strayState(), "");
}

TEST_F(RunTableTests, TheInvariantCheckNamesWhatOutlivesItsRun) {
    UUID id = liveTask();
    EXPECT_EQ(strayState(), "");
    TaskRecord task = taskOf(id);
    task.state = TaskState::stopped;
    put(task);
    EXPECT_NE(strayState().find("which is stopped"), std::string::npos) << strayState();
    task.state = TaskState::running;
    task.approval.reset();
    put(task);
    EXPECT_NE(strayState().find("approval token"), std::string::npos) << strayState();
    on([&] {
        inside().runs.at(id).token.reset();
        inside().drop(id);
    });
    EXPECT_NE(strayState().find("approval requests"), std::string::npos) << strayState();
    on([&] {
        inside().runs.at(id).backlog.clear();
        inside().ledger.join(id, AgentKind::codex, 0, clock);
    });
    EXPECT_NE(strayState().find("usage meter"), std::string::npos) << strayState();
}

TEST_F(RunTableTests, TouchingTheTableOffTheEngineThreadAborts) {
#ifndef FB_ASSERTIONS
    GTEST_SKIP() << "assertions are off in this build";
#endif
    UUID id = put(makeTask(AgentKind::codex, "gpt-5"));
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(inside().runOf(id), R"(EngineRun\.cpp:[0-9]+: assertion failed: onEngineThread\(\))");
    EXPECT_DEATH(inside().save(taskOf(id)),
                 R"(EngineBookkeeping\.cpp:[0-9]+: assertion failed: onEngineThread\(\))");
}

TEST_F(RunTableTests, ARetriedTaskCountsItsNewSessionFromZero) {
    UUID id = put(makeTask(AgentKind::codex, "gpt-5"));
    goLive(id, AgentKind::codex);
    report(id, AgentEvent{AgentEvent::usage{Usage{5000, 0, 0, 5000, std::nullopt}}});
    run(inside().halt(id, TaskState::stopped, "Stopped by you."));
    ASSERT_TRUE(command(CommandOp{CommandOp::retry{id}}).ok);

    // The new attempt's agent counts from nothing: all of its first report is new consumption.
    TaskRecord retried = taskOf(id);
    retried.state = TaskState::running;
    put(retried);
    goLive(id, AgentKind::codex);
    report(id, AgentEvent{AgentEvent::usage{Usage{6000, 0, 0, 6000, std::nullopt}}});
    EXPECT_DOUBLE_EQ(on([&] { return inside().runs.at(id).session->consumed; }), 6000);
}

} // namespace
} // namespace fb::test
