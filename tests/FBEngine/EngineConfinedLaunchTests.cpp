// A confined agent's launch names the data directory to hide from it; Git objects an earlier engine's
// confined sessions left in the data directory for it to take in are removed at start, never read.

#include "BudgetFixture.hpp"

#include "tests/TestRepository.hpp"

#include <filesystem>
#include <fstream>

namespace fb::test {
namespace {

namespace fs = std::filesystem;

class ObjectTests : public BudgetFixture {
protected:
    /// Stops the task as the user does, its agent confirming by the end of its process.
    void stopTask(const UUID& id) {
        made(CommandOp{CommandOp::stop{id}});
        run(inside().deliver(id, generationOf(id), AgentEvent{AgentEvent::exited{""}}));
        EXPECT_EQ(taskOf(id).state, TaskState::stopped);
    }
};

TEST_F(ObjectTests, AConfinedLaunchHidesTheDataDirectoryAndLeftObjectsAreRemovedAtStart) {
    std::vector<AgentLaunch> launches;
    launcher = [&](AgentLaunch launch) -> asio::awaitable<std::shared_ptr<AgentSession>> {
        launches.push_back(std::move(launch));
        co_return std::make_shared<FakeSession>();
    };
    open();
    available({AgentKind::opencode});
    NewTask request = newTask(project, "Go on.");
    request.agent = AgentKind::opencode;
    UUID id = made(CommandOp{CommandOp::createTask{request}});
    // The queue starts it: its launch opens the session.
    made(CommandOp{CommandOp::setQueuePaused{false}});
    waitFor(id, [](const TaskRecord& task) {
        return task.state != TaskState::starting && task.state != TaskState::queued;
    });

    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].dataDirectory, data.string());
    stopTask(id);

    // What an earlier engine's confined session left for it to take in: gone at the next start, unread.
    std::string blob = support::gitText(repo, {"hash-object", "README"});
    fs::path left = data / "agents" / "objects" / id.string() / blob.substr(0, 2) / blob.substr(2);
    fs::create_directories(left.parent_path());
    std::ofstream(left) << "not an object";
    engine.reset();
    open();
    EXPECT_FALSE(fs::exists(data / "agents" / "objects"));
}

} // namespace
} // namespace fb::test
