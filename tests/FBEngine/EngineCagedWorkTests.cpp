// An agent the engine does not confine, started on a worktree that holds work a confined agent wrote and the
// user has not accepted: it starts without the worktree's own configuration and with nothing pre-allowed,
// its command cards and the timeline say why, and one that cannot be kept from that configuration waits. On
// each road: a dependent task, a switch back from the confined fallback, a Mine group's lead. A Mine group's
// result the user passes is theirs, with the confined agents' work it holds.

#include "BudgetFixture.hpp"
#include "MineGroupRequests.hpp"

#include "FBAgents/ClaudeSession.hpp"
#include "FBAgents/CodexSession.hpp"
#include "FBEngine/Approvals.hpp"
#include "tests/Eventually.hpp"
#include "tests/TestRepository.hpp"

#include <algorithm>

namespace fb::test {
namespace {

const std::string startNote(AgentKind agent) {
    return "This worktree holds work a confined agent wrote that you have not accepted, so " +
           std::string(label(agent)) +
           " starts without the worktree's own settings and MCP servers, and every command it runs waits for "
           "your decision.";
}

bool has(const std::vector<std::string>& args, const std::string& word) {
    return std::find(args.begin(), args.end(), word) != args.end();
}

class CagedWorkTests : public BudgetFixture {
protected:
    void SetUp() override {
        BudgetFixture::SetUp();
        launcher = [this](AgentLaunch launch) -> asio::awaitable<std::shared_ptr<AgentSession>> {
            launches.push_back(std::move(launch));
            co_return std::make_shared<FakeSession>();
        };
        open();
        available({AgentKind::codex, AgentKind::claude, AgentKind::gcode, AgentKind::opencode});
        changeProject(project, [](Project& p) { p.testCommand = "make test"; });
    }

    /// The last launch, on the engine's thread.
    AgentLaunch lastLaunch() {
        return on([&] { return launches.empty() ? AgentLaunch{} : launches.back(); });
    }
    std::size_t launched() {
        return on([&] { return launches.size(); });
    }
    bool noted(const UUID& id, const std::string& text) {
        auto items = itemsOf(id);
        return std::any_of(items.begin(), items.end(),
                           [&](const TimelineItem& item) { return item.text == text; });
    }
    /// An OpenCode task ready for review with a result at the repository's head; the engine has recorded
    /// its work, and the commit it saved, as a confined agent's when `caged`.
    UUID confinedResult(bool caged) {
        TaskRecord task = makeTask(AgentKind::opencode, "", TaskState::reviewReady);
        task.title = "Caged";
        // A result of its own: a commit no other task's result is.
        std::string base = support::gitText(repo, {"rev-parse", "HEAD"});
        std::string head =
            support::gitText(repo, {"-c", "user.name=Test", "-c", "user.email=test@example.com",
                                    "commit-tree", "HEAD^{tree}", "-p", "HEAD", "-m", task.id.string()});
        task.result = ResultInfo{base, head};
        storeRecords([&](Store& store) {
            store.save(task);
            if (!caged) return;
            store.saveCagedWork(task.id, {AgentKind::opencode});
            store.save(ConfinedCommit{project, head, {AgentKind::opencode}, false});
        });
        return task.id;
    }
    UUID dependent(AgentKind agent, const UUID& on) {
        NewTask request = newTask(project, "Go on from there.");
        request.agent = agent;
        request.dependsOn = {on};
        UUID id = made(CommandOp{CommandOp::createTask{request}});
        made(CommandOp{CommandOp::setQueuePaused{false}});
        waitFor(id, [](const TaskRecord& task) {
            return task.state != TaskState::starting && task.state != TaskState::queued;
        });
        return id;
    }

    /// Stops the task as the user does, its agent confirming by the end of its process.
    void stopTask(const UUID& id) {
        made(CommandOp{CommandOp::stop{id}});
        run(inside().deliver(id, generationOf(id), AgentEvent{AgentEvent::exited{""}}));
    }

    std::vector<AgentLaunch> launches;
};

TEST_F(CagedWorkTests, ADependentStartsWithoutTheWorktreesConfigurationOnlyOnCagedWork) {
    struct Case {
        AgentKind agent;
        bool caged;
    };
    const Case cases[] = {{AgentKind::claude, false},
                          {AgentKind::claude, true},
                          {AgentKind::codex, false},
                          {AgentKind::codex, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(label(c.agent)) + (c.caged ? " on caged work" : " on the user's work"));
        UUID id = dependent(c.agent, confinedResult(c.caged));
        AgentLaunch launch = lastLaunch();
        ASSERT_EQ(launch.kind, c.agent);
        EXPECT_EQ(launch.directory, taskOf(id).worktree);
        EXPECT_EQ(launch.cagedWork, c.caged);
        // The project's check is pre-allowed only on the user's own work.
        EXPECT_EQ(launch.freeCheck(), c.caged ? std::nullopt : std::optional<std::string>("make test"));
        if (c.agent == AgentKind::claude) {
            auto args = ClaudeSession::arguments(launch);
            EXPECT_EQ(has(args, "--setting-sources"), c.caged);
            EXPECT_EQ(has(args, "--strict-mcp-config"), c.caged);
            EXPECT_EQ(has(args, R"x({"permissions":{"allow":["Bash(make test)"]}})x"), !c.caged);
        } else {
            auto args = CodexSession::arguments(launch);
            EXPECT_EQ(std::any_of(args.begin(), args.end(),
                                  [](const std::string& a) { return a.starts_with("projects={"); }),
                      c.caged);
        }
        EXPECT_EQ(noted(id, startNote(c.agent)), c.caged);
        stopTask(id);
    }
}

TEST_F(CagedWorkTests, ACommandCardOnCagedWorkSaysSoBeforeTheAgentsReason) {
    for (bool caged : {false, true}) {
        SCOPED_TRACE(caged);
        UUID id = dependent(AgentKind::claude, confinedResult(caged));
        ASSERT_EQ(taskOf(id).state, TaskState::running);
        for (std::string reason : {"", "To run the tests."}) {
            NativeApproval request;
            request.token = "token-" + reason;
            request.command = "make test";
            request.reason = reason;
            run(inside().deliver(id, generationOf(id), AgentEvent{AgentEvent::approval{request}}));
            TaskRecord task = taskOf(id);
            ASSERT_TRUE(task.approval);
            std::string said(Approvals::cagedWorkReason);
            EXPECT_EQ(task.approval->reason, !caged ? reason : reason.empty() ? said : said + " " + reason);
            ASSERT_TRUE(command(CommandOp{CommandOp::decide{id, task.approval->id, false}}).ok);
        }
        stopTask(id);
    }
}

TEST_F(CagedWorkTests, RodezWaitsOnCagedWorkAndTheTaskSaysWhy) {
    UUID free = dependent(AgentKind::gcode, confinedResult(false));
    EXPECT_EQ(lastLaunch().kind, AgentKind::gcode);
    stopTask(free);
    std::size_t before = launched();

    UUID id = dependent(AgentKind::gcode, confinedResult(true));
    EXPECT_EQ(launched(), before);
    TaskRecord task = taskOf(id);
    EXPECT_EQ(task.state, TaskState::failed);
    EXPECT_EQ(task.note, "R-Odez does not start on this worktree until you accept the work a confined agent "
                         "wrote in it: it would load settings from that work that can run programs with your "
                         "rights.");
}

TEST_F(CagedWorkTests, SwitchingBackFromTheConfinedFallbackStartsTheFirstAgentRestricted) {
    TaskRecord task = makeTask(AgentKind::opencode, "");
    task.branch = "fern/" + task.shortID();
    task.worktree = (root.path / "worktrees" / task.shortID()).string();
    git(repo, {"worktree", "add", "-q", "-b", task.branch, task.worktree, "HEAD"});
    task.baseSHA = support::gitText(repo, {"rev-parse", "HEAD"});
    task.handoff = Handoff{AgentKind::claude, "opus", clock, Handoff::Reason::limit, std::nullopt};
    UUID id = put(task);
    // OpenCode worked in the worktree: the engine recorded it as it opened its session.
    storeRecords([&](Store& store) { store.saveCagedWork(id, {AgentKind::opencode}); });
    goLive(id, AgentKind::opencode);
    UUID generation = generationOf(id);
    ASSERT_TRUE(command(CommandOp{CommandOp::switchBack{id}}).ok);
    run(inside().deliver(id, generation, AgentEvent{AgentEvent::turnEnded{TurnOutcome::completed, ""}}));
    waitFor(id, [](const TaskRecord& t) { return t.state != TaskState::starting; });

    AgentLaunch launch = lastLaunch();
    ASSERT_EQ(launch.kind, AgentKind::claude);
    EXPECT_TRUE(launch.cagedWork);
    EXPECT_TRUE(has(ClaudeSession::arguments(launch), "--setting-sources"));
    EXPECT_TRUE(noted(id, startNote(AgentKind::claude)));
}

TEST_F(CagedWorkTests, AMineGroupsLeadStartsRestrictedWhenConfinedMinersWriteOnItsBranch) {
    for (AgentKind miners : {AgentKind::claude, AgentKind::opencode}) {
        SCOPED_TRACE(label(miners));
        NewGroup request = groupRequest(project, "Write the notes.");
        for (NewSeat& seat : request.seats) {
            seat.agent = seat.role == MineRole::miner ? miners : AgentKind::claude;
            seat.effort = "high";
        }
        std::size_t before = launched();
        UUID group = made(CommandOp{CommandOp::createGroup{request}});
        made(CommandOp{CommandOp::setQueuePaused{false}});
        ASSERT_TRUE(test::eventually([&] { return launched() > before; }, std::chrono::minutes(1)));
        AgentLaunch lead = lastLaunch();
        EXPECT_EQ(lead.kind, AgentKind::claude);
        EXPECT_EQ(lead.cagedWork, miners == AgentKind::opencode);
        EXPECT_EQ(has(ClaudeSession::arguments(lead), "--strict-mcp-config"), miners == AgentKind::opencode);
        ASSERT_TRUE(command(CommandOp{CommandOp::groupStop{group}}).ok);
    }
}

class CagedMineGroupTest : public EngineFixture {
protected:
    CagedMineGroupTest() { runsTasks = true; }

    /// Whether a demo task started from `base` holds work a confined agent wrote, as its timeline says.
    bool startsOnCagedWork(const UUID& project, const std::string& base) {
        NewTask request = newTask(project, "@say Done.");
        request.baseRef = base;
        UUID id = made(CommandOp{CommandOp::createTask{request}});
        waitFor(id, [](const TaskRecord& task) { return task.state == TaskState::reviewReady; });
        auto items = itemsOf(id);
        return std::any_of(items.begin(), items.end(),
                           [](const TimelineItem& item) { return item.text == startNote(AgentKind::mock); });
    }
};

TEST_F(CagedMineGroupTest, PassingTheGroupsResultAcceptsTheConfinedWorkItHolds) {
    std::filesystem::path repo = makeRepo("repo");
    // A confined agent's commit on a branch of its own, which the group starts from.
    std::string caged = support::gitText(repo, {"-c", "user.name=Test", "-c", "user.email=test@example.com",
                                                "commit-tree", "HEAD^{tree}", "-p", "HEAD", "-m", "Caged"});
    git(repo, {"branch", "caged", caged});
    UUID project = addProject(repo);
    storeRecords([&](Store& store) {
        store.save(ConfinedCommit{project, caged, {AgentKind::opencode}, false});
    });
    ASSERT_TRUE(startsOnCagedWork(project, "caged"));

    NewGroup request = groupRequest(project, "Write the notes.");
    request.baseRef = "caged";
    UUID group = made(CommandOp{CommandOp::createGroup{request}});
    ASSERT_TRUE(test::eventually(
        [&] {
            for (const MineGroup& each : sync({}).groups)
                if (each.id == group) return each.phase == MinePhase::userReview && !each.paused;
            return false;
        },
        std::chrono::minutes(1)));
    Receipt passed = command(CommandOp{CommandOp::groupDecide{group, true, "", false}});
    ASSERT_TRUE(passed.ok) << passed.message;
    EXPECT_FALSE(startsOnCagedWork(project, "caged"));
}

} // namespace
} // namespace fb::test
