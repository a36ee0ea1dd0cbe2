#pragma once
// The real FernbrightHost with DeepSeek Harness played by a stand-in in the real cage: the fake agent, whose
// one prompt runs a shell script in the worktree, as a caged agent's session would.

#include "HostProgramFixture.hpp"

#include <string>
#include <vector>

namespace fb::test {

class CagedStandInFixture : public HostProgramFixture {
protected:
    /// The stand-in's steps: its session's opening, then a prompt whose turn runs `work` in the worktree and
    /// ends; unless `ends`, the turn goes on after `work` until the user stops it. `work` may name the
    /// prompt's text as ${prompt}.
    static nlohmann::json oneTurn(const std::string& work, bool ends = true) {
        nlohmann::json steps = acpOpening();
        steps.push_back({{"expect", {{"method", "session/prompt"}}},
                         {"capture", {{"p", "/id"}, {"prompt", "/params/prompt/0/text"}}}});
        steps.push_back({{"run", work}});
        if (ends)
            steps.push_back(
                {{"send", {{"jsonrpc", "2.0"}, {"id", "${p}"}, {"result", {{"stopReason", "end_turn"}}}}}});
        return steps;
    }
    /// Launches the service and has it run the stand-in on `steps` as DeepSeek Harness, once it is usable.
    void launchCaged(const nlohmann::json& steps) {
        launch();
        firstSync();
        useCaged(steps);
    }
    /// Has the running service run the stand-in on `steps` as DeepSeek Harness, once it is usable.
    void useCaged(const nlohmann::json& steps) {
        usePath(AgentKind::dsh, confinedStandIn(root.path / "dsh", "dsh", "dsh 0.1", steps));
        awaitUsable(AgentKind::dsh);
    }
    /// A supervised task of the stand-in in the project; its id (none, and a failure, when it is refused).
    UUID createCaged(const UUID& project, const std::string& prompt = "go") {
        NewTask task;
        task.projectID = project;
        task.prompt = prompt;
        task.agent = AgentKind::dsh;
        task.model = "test-model";
        task.access = AccessMode::supervised;
        Receipt made = io.run(client->submit(CommandOp{CommandOp::createTask{task}}));
        EXPECT_TRUE(made.ok) << made.message;
        return made.entity.value_or(UUID{});
    }
    /// The texts of the task's timeline.
    std::vector<std::string> texts(const UUID& id) {
        std::vector<std::string> all;
        for (const TimelineItem& item : timeline(id))
            all.push_back(item.text);
        return all;
    }
};

} // namespace fb::test
