// The Git objects a confined agent stages in its own object folder reach the task's repository after each
// turn, before the snapshot and after a restart; its launch names that folder and the data directory.

#include "BudgetFixture.hpp"

#include "FBCore/Subprocess.hpp"
#include "tests/Eventually.hpp"
#include "tests/TestRepository.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>

namespace fb::test {
namespace {

namespace fs = std::filesystem;

/// A session whose agent may still write while it exits.
class ExitingSession : public FakeSession {
public:
    asio::awaitable<void> shutdown() override {
        if (onExit) onExit();
        co_await FakeSession::shutdown();
    }

    /// Runs on the engine's thread as the engine shuts the session down.
    std::function<void()> onExit;
};

class ObjectTests : public BudgetFixture {
protected:
    /// A running OpenCode task in a worktree of its own, with `session` live.
    UUID confinedTask(const std::string& name, std::shared_ptr<AgentSession> session) {
        fs::path worktree = root.path / "worktrees" / name;
        git(repo, {"worktree", "add", "-q", "-b", "fern/" + name, worktree.string(), "main"});
        TaskRecord task = makeTask(AgentKind::opencode, "");
        task.turns = 1;
        task.worktree = worktree.string();
        task.branch = "fern/" + name;
        task.baseSHA = support::gitText(repo, {"rev-parse", "HEAD"});
        UUID id = put(task);
        EngineFixture::goLive(id, std::move(session), AgentKind::opencode);
        return id;
    }
    /// Where a confined agent of the task writes new Git objects, as its launch names it.
    std::string objectFolder(const UUID& id) const {
        return (data / "agents" / "objects" / id.string()).string();
    }
    /// Stages a new file as the agent does inside its confinement, where new objects go to the object folder
    /// and the repository's own are only read; the staged blob's id.
    std::string stageInside(const UUID& id, const fs::path& worktree, const std::string& file,
                            const std::string& text) {
        std::string folder = objectFolder(id);
        fs::create_directories(folder);
        std::ofstream(worktree / file) << text;
        Environment environment = Subprocess::baseEnvironment(
            {{"GIT_OBJECT_DIRECTORY", folder},
             {"GIT_ALTERNATE_OBJECT_DIRECTORIES", (repo / ".git" / "objects").string()}});
        auto added =
            Subprocess::run("/usr/bin/git", {"add", file}, worktree.string(), environment, std::nullopt, 30);
        EXPECT_EQ(added.status, 0) << added.errorText();
        return support::gitText(worktree, {"hash-object", file});
    }
    /// Stops the task as the user does, its agent confirming by the end of its process.
    void stopTask(const UUID& id) {
        made(CommandOp{CommandOp::stop{id}});
        run(inside().deliver(id, generationOf(id), AgentEvent{AgentEvent::exited{""}}));
        EXPECT_EQ(taskOf(id).state, TaskState::stopped);
    }
    static AgentEvent turnEnded() { return AgentEvent{AgentEvent::turnEnded{TurnOutcome::completed, ""}}; }
    bool inRepository(const std::string& object) {
        return Subprocess::run("/usr/bin/git", {"cat-file", "-e", object}, repo.string(), std::nullopt,
                               std::nullopt, 30)
                   .status == 0;
    }
};

TEST_F(ObjectTests, StagedObjectsReachTheRepositoryAfterATurnBeforeTheSnapshotAndAfterARestart) {
    struct Scenario {
        std::string name;
        /// Whether the agent stages its file as it exits, after its last turn ended.
        bool atExit;
        std::function<void(const UUID&)> end;
    };
    const std::vector<Scenario> scenarios = {
        {"turn", false,
         [this](const UUID& id) {
             ASSERT_TRUE(command(CommandOp{CommandOp::sendMessage{id, "Go on."}}).ok);
             run(inside().deliver(id, generationOf(id), turnEnded()));
             EXPECT_EQ(taskOf(id).state, TaskState::running);
             stopTask(id);
         }},
        {"snapshot", true,
         [this](const UUID& id) {
             run(inside().deliver(id, generationOf(id), turnEnded()));
             TaskRecord task = taskOf(id);
             EXPECT_EQ(task.state, TaskState::reviewReady) << task.note;
             ASSERT_TRUE(task.result);
             EXPECT_EQ(task.result->files, 1);
         }},
        {"restart", false,
         [this](const UUID& id) {
             stopTask(id);
             engine.reset();
             open();
         }},
    };
    for (const Scenario& scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        auto session = std::make_shared<ExitingSession>();
        UUID id = confinedTask(scenario.name, session);
        fs::path worktree = taskOf(id).worktree;
        std::string blob;
        auto stage = [&] {
            blob = stageInside(id, worktree, scenario.name + ".txt", "made in the " + scenario.name + "\n");
            EXPECT_FALSE(inRepository(blob));
        };
        if (scenario.atExit) {
            // The turn has ended and its objects are taken in by then: only the save can take these.
            fs::create_directories(objectFolder(id));
            session->onExit = stage;
        } else {
            stage();
        }
        scenario.end(id);
        ASSERT_FALSE(blob.empty());
        // After a restart the objects are taken in on the Git queue once the engine has started; otherwise
        // before the awaited step returns.
        if (scenario.name == "restart")
            test::eventually([&] { return inRepository(blob); }, std::chrono::minutes(1),
                             std::chrono::milliseconds(100));
        EXPECT_TRUE(inRepository(blob)) << scenario.name;
        fs::path fanout = fs::path(objectFolder(id)) / blob.substr(0, 2);
        EXPECT_FALSE(fs::exists(fanout / blob.substr(2))) << scenario.name;
    }
}

TEST_F(ObjectTests, AConfinedLaunchNamesItsObjectFolderAndHidesTheDataDirectory) {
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
    EXPECT_EQ(launches[0].objects, (data / "agents" / "objects" / id.string()).string());

    // Deleting the task with its worktree takes its object folder along.
    stopTask(id);
    fs::create_directories(launches[0].objects);
    ASSERT_TRUE(command(CommandOp{CommandOp::deleteTask{id, true, false}}).ok);
    EXPECT_FALSE(fs::exists(launches[0].objects));
}

} // namespace
} // namespace fb::test
