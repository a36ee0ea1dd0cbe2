// The real FernbrightHost while a caged agent fills the cage's /tmp, which lives in memory: the agent gets
// "No space left on device" at the folder's size, its task goes on to review and the service answers.

#include "CagedStandInFixture.hpp"

#include <gmock/gmock.h>

#include <fstream>

#include <unistd.h>

namespace fb {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

class HostCagedMemoryTest : public test::CagedStandInFixture {};

TEST_F(HostCagedMemoryTest, ASessionThatFillsTheCagesMemoryIsRefusedAndTheServiceGoesOn) {
    if (!canConfine()) GTEST_SKIP() << "bubblewrap cannot make a sandbox on this machine";
    const std::uint64_t memory = std::uint64_t(::sysconf(_SC_PHYS_PAGES)) * ::sysconf(_SC_PAGESIZE);
    // A /tmp larger than a quarter of the memory is not filled: that alone fails.
    launchCaged(oneTurn("size=$(( $(stat -f -c '%b*%S' /tmp) )); if [ $size -gt " +
                        std::to_string(memory / 4) +
                        " ]; then echo unbounded > fill.log; else head -c $((size + 1048576)) /dev/zero 2> "
                        "fill.log > /tmp/fill; fi; echo work > work.txt"));
    UUID id = createCaged(addProject(makeRepo()));
    ASSERT_NE(id, UUID{}) << "the task was refused";

    TaskRecord saved = reviewed(id);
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
