// An agent whose version check ran late on a busy machine is checked again when a task starts on it, so
// that the late check is never a task's lasting failure.

#include "BudgetFixture.hpp"

#include "FBAgents/AgentDiscovery.hpp"

namespace fb::test {
namespace {

class AgentRecheckTest : public BudgetFixture {
protected:
    void SetUp() override {
        runsTasks = true;
        BudgetFixture::SetUp();
        // Codex's checks answer late as long as `late` says so; every check is counted.
        AgentProbe found = probe;
        probe = [this, found](AgentKind kind, const AgentConfig& config) {
            AgentStatus status = found(kind, config);
            if (kind != AgentKind::codex) return status;
            ++checks;
            status.path = "/stand-in/codex";
            if (late > 0) {
                --late;
                status.problem = Agents::tookTooLong("codex");
            }
            return status;
        };
        launcher = [](AgentLaunch) -> asio::awaitable<std::shared_ptr<AgentSession>> {
            co_return std::make_shared<FakeSession>();
        };
        open();
    }

    UUID codexTask() {
        NewTask request = newTask(project, "Do it");
        request.agent = AgentKind::codex;
        request.model = "gpt-5";
        return made(CommandOp{CommandOp::createTask{request}});
    }

    std::atomic<int> late = 0;
    std::atomic<int> checks = 0;
};

TEST_F(AgentRecheckTest, ATaskStartsWhenTheCheckAgainAnswersInTime) {
    late = 1;
    made(CommandOp{CommandOp::refreshAgents{}});
    ASSERT_EQ(late, 0);
    UUID id = codexTask();
    TaskRecord task = waitFor(
        id, [](const TaskRecord& t) { return t.state == TaskState::running || !occupiesSlot(t.state); });
    EXPECT_EQ(task.state, TaskState::running) << task.note;
    EXPECT_GE(checks, 2);
}

TEST_F(AgentRecheckTest, AStartWhoseCheckIsLateAgainFailsAndItsRetryChecksOnceMore) {
    late = 2;
    made(CommandOp{CommandOp::refreshAgents{}});
    UUID id = codexTask();
    TaskRecord failed = waitFor(id, [](const TaskRecord& t) { return t.state == TaskState::failed; });
    EXPECT_EQ(failed.note, "codex --version took too long to answer.");

    ASSERT_TRUE(command(CommandOp{CommandOp::retry{id}}).ok);
    TaskRecord task = waitFor(id, [](const TaskRecord& t) {
        return t.state == TaskState::running || t.state == TaskState::failed;
    });
    EXPECT_EQ(task.state, TaskState::running) << task.note;
}

} // namespace
} // namespace fb::test
