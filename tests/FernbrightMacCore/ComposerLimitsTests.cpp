/*
 * Pins the limit control and the sentences that explain it: a usage budget, a spending budget or
 * an output limit, depending on the agent and its model. The menu comes from h.view().limit, while
 * budgetLine, spendLine and outputLine produce the sentences from the model and freshly computed
 * facts. A choice in the state outranks the host default, and zero is a choice of its own,
 * distinct from unset. The usage sentence also depends on how old the last reading is and on the
 * configured fallback, so its tests place readings relative to the harness's clock.
 */
#include "ComposerFixture.hpp"

#include "FernbrightMac/Core/ComposerLimits.hpp"

namespace fb::testing_app {
namespace {

TEST(ComposerLimits, ChoiceListsAndEntryNames) {
    ComposerHarness h;
    auto& l = h.localizer;
    // The second argument is the default, which must be selectable even when it is not a stock
    // value. 3 is slotted between 2 and 5, 5 is not listed twice, and 0 adds nothing because the
    // menu has its own entry for no budget.
    EXPECT_EQ(budgetChoices(UsageBudget::choices, 0), (std::vector<double>{1, 2, 5, 10, 20}));
    EXPECT_EQ(budgetChoices(SpendBudget::choices, 3), (std::vector<double>{1, 2, 3, 5, 10, 20}));
    EXPECT_EQ(budgetChoices(UsageBudget::choices, 5), (std::vector<double>{1, 2, 5, 10, 20}));
    EXPECT_EQ(budgetChoices(UsageBudget::choices, 2.5), (std::vector<double>{1, 2, 2.5, 5, 10, 20}));

    struct Case {
        BudgetKind kind;
        double value, fallback;
        std::string name;
    };
    // The default mark appears when value and fallback are equal, also when both are 0. Whole
    // dollars have no decimals, but 0.5 is written as $0.50.
    const Case cases[] = {
        {BudgetKind::usage, 0, 0, "No budget — default"},
        {BudgetKind::usage, 0, 5, "No budget"},
        {BudgetKind::usage, 5, 5, "5% of the weekly allowance — default"},
        {BudgetKind::usage, 2.5, 5, "2.5% of the weekly allowance"},
        {BudgetKind::spending, 0, 0, "No budget — default"},
        {BudgetKind::spending, 3, 3, "Up to $3 — default"},
        {BudgetKind::spending, 0.5, 3, "Up to $0.50"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(budgetName(c.kind, c.value, c.fallback, l), c.name);
}

TEST(ComposerLimits, OneMenuByAgentAndModel) {
    ComposerHarness h;
    h.report({agentStatus(AgentKind::codex), agentStatus(AgentKind::dsh), agentStatus(AgentKind::opencode)});

    auto menu = h.view().limit;
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->chip, (ComposerChip{"No budget", "gauge.with.needle"}));
    EXPECT_EQ(entries(*menu),
              (std::vector<std::string>{"No budget — default", "—", "1% of the weekly allowance",
                                        "2% of the weekly allowance", "5% of the weekly allowance",
                                        "10% of the weekly allowance", "20% of the weekly allowance"}));
    EXPECT_EQ(menu->help, "How much of Codex's weekly allowance this task may use before it is handed over.");
    EXPECT_EQ(menu->accessibility, "Usage budget");
    EXPECT_EQ(menu->items[0].action, ComposerAction{ComposerAction::chooseBudget{0}});
    h.settings([](HostSettings& s) { s.defaultBudget = 5; });
    EXPECT_EQ(h.view().limit->chip.text, "5% budget");
    // A chosen 0 has to beat the default of 5. Treating 0 as unset would bring the 5% budget back.
    h.state.budgetChoice = 0;
    EXPECT_EQ(h.view().limit->chip.text, "No budget");

    // The budget choice of 0 is still in the state, but this agent reads the output choice, which
    // is unset, so the default applies: limit on.
    h.model.draftAgent.set(AgentKind::dsh);
    menu = h.view().limit;
    EXPECT_EQ(menu->chip.text, "Max output");
    EXPECT_EQ(entries(*menu), (std::vector<std::string>{
                                  "No limit", "—", "Max output: 5× the model’s longest answer — default"}));
    EXPECT_EQ(menu->help,
              "How much this task may write, thinking included. DeepSeek Harness bills your account "
              "without saying what a task costs, so the limit is on its output.");
    EXPECT_EQ(menu->accessibility, "Output limit");
    // Only the default moves, and with it both the chip and the mark in the menu.
    h.settings([](HostSettings& s) { s.defaultOutputLimit = false; });
    menu = h.view().limit;
    EXPECT_EQ(menu->chip.text, "No limit");
    EXPECT_EQ(entries(*menu), (std::vector<std::string>{"No limit — default", "—",
                                                        "Max output: 5× the model’s longest answer"}));
    EXPECT_EQ(menu->items[2].action, ComposerAction{ComposerAction::chooseOutput{true}});

    h.model.draftAgent.set(AgentKind::opencode);
    // The provider prefix makes this a paid model and is dropped from the help text, while the
    // rest of the name keeps its own slash.
    h.state.modelName = "openrouter/anthropic/claude-sonnet-4.5";
    h.settings([](HostSettings& s) { s.defaultSpend = 3; });
    menu = h.view().limit;
    EXPECT_EQ(menu->chip.text, "$3 budget");
    EXPECT_EQ(entries(*menu),
              (std::vector<std::string>{"No budget", "—", "Up to $1", "Up to $2", "Up to $3 — default",
                                        "Up to $5", "Up to $10", "Up to $20"}));
    EXPECT_EQ(menu->help,
              "How much this task may spend on anthropic/claude-sonnet-4.5, which is billed to the "
              "account you signed OpenCode in to. OpenCode reports the cost at the end of each turn.");
    EXPECT_EQ(menu->accessibility, "Spending budget");

    // The free suffix removes the menu and the sentence together, although a default spend of 3 is
    // set.
    h.state.modelName = "opencode/grok-code:free";
    EXPECT_EQ(h.view().limit, std::nullopt);
    EXPECT_EQ(spendLine(h.model, h.facts(), h.localizer), std::nullopt);
    // The same model name gives no limit here and a spending budget for gcode below, so the agent
    // is decisive as well as the model.
    h.model.draftAgent.set(AgentKind::mock);
    h.state.modelName = "anthropic:claude-sonnet";
    EXPECT_EQ(h.view().limit, std::nullopt) << "the demo agent takes no limit";
    h.model.draftAgent.set(AgentKind::gcode);
    menu = h.view().limit;
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->help,
              "How much this task may spend on claude-sonnet, which is billed to the key saved in R-Odez.");
}

// No agent is drafted, so the default, codex, is the one described. Its status starts without a
// reading, and read() supplies one where a test needs it.
struct BudgetLineTest : testing::Test {
    ComposerHarness h;
    BudgetLineTest() {
        h.state.budgetChoice = 5;
        h.report(
            {agentStatus(AgentKind::codex), agentStatus(AgentKind::claude), agentStatus(AgentKind::gcode)});
    }
    // This swaps the whole codex status and leaves the other agents' statuses as they were.
    void read(UsageLimit limit) {
        auto status = agentStatus(AgentKind::codex);
        status.limit = std::move(limit);
        h.status(status);
    }
    std::optional<std::string> line() { return budgetLine(h.model, h.facts(), h.now, h.localizer); }
};

TEST_F(BudgetLineTest, WholePercentsOfAFreshReading) {
    struct Case {
        double used;
        std::string text;
    };
    // The two percentages are rounded separately from the exact value: 40.4 gives 40 and 45.4
    // gives 45, while 40.5 gives 41 and 45.5 gives 46. 97 plus 5 would be 102 and is capped at
    // 100.
    const Case cases[] = {
        {40.4, "Codex's weekly allowance is 40% used. At about 45%, the task stops and waits for you."},
        {40.5, "Codex's weekly allowance is 41% used. At about 46%, the task stops and waits for you."},
        {97, "Codex's weekly allowance is 97% used. At about 100%, the task stops and waits for you."},
        {0, "Codex's weekly allowance is 0% used. At about 5%, the task stops and waits for you."},
    };
    for (const auto& c : cases) {
        // Ten minutes old with a reset a day ahead, so the reading is fresh and its window still
        // open. The reading also holds a 5-hour window at 3%, which must not be mistaken for the
        // weekly one.
        read(allowance(c.used, h.now.adding(-600), h.now.adding(86400)));
        EXPECT_EQ(line(), c.text) << c.used;
    }
}

TEST_F(BudgetLineTest, TheSentenceFallsBackToTheBudgetAlone) {
    const std::string alone = "After 5% of Codex's weekly allowance, the task stops and waits for you.";
    EXPECT_EQ(line(), alone) << "no reading";
    // The reset lies one second in the past, so the 40% belongs to a window that is over and may
    // not be quoted.
    read(allowance(40, h.now.adding(-600), h.now.adding(-1)));
    EXPECT_EQ(line(), alone) << "the window has reset since";
    read(allowance(std::nan(""), h.now.adding(-600)));
    EXPECT_EQ(line(), alone) << "no finite percentage";
    UsageLimit windowless;
    windowless.observedAt = h.now;
    read(windowless);
    EXPECT_EQ(line(), alone);

    h.state.budgetChoice = 0;
    EXPECT_EQ(line(), std::nullopt);
    // Clearing the choice, unlike setting it to 0, lets the default of 2.5 through.
    h.state.budgetChoice.reset();
    h.settings([](HostSettings& s) { s.defaultBudget = 2.5; });
    EXPECT_EQ(line(), "After 2.5% of Codex's weekly allowance, the task stops and waits for you.");
    // This agent takes no usage budget, so the default is not mentioned for it.
    h.model.draftAgent.set(AgentKind::gcode);
    EXPECT_EQ(line(), std::nullopt);
}

TEST_F(BudgetLineTest, AFallbackOnAnotherAgentTakesOver) {
    h.settings([](HostSettings& s) {
        s.fallbackAgent = AgentKind::gcode;
        s.fallbackModel = "ollama:qwen3-coder";
    });
    EXPECT_EQ(line(), "After 5% of Codex's weekly allowance, R-Odez (qwen3-coder) takes over.");
    // No reset time is known here, and the reading still counts.
    read(allowance(40.4, h.now.adding(-600)));
    EXPECT_EQ(line(), "Codex's weekly allowance is 40% used. At about 45%, R-Odez (qwen3-coder) takes over.");

    h.settings([](HostSettings& s) {
        s.fallbackAgent = AgentKind::codex;
        s.fallbackModel = "gpt-5";
    });
    EXPECT_EQ(line(), "Codex's weekly allowance is 40% used. At about 45%, the task stops and waits for you.")
        << "a fallback on the same agent is not named";
}

TEST_F(BudgetLineTest, AnOlderReadingTellsItsTime) {
    // Two hours old turns the sentence to the past tense with a time; 3599 seconds, just under an
    // hour, keeps the present tense.
    read(allowance(40.4, h.now.adding(-2 * 3600)));
    auto today = line();
    ASSERT_TRUE(today);
    const std::string head = "Codex's weekly allowance was 40% used at ";
    const std::string tail = ". At about 45%, the task stops and waits for you.";
    // This has to hold before the time is cut out below. With a shorter text the unsigned
    // subtraction would wrap around.
    ASSERT_TRUE(today->starts_with(head) && today->ends_with(tail)) << *today;
    auto time = today->substr(head.size(), today->size() - head.size() - tail.size());
    EXPECT_NE(time.find(':'), std::string::npos) << time;
    read(allowance(40.4, h.now.adding(-3599)));
    EXPECT_NE(line()->find(" is 40% used."), std::string::npos);

    // Japanese formats the reading's time in its own locale, with the weekday on another day.
    h.localizer.setLanguage(AppLanguage::japanese);
    read(allowance(40.4, h.now.adding(-2 * 3600)));
    EXPECT_EQ(
        *line(),
        "Codex の週間の利用枠は 6:00 の時点で 40% 使用済みでした。約 45% に達すると、タスクは停止してあなたの"
        "対応を待ちます。");
    // Exactly 24 hours before the previous reading, so the clock time stays 6:00 and only the
    // weekday is added.
    read(allowance(40.4, h.now.adding(-26 * 3600)));
    auto japanese = *line();
    EXPECT_NE(japanese.find("6:00 (木) の時点で"), std::string::npos) << japanese;
}

TEST(ComposerLimits, SpendingAndOutputSentences) {
    ComposerHarness h;
    h.report({agentStatus(AgentKind::gcode), agentStatus(AgentKind::dsh)});
    h.model.draftAgent.set(AgentKind::gcode);
    h.state.modelName = "anthropic:claude-sonnet";
    h.state.spendChoice = 2;
    // Facts are computed anew on each call, so the changes between the checks take effect.
    auto line = [&] { return spendLine(h.model, h.facts(), h.localizer); };
    EXPECT_EQ(line(), "Up to $2 on claude-sonnet. Then the task stops and waits for you.");
    // Unlike the usage budget, a spending budget accepts a fallback on the same agent, provided
    // the model differs.
    h.settings([](HostSettings& s) {
        s.fallbackAgent = AgentKind::gcode;
        s.fallbackModel = "ollama:qwen3-coder";
    });
    EXPECT_EQ(line(), "Up to $2 on claude-sonnet. Then R-Odez carries on with qwen3-coder.");
    h.state.modelName = "ollama:qwen3-coder";
    EXPECT_EQ(line(), std::nullopt) << "a free model takes no budget";
    // The fallback agent is still gcode from the earlier change; only its model now equals the
    // chosen one.
    h.settings([](HostSettings& s) { s.fallbackModel = "anthropic:claude-sonnet"; });
    h.state.modelName = "anthropic:claude-sonnet";
    EXPECT_EQ(line(), "Up to $2 on claude-sonnet. Then the task stops and waits for you.")
        << "a fallback to the same model is no way out";

    h.model.draftAgent.set(AgentKind::dsh);
    // With no name typed, the agent's first offer is used, hence deepseek-flash in the sentence.
    // Five times 256K is 1280K, written as 1.28M.
    h.state.modelName = "";
    EXPECT_EQ(
        outputLine(h.model, h.facts(), h.localizer),
        "Up to 5 times the longest answer deepseek-flash can give, thinking included: 1.28M tokens when that "
        "is 256K. Then the task stops and waits for you.");
    h.state.outputChoice = false;
    EXPECT_EQ(outputLine(h.model, h.facts(), h.localizer), std::nullopt);
}

} // namespace
} // namespace fb::testing_app
