/*
 * Checks how a launch description is turned into the command line for Claude Code, and how the
 * last line of an error stream is picked out. The argument tests fill an AgentLaunch, pass it to
 * the static ClaudeSession::arguments and, unless the launch must be refused, compare the whole
 * vector, so that the order of the arguments is pinned as well as their presence. Expected vectors
 * are joined from the shared fixed list and the parts that vary.
 */
#include "FBAgents/ClaudeSession.hpp"

#include "FBCore/HostError.hpp"

#include <gtest/gtest.h>

namespace fb {
namespace {

using Args = std::vector<std::string>;

// Ends with the flag --permission-mode, so whatever is appended first has to be the mode itself,
// such as default or plan.
const Args fixed{"-p",
                 "--output-format",
                 "stream-json",
                 "--input-format",
                 "stream-json",
                 "--verbose",
                 "--include-partial-messages",
                 "--permission-prompt-tool",
                 "stdio",
                 "--permission-mode"};

Args operator+(Args a, const Args& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Settings come before the model, and effort before resume. The check " make test " is trimmed
// before it becomes an allow rule, while one with shell operators gives no rule. Extra arguments
// go in front: their --settings and --effort suppress the generated ones, but sonnet is still
// added after haiku.
TEST(ClaudeArguments, FollowAccessModelEffortResumeAndExtraArguments) {
    struct Case {
        const char* name;
        AccessMode access;
        std::string model, effort, resume, check;
        Args extra;
        Args expected;
    };
    const std::string ask = R"({"permissions":{"ask":["Bash"]}})";
    const std::string plan = R"({"useAutoModeDuringPlan":false})";
    std::vector<Case> cases{
        {"ask always with a model",
         AccessMode::askAlways,
         "opus",
         "",
         "",
         "",
         {},
         fixed + Args{"default", "--settings", ask, "--model", "opus"}},
        {"supervised without a free check",
         AccessMode::supervised,
         "",
         "high",
         "s-1",
         "",
         {},
         fixed + Args{"acceptEdits", "--effort", "high", "--resume", "s-1"}},
        {"supervised with a free check",
         AccessMode::supervised,
         "",
         "",
         "",
         " make test ",
         {},
         fixed + Args{"acceptEdits", "--settings", R"x({"permissions":{"allow":["Bash(make test)"]}})x"}},
        {"supervised with a check that is not plain",
         AccessMode::supervised,
         "",
         "",
         "",
         "make && rm -rf /",
         {},
         fixed + Args{"acceptEdits"}},
        {"read-only", AccessMode::readOnly, "", "", "", "", {}, fixed + Args{"plan", "--settings", plan}},
        {"extra arguments first; their settings and effort win, their model does not", AccessMode::readOnly,
         "sonnet", "low", "", "", Args{"--settings={}", "--effort", "max", "--model", "haiku"},
         Args{"--settings={}", "--effort", "max", "--model", "haiku"} + fixed +
             Args{"plan", "--model", "sonnet"}},
    };
    for (const auto& c : cases) {
        AgentLaunch launch;
        launch.kind = AgentKind::claude;
        launch.access = c.access;
        launch.model = c.model;
        launch.effort = c.effort;
        launch.resume = c.resume;
        launch.check = c.check;
        launch.extraArgs = c.extra;
        EXPECT_EQ(ClaudeSession::arguments(launch), c.expected) << c.name;
    }
}

// All rows carry the same check, yet only the uncaged supervised one turns it into an allow rule.
// Caging adds the restricted flags straight after the mode and leaves the ask and plan settings in
// place.
TEST(ClaudeArguments, OnCagedWorkLoadNothingOfTheWorktreeAndPreAllowNothing) {
    const Args restricted{"--setting-sources", "user", "--strict-mcp-config"};
    // The x delimiter is needed since the JSON itself contains a closing parenthesis followed by a
    // quote, which would end a plain raw string.
    const std::string allow = R"x({"permissions":{"allow":["Bash(make test)"]}})x";
    struct Case {
        AccessMode access;
        bool caged;
        Args expected;
    };
    const Case cases[] = {
        {AccessMode::supervised, false, fixed + Args{"acceptEdits", "--settings", allow}},
        {AccessMode::supervised, true, fixed + Args{"acceptEdits"} + restricted},
        {AccessMode::askAlways, false,
         fixed + Args{"default", "--settings", R"({"permissions":{"ask":["Bash"]}})"}},
        {AccessMode::askAlways, true,
         fixed + Args{"default"} + restricted + Args{"--settings", R"({"permissions":{"ask":["Bash"]}})"}},
        {AccessMode::readOnly, true,
         fixed + Args{"plan"} + restricted + Args{"--settings", R"({"useAutoModeDuringPlan":false})"}},
    };
    for (const auto& c : cases) {
        AgentLaunch launch;
        launch.kind = AgentKind::claude;
        launch.access = c.access;
        launch.check = "make test";
        launch.cagedWork = c.caged;
        EXPECT_EQ(ClaudeSession::arguments(launch), c.expected) << rawValue(c.access) << " " << c.caged;
    }
}

TEST(ClaudeArguments, RefuseBypassedPermissionChecks) {
    for (std::string extra : {"--dangerously-skip-permissions", "--allow-dangerously-skip-permissions",
                              "--permission-mode=bypassPermissions"}) {
        AgentLaunch launch;
        // An accepted flag stands in front, so the refusal has to look beyond the first extra
        // argument.
        launch.extraArgs = {"--verbose", extra};
        try {
            ClaudeSession::arguments(launch);
            ADD_FAILURE() << extra;
        } catch (const HostError& error) {
            EXPECT_EQ(error.description,
                      "Fern Bright never runs Claude Code with permission checks bypassed. Remove " + extra +
                          " from its extra arguments.");
        }
    }
}

// Blank lines at the end are skipped and the line found is trimmed; the Unicode line and paragraph
// separators do not count as content. Input made only of blanks gives an empty result, and 400
// characters are cut to 300 plus a newline and an ellipsis.
TEST(ClaudeArguments, LastLineOfStandardError) {
    EXPECT_EQ(ClaudeSession::lastLine("first\n  last one \t\n \n"), "last one");
    EXPECT_EQ(ClaudeSession::lastLine("a\r\nb\u2028 \u2029"), "b");
    EXPECT_EQ(ClaudeSession::lastLine(" \n\t\n"), "");
    EXPECT_EQ(ClaudeSession::lastLine(std::string(400, 'x')), std::string(300, 'x') + "\n…");
}

} // namespace
} // namespace fb
