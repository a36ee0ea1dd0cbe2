/*
 * Checks the Usage section, mostly through usageView(), which turns settings and a localizer into
 * pickers and a warning without a model or an engine. The last test goes through the whole pane on
 * a settings harness, to see that each choice is sent as it is made. The fallback part depends on
 * R-Odez having a model: with one there is a picker, without one a warning, and with the fallback
 * off neither.
 */
#include "SettingsFixture.hpp"

#include "FernbrightMac/Core/SettingsAgents.hpp"

// The Agents pane's Usage section: default budgets, the output limit and the fallback on R-Odez.

namespace fb::testing_app {
namespace {

// Keeps the picker's order and its duplicates, so comparing the result with a list also checks
// sorting and that no value is offered twice.
template <class T> std::vector<T> usageOptionValues(const Picker<T>& picker) {
    std::vector<T> out;
    for (const auto& option : picker.options)
        out.push_back(option.value);
    return out;
}

template <class T> std::vector<std::string> usageOptionTitles(const Picker<T>& picker) {
    std::vector<std::string> out;
    for (const auto& option : picker.options)
        out.push_back(option.title);
    return out;
}

// R-Odez's configuration is stored under the key "gcode". The arguments are its own model, the
// further models to offer and the path of a local model; those left out stay empty.
HostSettings withRodez(std::string model, std::vector<std::string> models = {}, std::string local = "") {
    HostSettings settings;
    AgentConfig rodez;
    rodez.model = std::move(model);
    rodez.models = std::move(models);
    rodez.localModel = std::move(local);
    settings.agents["gcode"] = rodez;
    return settings;
}

// With nothing configured, 0 stands for no budget and the output limit is on. The fallback is on
// as well but R-Odez has no model, so the warning takes the place of the model picker.
TEST(UsageSettings, FreshSettings) {
    MemoryStore store;
    Localizer english(store, Catalog::shared());
    auto view = usageView(HostSettings{}, english);
    EXPECT_EQ(view.budget.value, 0);
    EXPECT_EQ(view.budget.options.front(), (Option<double>{0, "No budget"}));
    EXPECT_EQ(view.spend.options.front(), (Option<double>{0, "No budget"}));
    EXPECT_EQ(view.outputLimit.value, true);
    EXPECT_EQ(usageOptionTitles(view.outputLimit),
              (std::vector<std::string>{"No limit", "5× the model’s longest answer"}));
    EXPECT_TRUE(view.fallback);
    EXPECT_FALSE(view.fallbackModel.has_value());
    EXPECT_EQ(view.fallbackWarning, "Choose a model for R-Odez above. Until then a task stops and waits for "
                                    "you when its agent runs out.");
}

// A current value that is not among 0, 1, 2, 5, 10 and 20 is put in where it sorts: 2.5 between 2
// and 5, 0.05 right after 0, 100 at the end. A value already in the list, such as 5, is not added
// again.
TEST(UsageSettings, BudgetOptionsTakeInTheCurrentValue) {
    MemoryStore store;
    Localizer english(store, Catalog::shared());
    struct Case {
        double budget, spend;
        std::vector<double> budgets, spends;
        std::string budgetTitle, spendTitle;
    };
    const Case cases[] = {
        {2.5,
         0.05,
         {0, 1, 2, 2.5, 5, 10, 20},
         {0, 0.05, 1, 2, 5, 10, 20},
         "2.5% of the weekly allowance",
         "Up to $0.05"},
        {5, 20, {0, 1, 2, 5, 10, 20}, {0, 1, 2, 5, 10, 20}, "5% of the weekly allowance", "Up to $20"},
        {100,
         2.5,
         {0, 1, 2, 5, 10, 20, 100},
         {0, 1, 2, 2.5, 5, 10, 20},
         "100% of the weekly allowance",
         "Up to $2.50"},
    };
    for (const auto& c : cases) {
        HostSettings settings;
        settings.defaultBudget = c.budget;
        settings.defaultSpend = c.spend;
        auto view = usageView(settings, english);
        EXPECT_EQ(usageOptionValues(view.budget), c.budgets) << c.budget;
        EXPECT_EQ(usageOptionValues(view.spend), c.spends) << c.spend;
        auto budget = std::find_if(view.budget.options.begin(), view.budget.options.end(),
                                   [&](const auto& o) { return o.value == c.budget; });
        auto spend = std::find_if(view.spend.options.begin(), view.spend.options.end(),
                                  [&](const auto& o) { return o.value == c.spend; });
        // Whole numbers are shown without decimals, "5%" and "$20", while an amount with cents
        // gets two places: 2.5 reads "$2.50" as money but "2.5%" as a share.
        EXPECT_EQ(budget->title, c.budgetTitle);
        EXPECT_EQ(spend->title, c.spendTitle);
    }
}

// The empty value means R-Odez's default, and its title names R-Odez's own model when there is
// one. Titles leave out what comes before the colon, and a local model goes by the last part of
// its path, so /models/Qwen3-8B reads Qwen3-8B.
TEST(UsageSettings, FallbackModelChoices) {
    MemoryStore store;
    Localizer english(store, Catalog::shared());
    struct Case {
        const char* name;
        HostSettings settings;
        std::string fallbackModel;
        std::vector<std::string> titles;
        std::string shown;
    };
    // When the stored fallback is R-Odez's own model, the picker shows the default choice, so one
    // model is not offered under two entries. A stored model that is no longer offered remains the
    // picker's value, although no option has it.
    const Case cases[] = {
        {"own cloud model and a second one",
         withRodez("anthropic:claude-haiku-5-5", {"openai:gpt-6.1-terra"}),
         "",
         {"R-Odez's default (claude-haiku-5-5)", "gpt-6.1-terra"},
         ""},
        {"local model only",
         withRodez("local", {}, "/models/Qwen3-8B"),
         "",
         {"R-Odez's default (Qwen3-8B)"},
         ""},
        {"no own model",
         withRodez("", {"openai:gpt-6.1-terra"}),
         "openai:gpt-6.1-terra",
         {"R-Odez's default", "gpt-6.1-terra"},
         "openai:gpt-6.1-terra"},
        {"the fallback is R-Odez's own model",
         withRodez("anthropic:claude-haiku-5-5", {"openai:gpt-6.1-terra"}),
         "anthropic:claude-haiku-5-5",
         {"R-Odez's default (claude-haiku-5-5)", "gpt-6.1-terra"},
         ""},
        {"a model no longer offered",
         withRodez("anthropic:claude-haiku-5-5"),
         "openai:gone",
         {"R-Odez's default (claude-haiku-5-5)"},
         "openai:gone"},
    };
    // Copied because the cases are const and the fallback model still has to be written into the
    // settings.
    for (auto c : cases) {
        c.settings.fallbackModel = c.fallbackModel;
        auto view = usageView(c.settings, english);
        ASSERT_TRUE(view.fallbackModel.has_value()) << c.name;
        EXPECT_EQ(usageOptionTitles(*view.fallbackModel), c.titles) << c.name;
        EXPECT_EQ(view.fallbackModel->value, c.shown) << c.name;
        EXPECT_FALSE(view.fallbackWarning.has_value()) << c.name;
    }
}

TEST(UsageSettings, ModelNamesAreShownAsTheyAreAndNeverCountAsUntranslated) {
    MemoryStore store;
    Localizer japanese(store, Catalog::shared());
    japanese.persists = false;
    japanese.setLanguage(AppLanguage::japanese);
    // "local" is both R-Odez's own model and in the list of further ones, yet only two options
    // result: it is already covered by the default.
    auto view = usageView(withRodez("local", {"openai:gpt-6.1-terra", "local"}), japanese);
    ASSERT_TRUE(view.fallbackModel.has_value());
    const auto titles = usageOptionTitles(*view.fallbackModel);
    ASSERT_EQ(titles.size(), 2u);
    EXPECT_EQ(titles[1], "gpt-6.1-terra");
    EXPECT_NE(titles[0].find(japanese.tr(Loc("Local model"))), std::string::npos) << titles[0];
    // Makes sure that a translation exists. Without this, the check above would also pass on the
    // untranslated English text.
    EXPECT_NE(japanese.tr(Loc("Local model")), "Local model");
    // Empty only if model names were never looked up in the catalogue; a lookup of "gpt-6.1-terra"
    // would have been recorded here as missing.
    EXPECT_EQ(japanese.missing(AppLanguage::japanese), std::vector<std::string>{});
}

TEST(UsageSettings, ChoicesSendAtOnce) {
    SettingsHarness h;
    // R-Odez gets its own model first. That way the missing picker and warning at the end come
    // from the fallback being off, not from a missing model.
    h.elsewhere(withRodez("anthropic:claude-haiku-5-5"));
    AgentSettings pane(h.model);
    // Created after the pane and so destroyed before it, as its callback refers to the pane's
    // draft.
    auto following = h.model.observe([&](int property) {
        if (property == AppModel::pSettings) pane.draft.follow();
    });
    pane.draft.appear();
    pane.setDefaultBudget(5);
    pane.setDefaultSpend(2);
    pane.setOutputLimit(false);
    pane.setFallbackModel("openai:x");
    // One command for each of the four choices, with no commit() call from the test.
    EXPECT_EQ(h.updates().size(), 4u);
    pane.setDefaultBudget(0);
    auto sent = h.updates();
    ASSERT_EQ(sent.size(), 1u);
    // Going back from 5 to no budget is a change like any other, so the 0 is sent and not skipped
    // as an unset value.
    EXPECT_EQ(sent[0].defaultBudget, 0);
    pane.setFallback(false);
    EXPECT_EQ(h.updates().size(), 1u);
    auto view = pane.view(Date{}, "/home/ann", h.localizer).usage;
    EXPECT_FALSE(view.fallbackModel.has_value());
    EXPECT_FALSE(view.fallbackWarning.has_value());
    EXPECT_EQ(h.model.settings().fallbackModel, "openai:x") << "kept while the fallback is off";
}

} // namespace
} // namespace fb::testing_app
