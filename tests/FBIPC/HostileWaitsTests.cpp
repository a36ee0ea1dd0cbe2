// The real FernbrightHost while another party holds up what it sends: an agent that stops reading its
// input. While that lasts the service answers the app at once, stops in order on SIGTERM, and keeps its
// memory.

#include "HostProgramFixture.hpp"

namespace fb {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

/// How much the service's memory may grow while a peer holds it up.
constexpr std::size_t memorySlack = 64 << 20;
constexpr auto syncTime = 200ms;

class HostileWaits : public test::HostProgramFixture {
protected:
    Receipt perform(CommandOp op) { return command(Command{UUID::random(), std::move(op)}); }
};

TEST_F(HostileWaits, AnAgentThatStopsReadingItsInputHoldsUpNothingElse) {
    // A Claude Code that answers initialize and then never reads again.
    fs::path agent = root.path / "claude";
    std::ofstream(agent) << R"sh(#!/bin/sh
case "$1" in
--version) echo "2.1.0 (Claude Code)"; exit 0 ;;
auth) echo '{"loggedIn":true,"authMethod":"claude.ai"}'; exit 0 ;;
esac
IFS= read -r line
id=$(printf '%s\n' "$line" | sed -n 's/.*"request_id":"\([^"]*\)".*/\1/p')
printf '{"type":"control_response","response":{"subtype":"success","request_id":"%s","response":{}}}\n' "$id"
exec sleep 600
)sh";
    fs::permissions(agent, fs::perms::owner_all);
    launch();
    HostSettings settings = firstSync().settings;
    settings.agents[std::string(rawValue(AgentKind::claude))].path = agent.string();
    ASSERT_TRUE(perform(CommandOp{CommandOp::updateSettings{settings}}).ok);
    Receipt project = perform(CommandOp{CommandOp::addProject{makeRepo().string()}});
    ASSERT_TRUE(project.ok) << project.message;
    const std::size_t before = residentBytes();

    NewTask task;
    task.projectID = project.entity.value_or(UUID{});
    task.prompt = std::string(150'000, 'p');
    task.agent = AgentKind::claude;
    task.access = AccessMode::supervised;
    Receipt created = perform(CommandOp{CommandOp::createTask{task}});
    ASSERT_TRUE(created.ok) << created.message;
    // Running once the prompt was handed to the agent, which takes only what its pipe holds.
    TaskRecord running = waitFor(created.entity.value_or(UUID{}), TaskState::running);
    ASSERT_EQ(running.state, TaskState::running) << running.note;

    expectAnswersSyncWithin(syncTime);
    EXPECT_LE(residentBytes(), before + memorySlack);
    expectStopsOnSigterm();
}

} // namespace
} // namespace fb
