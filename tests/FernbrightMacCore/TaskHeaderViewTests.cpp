/*
 * Checks what the task header shows for a task: its title, status and buttons, and the summary
 * line of project, agent, access, attempt, branch and budget. The tests change a TaskRecord step
 * by step and ask taskHeader or taskMeta again after each change, so later expectations build on
 * fields set earlier in the same test. The view mode, the inspector and the project list come from
 * the harness model. Buttons carry the command they would send, which lets the tests compare it
 * without pressing anything.
 */
#include "ViewModelFixture.hpp"

#include "FernbrightMac/Core/TaskHeaderView.hpp"

namespace fb::testing_app {
namespace {

TEST(TaskDetailHeader, StopButtonByState) {
    ScreenHarness h;
    struct Case {
        TaskState state;
        std::optional<std::string> stop;
    };
    // Stopping still offers a button, under a stronger title, so a task that does not react can be
    // pressed again. Finalizing offers none, although verifying does.
    const Case cases[] = {
        {TaskState::queued, std::nullopt},      {TaskState::starting, "Stop"},
        {TaskState::running, "Stop"},           {TaskState::waitingApproval, "Stop"},
        {TaskState::stopping, "Force Stop"},    {TaskState::stopped, std::nullopt},
        {TaskState::finalizing, std::nullopt},  {TaskState::verifying, "Stop"},
        {TaskState::reviewReady, std::nullopt}, {TaskState::accepted, std::nullopt},
        {TaskState::failed, std::nullopt},      {TaskState::cancelled, std::nullopt},
        {TaskState::attention, std::nullopt},
    };
    for (const auto& c : cases) {
        auto t = task(1, c.state);
        auto header = taskHeader(h.model, t, h.localizer);
        // This has to be an ASSERT, because the lines below dereference header.stop whenever the
        // case expects a button.
        ASSERT_EQ(header.stop.has_value(), c.stop.has_value()) << rawValue(c.state);
        if (!c.stop) continue;
        EXPECT_EQ(header.stop->title, *c.stop);
        EXPECT_EQ(header.stop->tooltip, "Ask the agent to stop. Shown as stopping until it confirms.");
        // "Stop" and "Force Stop" carry the same stop command, so the difference between them lies
        // in the title alone.
        EXPECT_EQ(header.stop->op, (CommandOp{CommandOp::stop{t.id}}));
    }
}

TEST(TaskDetailHeader, ButtonsGiveWayToTheExpertInspector) {
    ScreenHarness h;
    auto t = task(1, TaskState::running);
    auto header = taskHeader(h.model, t, h.localizer);
    EXPECT_TRUE(header.buttons);
    EXPECT_EQ(header.moreActions, "More actions");
    h.model.setMode(ViewMode::expert);
    // The inspector must already be showing in Expert, or the missing buttons checked next would
    // prove nothing.
    ASSERT_TRUE(h.model.showInspector());
    header = taskHeader(h.model, t, h.localizer);
    EXPECT_FALSE(header.buttons);
    EXPECT_FALSE(header.stop);
    EXPECT_FALSE(header.moreActions);
    // The mode stays Expert while the inspector closes, so the returning stop button shows that
    // the inspector hides it, not the mode.
    h.model.showInspector.set(false);
    EXPECT_TRUE(taskHeader(h.model, t, h.localizer).stop);

    // A Mine seat's task has no menu but can still be stopped.
    h.model.setMode(ViewMode::simple);
    t.group = id(60);
    header = taskHeader(h.model, t, h.localizer);
    EXPECT_TRUE(header.stop);
    EXPECT_FALSE(header.moreActions);
}

TEST(TaskDetailHeader, TitleStatusAndSwitchBack) {
    ScreenHarness h;
    auto t = task(1, TaskState::reviewReady);
    t.title = "Fix the login form";
    t.verification = Verification{};
    // A review-ready task takes its status from the verification: failed checks are named after
    // the dot and the text gets the warning ink.
    t.verification->state = VerificationState::failed;
    auto header = taskHeader(h.model, t, h.localizer);
    EXPECT_EQ(header.title, "Fix the login form");
    EXPECT_EQ(header.status, "Review \u00B7 checks failed");
    EXPECT_EQ(header.statusInk, Ink::warn);
    EXPECT_FALSE(header.switchBack);

    t.state = TaskState::running;
    t.agent = AgentKind::opencode;
    t.handoff = Handoff{};
    // The button names the agent the task came from, Claude Code, rather than OpenCode, which is
    // running it now.
    t.handoff->from = AgentKind::claude;
    header = taskHeader(h.model, t, h.localizer);
    ASSERT_TRUE(header.switchBack);
    EXPECT_EQ(header.switchBack->title, "Switch Back to Claude Code");
    EXPECT_EQ(
        header.switchBack->tooltip,
        "Give the task back to Claude Code, in the same worktree. A budget that was used up is granted once "
        "more.");
    EXPECT_EQ(header.switchBack->op, (CommandOp{CommandOp::switchBack{t.id}}));
    // While a run is starting or stopping there is no switching back, even though the handoff is
    // still recorded.
    for (auto state : {TaskState::starting, TaskState::stopping}) {
        t.state = state;
        EXPECT_FALSE(taskHeader(h.model, t, h.localizer).switchBack) << rawValue(state);
    }
}

TEST(TaskDetailHeader, SummaryByMode) {
    ScreenHarness h;
    // The project's id of 200 is the one that task() gives its records, as the summaries show by
    // finding "web". Using id(99) further down therefore names a project the model does not have.
    h.model.projects.set({project(200, "web")});
    auto t = task(1, TaskState::running);
    t.agent = AgentKind::claude;
    t.access = AccessMode::askAlways;
    t.branch = "fern/login";
    EXPECT_EQ(taskMeta(h.model, t, h.localizer), "web") << "Simple without a handoff: the project alone";

    h.model.setMode(ViewMode::pro);
    EXPECT_EQ(taskMeta(h.model, t, h.localizer),
              "web \u00B7 Claude Code \u00B7 Ask every time \u00B7 fern/login");
    // A chosen model adds its label in brackets after the agent. The attempt is shown from the
    // second one on, between access and branch, so the first attempt above left no trace.
    t.model = "claude-opus-4";
    t.attempt = 2;
    EXPECT_EQ(taskMeta(h.model, t, h.localizer),
              "web \u00B7 Claude Code (" + h.model.settings->modelLabel("claude-opus-4", AgentKind::claude) +
                  ") \u00B7 Ask every time \u00B7 attempt 2 \u00B7 fern/login");

    // An integration task drops both agent and access from the line, and a missing project is
    // replaced by words rather than left out.
    t.projectID = id(99);
    t.kind = TaskKind::integration;
    EXPECT_EQ(taskMeta(h.model, t, h.localizer), "Unknown project \u00B7 attempt 2 \u00B7 fern/login");
    // A first attempt and an empty branch add nothing, not even a separator, so the project stands
    // alone even in Expert.
    t.attempt = 1;
    t.branch.clear();
    h.model.setMode(ViewMode::expert);
    EXPECT_EQ(taskMeta(h.model, t, h.localizer), "Unknown project");
}

TEST(TaskDetailHeader, SummaryOfATakeover) {
    ScreenHarness h;
    h.model.projects.set({project(200, "web")});
    auto t = task(1, TaskState::running);
    t.agent = AgentKind::opencode;
    t.handoff = Handoff{};
    t.handoff->from = AgentKind::codex;
    // Only the budget reason adds "at its budget". A limit, or no reason at all, gives the shorter
    // sentence.
    t.handoff->reason = Handoff::Reason::budget;
    // The budget is fully used, 10 of 10, so its absence from the Pro line below comes from the
    // handoff and not from an empty budget.
    t.budget = UsageBudget{10, 10, std::nullopt};
    EXPECT_EQ(taskMeta(h.model, t, h.localizer), "web \u00B7 OpenCode took over from Codex at its budget");
    t.handoff->reason = Handoff::Reason::limit;
    EXPECT_EQ(taskMeta(h.model, t, h.localizer), "web \u00B7 OpenCode took over from Codex");
    t.handoff->reason.reset();
    EXPECT_EQ(taskMeta(h.model, t, h.localizer), "web \u00B7 OpenCode took over from Codex");

    // Pro puts a comma after the agent and adds the access mode. Simple reads as a plain sentence
    // without either.
    h.model.setMode(ViewMode::pro);
    t.handoff->reason = Handoff::Reason::budget;
    EXPECT_EQ(taskMeta(h.model, t, h.localizer),
              "web \u00B7 OpenCode, took over from Codex at its budget \u00B7 Supervised")
        << "a handed-over task shows no usage budget";
    t.handoff->reason = Handoff::Reason::limit;
    EXPECT_EQ(taskMeta(h.model, t, h.localizer),
              "web \u00B7 OpenCode, took over from Codex \u00B7 Supervised");

    // Within one agent the runner is the new model.
    h.model.setMode(ViewMode::simple);
    // Both sides of the handoff are now Codex, so naming the agent would say that Codex took over
    // from itself. The new model's label takes its place, and the source text comes from
    // handoffSource().
    t.agent = AgentKind::codex;
    t.model = "gpt-5-mini";
    t.handoff->fromModel = "gpt-5";
    EXPECT_EQ(taskMeta(h.model, t, h.localizer),
              "web \u00B7 " + h.model.settings->modelLabel("gpt-5-mini", AgentKind::codex) +
                  " took over from " + *t.handoffSource());
}

TEST(TaskDetailHeader, SummaryBudgets) {
    ScreenHarness h;
    h.model.projects.set({project(200, "web")});
    h.model.setMode(ViewMode::pro);
    auto t = task(1, TaskState::running);
    t.agent = AgentKind::codex;
    // The limit comes first and the used part second, which the text turns round into "3 of 10%".
    t.budget = UsageBudget{10, 3, std::nullopt};
    EXPECT_EQ(taskMeta(h.model, t, h.localizer),
              "web \u00B7 Codex \u00B7 Supervised \u00B7 budget 3 of 10% used");

    t.budget.reset();
    t.agent = AgentKind::opencode;
    // Spending is shown for paid models only. The same budget with $1.25 spent disappears below
    // once the model name ends in ":free". Checking just the end of the line keeps the model's
    // label out of the comparison.
    t.model = "openrouter/anthropic/claude";
    t.spend = SpendBudget::make(5);
    t.spend->spent = 1.25;
    ASSERT_TRUE(t.paidModel());
    EXPECT_TRUE(taskMeta(h.model, t, h.localizer).ends_with(" \u00B7 budget $1.25 of $5 used"));
    t.model = "openrouter/x:free";
    EXPECT_FALSE(taskMeta(h.model, t, h.localizer).ends_with("used")) << "a free model shows no spending";

    t.spend.reset();
    t.agent = AgentKind::dsh;
    t.model.clear();
    // A fresh output budget has nothing to report. Either some use, such as 1200, or a known
    // answer limit, such as 256000 with nothing used, is enough to bring the part in.
    t.output = OutputBudget::make(5);
    EXPECT_EQ(taskMeta(h.model, t, h.localizer), "web \u00B7 DeepSeek Harness \u00B7 Supervised")
        << "an unknown limit and nothing used: no output part";
    t.output->used = 1200;
    EXPECT_EQ(taskMeta(h.model, t, h.localizer),
              "web \u00B7 DeepSeek Harness \u00B7 Supervised \u00B7 " + t.output->summary());
    t.output->used = 0;
    t.output->answer = 256000;
    EXPECT_EQ(taskMeta(h.model, t, h.localizer),
              "web \u00B7 DeepSeek Harness \u00B7 Supervised \u00B7 " + t.output->summary());
    // The output budget is still set, so its disappearance here depends on the agent alone.
    t.agent = AgentKind::codex;
    EXPECT_EQ(taskMeta(h.model, t, h.localizer), "web \u00B7 Codex \u00B7 Supervised")
        << "DeepSeek Harness only";
}

TEST(TaskDetailHeader, Japanese) {
    ScreenHarness h;
    h.localizer.setLanguage(AppLanguage::japanese);
    h.model.setMode(ViewMode::pro);
    auto t = task(1, TaskState::stopping);
    t.agent = AgentKind::claude;
    // An unknown project makes the summary use the app's own words, so their translation is
    // covered too. Agent names are left untranslated.
    t.projectID = id(99);
    auto header = taskHeader(h.model, t, h.localizer);
    EXPECT_NE(header.stop->title, "Force Stop");
    EXPECT_NE(header.status, "Stopping");
    EXPECT_EQ(header.meta.find("Unknown project"), std::string::npos);
    EXPECT_NE(header.meta.find("Claude Code"), std::string::npos) << "agent names stay";
}

} // namespace
} // namespace fb::testing_app
