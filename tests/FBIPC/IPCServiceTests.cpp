/*
 * Pins down the strings a LocalService derives from its variant, the team texts it accepts and the
 * code requirement it builds for a peer. The expected texts are written out in full, so a change
 * to a generated name or requirement fails here. Each service is made from a variant alone; the
 * requirement also takes the peer's identifier and an optional team, and gives either a string or
 * a HostError.
 */
#include "FBIPC/IPCService.hpp"

#include "FBCore/HostError.hpp"

#include <gtest/gtest.h>

namespace fb {
namespace {

TEST(LocalService, NamesOfAVariant) {
    struct Case {
        std::string variant, name, clientID;
    };
    // An empty variant drops its whole segment, dot included: "local.fernbright.host", not
    // "local.fernbright..host".
    for (const Case& c : std::vector<Case>{
             {"", "local.fernbright.host", "local.fernbright.mac"},
             {"v", "local.fernbright.v.host", "local.fernbright.v.mac"},
             // Used unchanged: no trimming, no change of case, dots kept.
             {"Beta.2", "local.fernbright.Beta.2.host", "local.fernbright.Beta.2.mac"},
             {" x ", "local.fernbright. x .host", "local.fernbright. x .mac"},
         }) {
        LocalService service(c.variant);
        EXPECT_EQ(service.name, c.name) << c.variant;
        EXPECT_EQ(service.clientID, c.clientID) << c.variant;
        EXPECT_EQ(service.plistName(), c.name + ".plist");
        EXPECT_EQ(service.hostID(), c.name);
    }
}

TEST(LocalService, TeamNeedsTenCapitalsOrDigits) {
    EXPECT_EQ(LocalService::wellFormedTeam("AB12CD34EF"), "AB12CD34EF");
    EXPECT_EQ(LocalService::wellFormedTeam("0123456789"), "0123456789");
    // Each text breaks the rule in one way: length, case or a foreign character. The last is built
    // with an explicit length of 10, so its NUL counts and only the character check can refuse it.
    for (const std::string& text :
         std::vector<std::string>{"", "AB12CD34E", "AB12CD34EF0", "ab12CD34EF", "AB12CD34E ",
                                  "AB12CD34E\xC3\x84", "AB12-D34EF", std::string("AB12CD34E\0", 10)})
        EXPECT_EQ(LocalService::wellFormedTeam(text), std::nullopt) << text;
}

TEST(LocalService, TheBuildsTeamIsWellFormed) {
    // The programs refuse to run without one; the build setting must pass its own check.
    ASSERT_TRUE(LocalService::team());
    EXPECT_EQ(LocalService::wellFormedTeam(*LocalService::team()), LocalService::team());
}

TEST(LocalService, RequirementNamesThePeerAndTheTeam) {
    LocalService service("v");
    EXPECT_EQ(service.requirement("local.fernbright.v.mac", "AB12CD34EF"),
              "anchor apple generic and identifier \"local.fernbright.v.mac\" and certificate "
              "leaf[subject.OU] = \"AB12CD34EF\"");
    EXPECT_EQ(service.requirement("local.fernbright.v.host", "AB12CD34EF"),
              "anchor apple generic and identifier \"local.fernbright.v.host\" and certificate "
              "leaf[subject.OU] = \"AB12CD34EF\"");
}

TEST(LocalService, RequirementRefusesForeignPeersAndAMissingTeam) {
    const HostError refused("The background service needs components signed by the same developer team.");
    LocalService service("v");
    struct Case {
        std::string identifier;
        std::optional<std::string> team;
    };
    // The first two rows have a good team but another variant's name; the last two have the right
    // name but no team.
    for (const Case& c : std::vector<Case>{{"local.fernbright.host", "AB12CD34EF"},
                                           {"local.fernbright.w.mac", "AB12CD34EF"},
                                           {"local.fernbright.v.mac", std::nullopt},
                                           {"local.fernbright.v.host", std::nullopt}}) {
        try {
            service.requirement(c.identifier, c.team);
            // Without this, a call that returns normally would let the row pass.
            ADD_FAILURE() << c.identifier << " was accepted";
        } catch (const HostError& error) {
            EXPECT_EQ(error, refused);
        }
    }
}

} // namespace
} // namespace fb
