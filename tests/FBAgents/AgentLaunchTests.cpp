#include "FBAgents/AgentLaunch.hpp"
#include "FBAgents/NativeApproval.hpp"

#include <gtest/gtest.h>

namespace fb {
namespace {

TEST(AgentLaunch, FreeCheckIsAPlainCommandUnderSupervisedAccess) {
    struct Case {
        std::string check;
        AccessMode access;
        std::optional<std::string> free;
    };
    const Case cases[] = {
        {"  make test  ", AccessMode::supervised, "make test"},
        {"\tnpm run lint\t", AccessMode::supervised, "npm run lint"},
        {"make test\n", AccessMode::supervised, "make test"},
        {"\r\n\u00A0make test\u2028\u3000", AccessMode::supervised, "make test"},
        {"./ci/check.sh --mode=fast a:b x-y", AccessMode::supervised, "./ci/check.sh --mode=fast a:b x-y"},
        {"make\x7F", AccessMode::supervised, "make\x7F"},
        {"make test", AccessMode::askAlways, std::nullopt},
        {"make test", AccessMode::readOnly, std::nullopt},
        {"make && rm -rf x", AccessMode::supervised, std::nullopt},
        {"echo $HOME", AccessMode::supervised, std::nullopt},
        {"ls *.c", AccessMode::supervised, std::nullopt},
        {"make # all", AccessMode::supervised, std::nullopt},
        {"make\ttest", AccessMode::supervised, std::nullopt},
        {"make\ntest", AccessMode::supervised, std::nullopt},
        {"make caf\u00E9", AccessMode::supervised, std::nullopt},
        {"", AccessMode::supervised, std::nullopt},
        {"   ", AccessMode::supervised, std::nullopt},
    };
    for (const auto& c : cases) {
        AgentLaunch launch;
        launch.check = c.check;
        launch.access = c.access;
        EXPECT_EQ(launch.freeCheck(), c.free) << c.check;
        // On work a confined agent wrote nothing is free.
        launch.cagedWork = true;
        EXPECT_EQ(launch.freeCheck(), std::nullopt) << c.check;
    }
}

TEST(NativeApproval, ConnectNamesTheTargetAndTheAgent) {
    auto web = NativeApproval::connect("t1", "github.com", 443, AgentKind::opencode, "/w", {});
    EXPECT_EQ(web, (NativeApproval{
                       "t1",
                       ApprovalKind::permissions,
                       "Connect to github.com",
                       "/w",
                       "OpenCode or a command it ran wants to reach github.com. Fern Bright keeps this task "
                       "off the network except for the hosts listed for OpenCode in Settings \u203A Agents.",
                       {},
                       ""}));
    EXPECT_EQ(NativeApproval::connect("t", "example.test", 80, AgentKind::dsh, "/w", {}).command,
              "Connect to example.test");

    auto other =
        NativeApproval::connect("t2", "example.test", 8080, AgentKind::mock, "/w", {"curl a", "curl b"});
    EXPECT_EQ(other.command, "Connect to example.test:8080");
    EXPECT_TRUE(other.reason.starts_with("Demo agent or a command it ran wants to reach example.test. "));
    EXPECT_EQ(other.detail, "Running now:\ncurl a\ncurl b");

    auto cut = NativeApproval::connect("t3", "h", 443, AgentKind::codex, "/w",
                                       std::vector<std::string>(100, std::string(100, 'x')));
    EXPECT_LE(cut.detail.size(), 4000u + 4);
    EXPECT_TRUE(cut.detail.ends_with("\n\u2026"));
}

} // namespace
} // namespace fb
