/*
 * Checks how an agent launch is turned into what the child process gets: its command line, its
 * environment and the briefing for its first message. It also covers how the child's error output
 * and failed commands are read back as a reason and an exit code. The functions under test are
 * called directly on GCodeSession, so no process is started. Most tests build a launch, change a
 * few fields and compare the complete result, which makes the order of arguments part of what is
 * checked.
 */
#include "tests/TempFolder.hpp"

#include "FBAgents/GCodeSession.hpp"
#include "FBAgents/ReadOnlyCommands.hpp"

#include "FBCore/HostError.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace fb {
namespace {

using Args = std::vector<std::string>;

// Leaves the other fields at their defaults, so a case that sets no spending limit expects no
// budget arguments.
AgentLaunch rodez(std::string model, AccessMode access = AccessMode::askAlways) {
    AgentLaunch launch;
    launch.kind = AgentKind::gcode;
    launch.model = std::move(model);
    launch.access = access;
    return launch;
}

// Returns the sentence of the HostError, or an empty string when the launch is accepted, so a
// missing refusal shows up as a mismatch with the expected sentence. Exceptions of another type
// pass through and fail the test.
std::string refusal(const AgentLaunch& launch) {
    try {
        GCodeSession::arguments(launch);
    } catch (const HostError& error) {
        return error.description;
    }
    return {};
}

TEST(GCodeArguments, FollowModelAccessEffortResumeAndSpendingLimit) {
    struct Case {
        const char* name;
        AgentLaunch launch;
        Args expected;
    };
    // Takes the launch by value and returns the changed copy, so that a case can adjust fields
    // inside the initializer list.
    auto with = [](AgentLaunch launch, auto change) {
        change(launch);
        return launch;
    };
    // The reserve is a tenth of the limit, capped at half a dollar: 3 gives 0.3, while 20 would
    // give 2 and is cut to 0.5. A limit of 0 still produces both budget arguments, unlike no limit
    // at all. For local and ollama models the limit is dropped.
    std::vector<Case> cases{
        {"provider and model",
         rodez("anthropic:claude-haiku-5-5"),
         {"--provider", "anthropic", "--model", "claude-haiku-5-5", "--permission-mode", "default"}},
        {"provider alone, read-only, effort and resume",
         with(rodez(" openai ", AccessMode::readOnly), [](auto& l) { l.effort = "high", l.resume = "g-1"; }),
         {"--provider", "openai", "--permission-mode", "plan", "--effort", "high", "--resume", "g-1"}},
        {"local model: the server's address and alias, no budget",
         with(rodez("local:/models/q.gguf"),
              [](auto& l) { l.baseURL = "http://127.0.0.1:9", l.spendLimit = 3; }),
         {"--base-url", "http://127.0.0.1:9", "--provider", "local", "--model", "local-gguf",
          "--permission-mode", "default"}},
        {"ollama pays nothing",
         with(rodez("ollama:qwen"), [](auto& l) { l.spendLimit = 3; }),
         {"--provider", "ollama", "--model", "qwen", "--permission-mode", "default"}},
        {"a limit of 3 dollars reserves 0.3",
         with(rodez("deepseek:chat"), [](auto& l) { l.spendLimit = 3; }),
         {"--provider", "deepseek", "--model", "chat", "--permission-mode", "default", "--budget-usd", "3",
          "--budget-reserve-usd", "0.3"}},
        {"the reserve is at most half a dollar",
         with(rodez("qwen"), [](auto& l) { l.spendLimit = 20; }),
         {"--provider", "qwen", "--permission-mode", "default", "--budget-usd", "20", "--budget-reserve-usd",
          "0.5"}},
        {"a limit of 0",
         with(rodez("qwen"), [](auto& l) { l.spendLimit = 0; }),
         {"--provider", "qwen", "--permission-mode", "default", "--budget-usd", "0", "--budget-reserve-usd",
          "0"}},
        {"extra arguments first; an own reserve wins",
         with(rodez("qwen"),
              [](auto& l) {
                  // The extra argument replaces only the computed reserve; --budget-usd is still
                  // added. --models passes although --model is refused below, so names must match
                  // whole and not by prefix.
                  l.spendLimit = 3, l.extraArgs = {"--models", "--budget-reserve-usd=2"};
              }),
         {"--models", "--budget-reserve-usd=2", "--provider", "qwen", "--permission-mode", "default",
          "--budget-usd", "3"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GCodeSession::arguments(c.launch), c.expected) << c.name;
}

TEST(GCodeArguments, SupervisedAllowsTheReadOnlyCommandsAndTheFreeCheck) {
    auto launch = rodez("anthropic", AccessMode::supervised);
    launch.check = "make test";
    auto args = GCodeSession::arguments(launch);
    Args expected{"--provider", "anthropic", "--permission-mode", "auto"};
    // The expected list is built from the same table the session is meant to use, with each
    // command as its own --allow pair, and the launch's check comes last.
    for (auto command : readOnlyCommands)
        expected.insert(expected.end(), {"--allow", "Bash(" + std::string(command) + ")"});
    expected.insert(expected.end(), {"--allow", "Bash(make test)"});
    EXPECT_EQ(args, expected);
    // Four arguments come first, so index 4 holds the first --allow and index 5 its value.
    EXPECT_EQ(expected[5], "Bash(pwd)");
    // 27 pairs are 26 read-only commands plus the check, 58 arguments in all. A change to the
    // command table needs a new count here.
    EXPECT_EQ(expected.size(), 4u + 2 * 27);
}

TEST(GCodeArguments, Refusals) {
    // A local model needs the server's address in baseURL; this launch leaves it unset and is
    // refused.
    auto local = rodez("local");
    std::vector<std::pair<AgentLaunch, std::string>> cases{
        {rodez("gpt-4"), "“gpt-4” is not a R-Odez model. Write it as provider:model, for example "
                         "anthropic:claude-haiku-5-5, or local."},
        {rodez(""), "No model is chosen for R-Odez. Pick one in Settings › Agents."},
        {local, "The local model server is not running."},
    };
    // Covers flags with and without a value, long and short. The harmless --ok in front shows that
    // the check looks past the first extra argument.
    for (auto flag : {"--model=x", "-p", "--budget-usd", "--allow=Bash(rm)", "-c"}) {
        auto launch = rodez("anthropic");
        launch.extraArgs = {"--ok", flag};
        // The sentence repeats the argument as given, value included, as in "--allow=Bash(rm)".
        cases.push_back({launch, std::string("Fern Bright sets ") + flag +
                                     " for R-Odez itself. Remove it from R-Odez's extra arguments."});
    }
    for (const auto& [launch, sentence] : cases)
        EXPECT_EQ(refusal(launch), sentence);
}

TEST(GCodeArguments, DollarAmounts) {
    for (auto [amount, text] : std::vector<std::pair<double, std::string>>{
             {2, "2"}, {1.5, "1.5"}, {0.25, "0.25"}, {0.123456, "0.1235"}, {10, "10"}, {0, "0"}, {-4, "0"}})
        EXPECT_EQ(GCodeSession::dollars(amount), text) << amount;
}

TEST(GCodeEnvironment, SetsDesktopModeRipgrepAndDropsProxiesForLocalModels) {
    test::TempFolder temp;
    // The program lies two folders below pkg and rg in a sibling tree, so the lookup has to climb
    // from the program's folder up to pkg to find it.
    auto program = temp.write("pkg/bin/sub/rodez", "");
    auto rg = temp.write("pkg/ripgrep-runtime/bin/rg", "");
    std::filesystem::permissions(rg, std::filesystem::perms::owner_all);
    auto launch = rodez("anthropic:x");
    launch.executable = program;
    launch.environment = {{"GCODE_DESKTOP", "0"}, {"HTTPS_PROXY", "http://proxy:1"}, {"API_KEY", "k"}};
    auto environment = GCodeSession::environment(launch);
    // GCODE_DESKTOP is forced to 1 over the launch's own 0, while the proxy stays because this
    // model is not local.
    EXPECT_EQ(environment, (Environment{{"GCODE_DESKTOP", "1"},
                                        {"GCODE_RG_PATH", rg},
                                        {"HTTPS_PROXY", "http://proxy:1"},
                                        {"API_KEY", "k"}}));

    // A GCODE_RG_PATH set by the launch wins over the rg that could still be found on disk.
    launch.environment["GCODE_RG_PATH"] = "";
    launch.model = "local";
    environment = GCodeSession::environment(launch);
    // For a local model HTTPS_PROXY is removed and both spellings of the no-proxy variable are set
    // to *, so requests to the local server go direct. Unrelated variables such as API_KEY stay.
    EXPECT_EQ(environment, (Environment{{"GCODE_DESKTOP", "1"},
                                        {"GCODE_RG_PATH", ""},
                                        {"API_KEY", "k"},
                                        {"NO_PROXY", "*"},
                                        {"no_proxy", "*"}}));
}

// The check command joins the commands named in the text. Resuming a session or using another
// access mode gives no briefing.
TEST(GCodeBriefing, OnlyForANewSupervisedSession) {
    auto launch = rodez("anthropic", AccessMode::supervised);
    launch.check = "npm test";
    EXPECT_EQ(
        GCodeSession::briefing(launch),
        "\n\n---\nHow this session is run: you are working under Fern Bright, and a person may not be "
        "watching. "
        "A shell command waits for their approval unless it is exactly one of these, on its own: `pwd`, "
        "`ls`, "
        "`git status`, `git diff`, `npm test`. So read and search files with the file tools (FileRead, Grep, "
        "Glob, ListDir) rather than the shell, do not chain commands with && or ;, and use relative paths "
        "inside the current folder.");
    launch.resume = "g-1";
    EXPECT_EQ(GCodeSession::briefing(launch), "");
    EXPECT_EQ(GCodeSession::briefing(rodez("anthropic", AccessMode::askAlways)), "");
}

TEST(GCodeExit, ReasonAndExitCodes) {
    // The last line marked Error: or Fatal: wins, here the second of three, and blanks around the
    // mark and the text are trimmed. The marks are case-sensitive, so the next input falls back to
    // the general sentence.
    EXPECT_EQ(GCodeSession::exitReason("Error: first\n  Fatal:  disk full \t\nnot this\n"), "disk full");
    EXPECT_EQ(GCodeSession::exitReason("error: lower case\nwarning\n"), "The agent process exited");
    EXPECT_EQ(GCodeSession::exitReason("Error:\n"), "");

    using S = ItemStatus;
    struct Case {
        S status;
        std::optional<std::string> error;
        std::optional<std::int32_t> code;
    };
    // A code is read from the error text only for a failed item; success gives 0 and a declined
    // item gives none even if its text names one. 99999999999 does not fit in 32 bits (the maximum
    // is 2147483647) and the Arabic-Indic digit is not accepted, so both give no code.
    for (const auto& c : std::vector<Case>{{S::ok, std::nullopt, 0},
                                           {S::failed, "Command exited with code 2", 2},
                                           {S::failed, "Exit status 127: not found", 127},
                                           {S::failed, "exit code 99999999999", std::nullopt},
                                           {S::failed, "exit code ٣", std::nullopt},
                                           {S::failed, "it broke", std::nullopt},
                                           {S::failed, std::nullopt, std::nullopt},
                                           {S::declined, "exit code 1", std::nullopt}})
        EXPECT_EQ(GCodeSession::exitCode(c.status, c.error), c.code) << c.error.value_or("none");
}

} // namespace
} // namespace fb
