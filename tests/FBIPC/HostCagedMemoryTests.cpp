// The real FernbrightHost while a caged agent fills the cage's /tmp, which lives in memory: the agent gets
// "No space left on device" at the folder's size, its task goes on to review and the service answers.

#include "HostProgramFixture.hpp"

#include <gmock/gmock.h>

#include <fstream>

#include <unistd.h>

namespace fb {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

class HostCagedMemoryTest : public test::HostProgramFixture {};

TEST_F(HostCagedMemoryTest, ASessionThatFillsTheCagesMemoryIsRefusedAndTheServiceGoesOn) {
    if (!canConfine()) GTEST_SKIP() << "bubblewrap cannot make a sandbox on this machine";
    const std::uint64_t memory = std::uint64_t(::sysconf(_SC_PHYS_PAGES)) * ::sysconf(_SC_PAGESIZE);
    // A /tmp larger than a quarter of the memory is not filled: that alone fails.
    nlohmann::json steps = acpOpening();
    steps.push_back(nlohmann::json{{"expect", {{"method", "session/prompt"}}}, {"capture", {{"p", "/id"}}}});
    steps.push_back(nlohmann::json{
        {"run",
         "size=$(( $(stat -f -c '%b*%S' /tmp) )); if [ $size -gt " + std::to_string(memory / 4) +
             " ]; then echo unbounded > fill.log; else head -c $((size + 1048576)) /dev/zero 2> fill.log "
             "> /tmp/fill; fi; echo work > work.txt"}});
    steps.push_back(nlohmann::json{
        {"send", {{"jsonrpc", "2.0"}, {"id", "${p}"}, {"result", {{"stopReason", "end_turn"}}}}}});
    launch();
    firstSync();
    usePath(AgentKind::dsh, confinedStandIn(root.path / "dsh", "dsh", "dsh 0.1", steps));
    awaitUsable(AgentKind::dsh);
    NewTask task;
    task.projectID = addProject(makeRepo());
    task.prompt = "go";
    task.agent = AgentKind::dsh;
    task.model = "test-model";
    task.access = AccessMode::supervised;
    Receipt made = io.run(client->submit(CommandOp{CommandOp::createTask{task}}));
    ASSERT_TRUE(made.ok) << made.message;

    TaskRecord saved = reviewed(made.entity.value_or(UUID{}));
    std::string log;
    std::getline(std::ifstream(fs::path(saved.worktree) / "fill.log"), log, '\0');
    EXPECT_THAT(log, HasSubstr("No space left on device"));
    ASSERT_TRUE(saved.result);
    EXPECT_EQ(saved.result->files, 2);
    EXPECT_EQ(sync().tasks.size(), 1u);
    expectStopsOnSigterm();
}

} // namespace
} // namespace fb
