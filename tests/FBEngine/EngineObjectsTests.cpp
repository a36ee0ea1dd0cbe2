// The Git objects a confined agent stages in its own object folder reach the task's repository after each
// turn, before the snapshot and after a restart; its launch names that folder and the data directory.

#include "BudgetFixture.hpp"

#include "FBCore/Subprocess.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fb::test {
namespace {

namespace fs = std::filesystem;

class ObjectTests : public BudgetFixture {
protected:
    /// A running OpenCode task in a worktree of its own, with a live session.
    UUID confinedTask(const std::string& name) {
        fs::path worktree = root / "worktrees" / name;
        git(repo, {"worktree", "add", "-q", "-b", "fern/" + name, worktree.string(), "main"});
        TaskRecord task = makeTask(AgentKind::opencode, "");
        task.turns = 1;
        task.worktree = worktree.string();
        task.branch = "fern/" + name;
        task.baseSHA = gitText(repo, {"rev-parse", "HEAD"});
        UUID id = put(task);
        goLive(id, AgentKind::opencode);
        return id;
    }
    /// Stages a new file as the agent does inside its confinement, where new objects go to the object folder
    /// and the repository's own are only read; the staged blob's id.
    std::string stageInside(const UUID& id, const std::string& file, const std::string& text) {
        fs::path worktree = taskOf(id).worktree;
        std::string folder = on([&] { return inside().objectFolder(id); });
        fs::create_directories(folder);
        std::ofstream(worktree / file) << text;
        Environment environment = Subprocess::baseEnvironment(
            {{"GIT_OBJECT_DIRECTORY", folder},
             {"GIT_ALTERNATE_OBJECT_DIRECTORIES", (repo / ".git" / "objects").string()}});
        auto added =
            Subprocess::run("/usr/bin/git", {"add", file}, worktree.string(), environment, std::nullopt, 30);
        EXPECT_EQ(added.status, 0) << added.errorText();
        return gitText(worktree, {"hash-object", file});
    }
    bool inRepository(const std::string& object) {
        return Subprocess::run("/usr/bin/git", {"cat-file", "-e", object}, repo.string(), std::nullopt,
                               std::nullopt, 30)
                   .status == 0;
    }
    std::string gitText(const fs::path& dir, const std::vector<std::string>& arguments) {
        auto out = Subprocess::run("/usr/bin/git", arguments, dir.string(), std::nullopt, std::nullopt, 30);
        std::string text = out.text();
        while (!text.empty() && text.back() == '\n')
            text.pop_back();
        return text;
    }
};

TEST_F(ObjectTests, StagedObjectsReachTheRepositoryAfterATurnBeforeTheSnapshotAndAfterARestart) {
    struct Scenario {
        std::string name;
        std::function<void(const UUID&)> end;
    };
    const std::vector<Scenario> scenarios = {
        {"turn",
         [this](const UUID& id) {
             ASSERT_TRUE(command(CommandOp{CommandOp::sendMessage{id, "Go on."}}).ok);
             run(inside().turnEnded(id, generationOf(id), TurnOutcome::completed, ""));
             EXPECT_EQ(taskOf(id).state, TaskState::running);
             run(inside().halt(id, TaskState::stopped, "Stopped by you."));
         }},
        {"snapshot",
         [this](const UUID& id) {
             run(inside().finalize(id, generationOf(id)));
             TaskRecord task = taskOf(id);
             EXPECT_EQ(task.state, TaskState::reviewReady) << task.note;
             ASSERT_TRUE(task.result);
             EXPECT_EQ(task.result->files, 1);
         }},
        {"restart",
         [this](const UUID& id) {
             run(inside().halt(id, TaskState::stopped, "Stopped by you."));
             engine.reset();
             open();
         }},
    };
    for (const Scenario& scenario : scenarios) {
        UUID id = confinedTask(scenario.name);
        std::string blob = stageInside(id, scenario.name + ".txt", "made in the " + scenario.name + "\n");
        ASSERT_FALSE(inRepository(blob));
        scenario.end(id);
        // After a restart the objects are taken in on the Git queue once the engine has started; otherwise
        // before the awaited step returns.
        for (int i = 0; scenario.name == "restart" && i < 600 && !inRepository(blob); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_TRUE(inRepository(blob)) << scenario.name;
        fs::path fanout = fs::path(on([&] { return inside().objectFolder(id); })) / blob.substr(0, 2);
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
    available({AgentKind::codex, AgentKind::opencode});
    TaskRecord task = makeTask(AgentKind::codex, "gpt-5");
    task.turns = 1;
    task.worktree = root.string();
    task.queued = {"Go on."};
    UUID id = put(task);
    goLive(id, AgentKind::codex);
    task = taskOf(id);
    task.agent = AgentKind::opencode;
    task.model.clear();
    put(task);
    run(inside().switchAgent(id, taskOf(id)));

    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].dataDirectory, data.string());
    EXPECT_EQ(launches[0].objects, (data / "agents" / "objects" / id.string()).string());

    // Deleting the task with its worktree takes its object folder along.
    run(inside().halt(id, TaskState::stopped, "Stopped by you."));
    fs::create_directories(launches[0].objects);
    ASSERT_TRUE(command(CommandOp{CommandOp::deleteTask{id, true, false}}).ok);
    EXPECT_FALSE(fs::exists(launches[0].objects));
}

} // namespace
} // namespace fb::test
