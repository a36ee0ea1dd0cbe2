// Agent checks on a busy machine and at the engine's stop: a version check that does not end in time is
// tried once more with twice the time, one that never does is said to take too long, and the engine's stop
// ends a check that still runs.

#include "FBAgents/AgentDiscovery.hpp"
#include "FBCore/ProcessTree.hpp"
#include "tests/Eventually.hpp"
#include "tests/TempFolder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>

namespace fb {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class AgentDiscoveryPatienceTest : public ::testing::Test {
protected:
    void SetUp() override {
        setup.home = temp / "home";
        setup.systemFolders = {};
        setup.environment = [](const std::map<std::string, std::string>& extra) {
            auto environment = extra;
            environment.emplace("PATH", "/usr/bin:/bin");
            return environment;
        };
        setup.which = [](const std::string&) { return std::nullopt; };
    }

    /// An OpenCode stand-in configured by its path: `body` answers "--version".
    AgentConfig opencode(const std::string& body) {
        auto path = temp.write("opencode", "#!/bin/sh\n" + body + "\n");
        fs::permissions(path, fs::perms::owner_all);
        AgentConfig config;
        config.path = path;
        return config;
    }
    /// A version check that records its pid and never answers.
    std::string hanging() const { return "echo $$ > " + temp / "check.pid" + "; exec sleep 30"; }

    test::TempFolder temp;
    Agents::DiscoverySetup setup;
};

TEST_F(AgentDiscoveryPatienceTest, AVersionCheckLateOnceAnswersTheSecondTime) {
    setup.versionTimeout = 1;
    // The first check waits on a busy machine; the next one answers at once.
    auto found =
        Agents::status(AgentKind::opencode,
                       opencode("[ -e " + temp / "tried" + " ] && { echo 'opencode 1.0'; exit 0; }; touch " +
                                temp / "tried" + "; exec sleep 30"),
                       setup);
    EXPECT_EQ(found.problem, std::nullopt);
    EXPECT_EQ(found.version, "opencode 1.0");
}

TEST_F(AgentDiscoveryPatienceTest, AVersionCheckThatNeverEndsInTimeTookTooLong) {
    setup.versionTimeout = 0.2;
    auto found = Agents::status(AgentKind::opencode, opencode(hanging()), setup);
    EXPECT_EQ(found.problem, "opencode --version took too long to answer.");
    EXPECT_EQ(found.problem, Agents::tookTooLong("opencode"));
    EXPECT_EQ(found.version, std::nullopt);
}

TEST_F(AgentDiscoveryPatienceTest, TheEnginesStopEndsACheckThatRunsAndLaterChecksRunAsUsual) {
    auto config = opencode(hanging());
    auto checking =
        std::async(std::launch::async, [&] { return Agents::status(AgentKind::opencode, config, setup); });
    pid_t check = 0;
    ASSERT_TRUE(test::eventually([&] {
        std::ifstream(temp / "check.pid") >> check;
        return check > 0;
    }));
    Agents::endProbes();
    ASSERT_EQ(checking.wait_for(5s), std::future_status::ready) << "the check runs on after the stop";
    EXPECT_EQ(checking.get().problem, "opencode --version did not run.");
    EXPECT_FALSE(ProcessTree::isAlive(check));

    auto later = Agents::status(AgentKind::opencode, opencode("echo 'opencode 1.1'"), setup);
    EXPECT_EQ(later.version, "opencode 1.1");
}

} // namespace
} // namespace fb
