/*
 * Checks the notices and the start plan that the composer view derives from the model, the
 * composer state, the host settings and the clock. A test sets up a ComposerHarness, changes one
 * input at a time and calls h.view() again, so each expectation rests on the steps before it. Most
 * notices are compared as rendered text lines in order, which makes a change of wording, tone,
 * button or sequence fail alike. Button actions and notice ids are not part of that text and are
 * compared separately where they matter.
 */
#include "ComposerFixture.hpp"

namespace fb::testing_app {
namespace {

/// Each notice as "warn|info: message [button]".
std::vector<std::string> noticeLines(const ComposerView& view) {
    std::vector<std::string> lines;
    for (const auto& n : view.notices) {
        // Any tone other than warn prints as "info: ", so this prefix alone does not tell two
        // non-warning tones apart.
        auto line = std::string(n.tint == Tone::warn ? "warn: " : "info: ") + n.message;
        // Only the button's label goes into the line. What a click does has to be checked through
        // button->action.
        if (n.button) line += " [" + n.button->text + "]";
        lines.push_back(line);
    }
    return lines;
}

const std::string demoNotice =
    "info: The demo agent needs no account. It makes one small edit and asks for one "
    "approval, so you can try the whole loop.";

TEST(ComposerNotices, TheAgentSlot) {
    ComposerHarness h;
    using enum AgentKind;
    h.model.draftAgent.set(mock);
    EXPECT_EQ(noticeLines(h.view()), std::vector<std::string>{demoNotice});

    struct Case {
        const char* name;
        std::vector<AgentStatus> agents;
        AgentKind chosen;
        std::vector<std::string> lines;
        // The agent the button must switch to. With nullopt the loop checks no action: the broken
        // demo agent has no button to offer, and the R-Odez button opens Settings, which is
        // checked after the loop.
        std::optional<AgentKind> switchTo;
    };
    const Case cases[] = {
        {"another agent",
         {agentStatus(codex, "Codex was not found."), agentStatus(claude)},
         codex,
         {"warn: Codex was not found. [Use Claude Code]"},
         claude},
        {"no other agent",
         {agentStatus(codex, "Codex was not found.")},
         codex,
         {"warn: Codex was not found. [Use the Demo Agent]"},
         mock},
        {"the broken demo agent",
         {agentStatus(mock, "The demo agent is off.")},
         mock,
         {"warn: The demo agent is off."},
         std::nullopt},
        {"R-Odez without a model",
         {agentStatus(gcode)},
         gcode,
         {"warn: No model is chosen for R-Odez yet. [Open Settings]"},
         std::nullopt},
    };
    // The rows share one harness, so the agents and the choice of the last row stay in force once
    // the loop ends.
    for (const auto& c : cases) {
        h.report(c.agents);
        h.model.draftAgent.set(c.chosen);
        auto view = h.view();
        EXPECT_EQ(noticeLines(view), c.lines) << c.name;
        if (c.switchTo) {
            EXPECT_EQ(view.notices[0].button->action,
                      ComposerAction{ComposerAction::chooseAgent{*c.switchTo}});
        }
    }
    // This relies on the R-Odez row being the last one in the table. Moving that row or adding one
    // after it changes which notice is looked at here.
    EXPECT_EQ(h.view().notices[0].button->action, ComposerAction{ComposerAction::openSettings{}});
    h.state.modelName = "  ";
    EXPECT_EQ(h.view().notices.size(), 1u) << "a blank model is no model";
    h.state.modelName = "anthropic:claude-sonnet";
    EXPECT_TRUE(h.view().notices.empty());
}

// A notice from the host is shown with the agent's name in front, "Codex: Not signed in...", while
// a problem is shown in its own words. No agent is chosen at first, and the view speaks of Codex,
// the first one reported.
TEST(ComposerNotices, TheHostsWordOnTheAgent) {
    ComposerHarness h;
    using enum AgentKind;
    auto codexStatus = agentStatus(codex);
    codexStatus.notice = "Not signed in. Run codex login.";
    auto claudeStatus = agentStatus(claude);
    claudeStatus.notice = "Not signed in.";
    // Claude stands before OpenCode in the list but carries a notice itself, so the button must
    // pass over it and offer OpenCode.
    h.report({codexStatus, claudeStatus, agentStatus(opencode)});
    EXPECT_EQ(noticeLines(h.view()),
              std::vector<std::string>{"warn: Codex: Not signed in. Run codex login. [Use OpenCode]"});
    // With OpenCode gone, no agent without a notice is left and the button disappears. A problem
    // is treated differently: there the demo agent is offered as a last resort.
    h.report({codexStatus, claudeStatus});
    EXPECT_EQ(noticeLines(h.view()),
              std::vector<std::string>{"warn: Codex: Not signed in. Run codex login."});
    // Codex now has both a problem and a notice and must still give a single line. Claude is
    // reported afresh without its notice, so it can be offered again.
    codexStatus.problem = "Codex was not found.";
    h.report({codexStatus, agentStatus(claude)});
    h.model.draftAgent.set(codex);
    EXPECT_EQ(noticeLines(h.view()), std::vector<std::string>{"warn: Codex was not found. [Use Claude Code]"})
        << "a problem hides the notice";
}

// Starts each test with three agents and no fallback. A test that needs one calls fallback(), and
// out() makes Codex run into its limit.
struct UsageNoticeTest : testing::Test {
    ComposerHarness h;
    UsageNoticeTest() {
        h.report(
            {agentStatus(AgentKind::codex), agentStatus(AgentKind::claude), agentStatus(AgentKind::gcode)});
        // An empty fallback model is what counts as "no fallback" in these tests; the line then
        // offers to set one up.
        h.settings([](HostSettings& s) { s.fallbackModel.clear(); });
    }
    // Reports Codex as having reached its limit. Without a reset time, the time of observation
    // decides how long the report counts.
    void out(std::optional<Date> resets, Date observed) {
        auto status = agentStatus(AgentKind::codex);
        status.limit = UsageLimit{};
        status.limit->reached = true;
        status.limit->resetsAt = resets;
        status.limit->observedAt = observed;
        h.status(status);
    }
    void fallback() {
        h.settings([](HostSettings& s) {
            s.fallbackAgent = AgentKind::gcode;
            // The part before the colon is left out of the notices, so this model appears as
            // "qwen3-coder".
            s.fallbackModel = "ollama:qwen3-coder";
        });
    }
};

TEST_F(UsageNoticeTest, OutOfUsageWithAndWithoutAFallback) {
    out(h.now.adding(3600), h.now.adding(-60));
    // The reset text is produced from the same limit and the same clock as the view, so the test
    // does not depend on how a time is written. Codex is at index 0 because the fixture reports it
    // first.
    auto reset = *h.model.host()->agents[0].limit->resetText(h.now);
    EXPECT_EQ(noticeLines(h.view()),
              std::vector<std::string>{"warn: Codex is out of usage until " + reset +
                                       ". The task will stop and wait for you unless a "
                                       "fallback is set up. [Open Settings]"});
    // The fallback stays set for the rest of this test, so the later empty lists come from the
    // expired limit and not from a missing fallback.
    fallback();
    EXPECT_EQ(noticeLines(h.view()),
              std::vector<std::string>{"warn: Codex is out of usage until " + reset +
                                       ". This task will run on R-Odez (qwen3-coder) instead."});

    out(std::nullopt, h.now.adding(-899));
    EXPECT_EQ(noticeLines(h.view()),
              std::vector<std::string>{
                  "warn: Codex is out of usage. This task will run on R-Odez (qwen3-coder) instead."})
        << "without a reset time it lasts 900 seconds";
    // The bound itself is already outside: an observation 899 seconds old still counts, one 900
    // seconds old does not.
    out(std::nullopt, h.now.adding(-900));
    EXPECT_TRUE(h.view().notices.empty());
    // The observation is 60 seconds old and would count on its own, but a reset time one second in
    // the past ends the notice.
    out(h.now.adding(-1), h.now.adding(-60));
    EXPECT_TRUE(h.view().notices.empty()) << "reset already";
}

// The fallback names the agent that is itself out of usage, so no handover may be promised. The
// one line expected is the budget line with its "stops and waits" ending, as plain information and
// without a button.
TEST_F(UsageNoticeTest, AFallbackOnTheSameAgentLeavesTheBudgetLine) {
    h.settings([](HostSettings& s) {
        s.fallbackAgent = AgentKind::codex;
        s.fallbackModel = "gpt-5";
    });
    out(h.now.adding(3600), h.now.adding(-60));
    // The choice is a percentage of the weekly allowance here, so 5 becomes "After 5%".
    h.state.budgetChoice = 5;
    h.model.setMode(ViewMode::pro);
    EXPECT_EQ(noticeLines(h.view()),
              std::vector<std::string>{
                  "info: After 5% of Codex's weekly allowance, the task stops and waits for you."});
}

TEST_F(UsageNoticeTest, TheBudgetLineByModeAndFallback) {
    h.state.budgetChoice = 5;
    const std::string line = "After 5% of Codex's weekly allowance, the task stops and waits for you.";
    const std::string handover = "After 5% of Codex's weekly allowance, R-Odez (qwen3-coder) takes over.";
    // Without a fallback the line is a warning with a button in every mode. Looping over allCases
    // brings a newly added mode under the same rule.
    for (auto mode : allCases<ViewMode>()) {
        h.model.setMode(mode);
        EXPECT_EQ(noticeLines(h.view()), std::vector<std::string>{"warn: " + line + " [Set Up a Fallback]"})
            << rawValue(mode);
    }
    // With a fallback nothing needs the user's attention: the simple and expert modes show
    // nothing, and pro keeps an informational line whose ending changes to the handover.
    fallback();
    h.model.setMode(ViewMode::simple);
    EXPECT_TRUE(h.view().notices.empty());
    h.model.setMode(ViewMode::expert);
    EXPECT_TRUE(h.view().notices.empty());
    h.model.setMode(ViewMode::pro);
    EXPECT_EQ(noticeLines(h.view()), std::vector<std::string>{"info: " + handover});
}

TEST(ComposerNotices, SpendingAndOutputLinesInProModeOnly) {
    ComposerHarness h;
    h.report({agentStatus(AgentKind::dsh), agentStatus(AgentKind::opencode)});
    h.model.draftAgent.set(AgentKind::dsh);
    h.model.setMode(ViewMode::pro);
    auto lines = noticeLines(h.view());
    // Stops the test on a wrong count, because the next line reads lines[0]. Only the start of
    // that text is compared.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("info: Up to 5 times the longest answer deepseek-flash")) << lines[0];
    h.model.setMode(ViewMode::expert);
    EXPECT_TRUE(h.view().notices.empty());

    h.model.draftAgent.set(AgentKind::opencode);
    // The notice drops the leading "openrouter/" and keeps the rest, "x-ai/grok-4".
    h.state.modelName = "openrouter/x-ai/grok-4";
    h.state.spendChoice = 1;
    h.model.setMode(ViewMode::pro);
    EXPECT_EQ(
        noticeLines(h.view()),
        std::vector<std::string>{"info: Up to $1 on x-ai/grok-4. Then the task stops and waits for you."});
}

TEST(ComposerNotices, DeepSeekAsksNothing) {
    ComposerHarness h;
    h.report({agentStatus(AgentKind::dsh)});
    h.model.draftAgent.set(AgentKind::dsh);
    h.settings([](HostSettings& s) { s.defaultAccess = AccessMode::askAlways; });
    EXPECT_TRUE(h.view().notices.empty()) << "the settings' default does not count";
    // The same access mode now comes from the draft, an explicit choice for this task, and that is
    // what brings the notice up.
    h.model.draftAccess.set(AccessMode::askAlways);
    EXPECT_EQ(
        noticeLines(h.view()),
        std::vector<std::string>{"info: DeepSeek Harness cannot ask before each command or edit. On it this "
                                 "works as Supervised does: free inside its worktree, and kept there and off "
                                 "the network by Fern Bright’s sandbox."});
}

// Follows the repository's notices from unknown to fully set up. The dirty checkout comes first,
// then the warnings in their own order, then the check.
TEST(ComposerNotices, TheRepositorySlot) {
    ComposerHarness h;
    h.model.projects.set({project(200, "web")});
    h.model.draftAgent.set(AgentKind::codex);
    EXPECT_TRUE(h.view().notices.empty()) << "no check notice before the repository is known";

    // In RepoInfo the third value marks uncommitted changes, the fourth lists the warnings and the
    // last is the suggested check command, empty when there is none.
    h.model.repos.set(
        {{id(200), RepoInfo{{}, "main", true, {"Git LFS is not installed.", "Shallow clone."}, ""}}});
    EXPECT_EQ(
        noticeLines(h.view()),
        (std::vector<std::string>{"info: Your checkout has uncommitted changes. Tasks start from the last "
                                  "commit, so those changes are not included.",
                                  "info: Git LFS is not installed.", "info: Shallow clone.",
                                  "info: No check command is set for web, so results will be marked "
                                  "unverified."}));
    // The task must be in the model before it is named as a dependency. With one chosen the new
    // task starts from saved results, so the state of the checkout no longer matters and the first
    // warning moves to index 0.
    h.put({task(1, TaskState::reviewReady, 1)});
    h.state.dependsOn = {id(1)};
    EXPECT_EQ(h.view().notices[0].id, "warning:Git LFS is not installed.")
        << "a dependency leaves the checkout out";

    // A clean checkout without warnings leaves the check notice alone. The suggested command turns
    // it from a statement into an offer whose action carries the project and the command.
    h.model.repos.set({{id(200), RepoInfo{{}, "main", false, {}, "npm test"}}});
    auto view = h.view();
    EXPECT_EQ(noticeLines(view),
              std::vector<std::string>{
                  "info: No check command is set. Use “npm test” to verify every result? [Use It]"});
    EXPECT_EQ(view.notices[0].button->action,
              (ComposerAction{ComposerAction::useCheck{id(200), "npm test"}}));
    // A check command of the project's own silences both forms of the notice.
    h.model.projects.set({project(200, "web", "make test")});
    EXPECT_TRUE(h.view().notices.empty());
}

// Sets up five notices at once: the host's word, the spending line of pro mode, the access notice,
// the dirty checkout and the missing check. Ids are compared instead of texts, so rewording a
// notice does not break the order test.
TEST(ComposerNotices, SlotsKeepTheirOrder) {
    ComposerHarness h;
    auto status = agentStatus(AgentKind::dsh);
    status.notice = "The key is about to expire.";
    h.report({status});
    h.model.draftAgent.set(AgentKind::dsh);
    h.model.draftAccess.set(AccessMode::askAlways);
    h.model.setMode(ViewMode::pro);
    h.model.projects.set({project(200, "web")});
    h.model.repos.set({{id(200), RepoInfo{{}, "", true, {}, ""}}});
    std::vector<std::string> ids;
    for (const auto& n : h.view().notices)
        ids.push_back(n.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"host", "usage", "asking", "dirty", "check"}));
}

TEST(ComposerNotices, ThePlanTellsWhatStartingDoes) {
    ComposerHarness h;
    h.model.setMode(ViewMode::expert);
    h.settings([](HostSettings& s) {
        s.worktreeRoot = "/home/ann/trees";
        s.branchPrefix = "fb/";
        s.maxActive = 3;
        s.approvalMinutes = 20;
        s.turnTimeoutMinutes = 45;
    });
    // Capitals, spaces and punctuation in the name show how the folder is formed: "Web App (2)!"
    // becomes "web-app-2".
    auto web = project(200, "Web App (2)!");
    web.path = "/home/ann/src/web";
    web.setupCommand = "npm ci";
    h.model.projects.set({web});
    using Rows = std::vector<PlanRow>;
    // The last value of a row is true where the text is a path, a branch or a command, and false
    // where it is a phrase. Title and id appear as placeholders, and paths below the home folder
    // are shortened to "~".
    EXPECT_EQ(
        h.view().plan,
        (Rows{
            {"Repository", "~/src/web", true},
            {"Worktree", "~/trees/web-app-2/<title>-<id>", true},
            {"Branch", "fb/<title>-<id>", true},
            {"Starts from", "the checkout's current commit", false},
            {"Setup", "npm ci", true},
            {"Check", "none; the result will be unverified", false},
            {"Budget", "none; the task runs until the subscription itself runs out", false},
            {"Limits", "3 agents at once · approvals expire after 20 min · a turn stops after 45 min", false},
        }));

    web.path = "/srv/web";
    web.setupCommand.clear();
    web.testCommand = "make check";
    h.model.projects.set({web});
    h.state.baseRef = "feature";
    h.state.budgetChoice = 5;
    // The indexes follow the eight rows above: 3 is where the task starts from, 4 the setup, 5 the
    // check and 6 the budget. A path outside the home folder is shown in full.
    auto plan = h.view().plan;
    EXPECT_EQ(plan[0].value, "/srv/web");
    EXPECT_EQ(plan[3].value, "feature");
    EXPECT_EQ(plan[4], (PlanRow{"Setup", "none", false}));
    EXPECT_EQ(plan[5], (PlanRow{"Check", "make check", true}));
    EXPECT_EQ(plan[6].value, "After 5% of Codex's weekly allowance, the task stops and waits for you.");

    h.put({task(1, TaskState::reviewReady, 1), task(2, TaskState::reviewReady, 2)});
    // Dependencies take precedence over the base "feature", which is still set in the state.
    h.state.dependsOn = {id(1)};
    EXPECT_EQ(h.view().plan[3].value, "the saved results of 1 task");
    h.state.dependsOn = {id(1), id(2)};
    EXPECT_EQ(h.view().plan[3].value, "the saved results of 2 tasks");

    h.report({agentStatus(AgentKind::dsh), agentStatus(AgentKind::opencode)});
    h.model.draftAgent.set(AgentKind::dsh);
    // False means no limit on the output. For this agent the seventh row is "Output" in place of
    // "Budget", and the number of rows stays at eight.
    h.state.outputChoice = false;
    plan = h.view().plan;
    ASSERT_EQ(plan.size(), 8u);
    EXPECT_EQ(plan[6],
              (PlanRow{"Output", "no limit; the task writes what it takes, billed to your DeepSeek account",
                       false}));
    h.model.draftAgent.set(AgentKind::opencode);
    h.state.modelName = "openrouter/x-ai/grok-4";
    plan = h.view().plan;
    EXPECT_EQ(plan[6], (PlanRow{"Budget", "none; the task spends what it takes on x-ai/grok-4", false}));
    // Leaving expert mode empties the plan, although all its inputs are still there.
    h.model.setMode(ViewMode::pro);
    EXPECT_TRUE(h.view().plan.empty());
}

} // namespace
} // namespace fb::testing_app
