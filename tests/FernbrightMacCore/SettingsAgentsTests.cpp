/*
 * Checks the Agents pane at two levels: pure functions, such as statusRow, showsPath and the
 * SettingsLists parsers, through tables or direct calls, and the whole pane through a harness with
 * a model behind it. An edit goes into the pane's draft, is sent as a settings update either at
 * once or on submit(), and comes back through the model's settings, which the draft follows. Tests
 * therefore look at three places: the draft, the commands sent, and the view or stored settings
 * once the answers are in.
 */
#include "SettingsFixture.hpp"

#include "FernbrightMac/Core/SettingsAgents.hpp"
#include "FernbrightMac/Core/SettingsLists.hpp"

// The Agents pane: status rows, the list fields, what sends and when, R-Odez's local model, and the
// sections of DeepSeek Harness and OpenCode.

namespace fb::testing_app {
namespace {

// A fixed present, so that the age of a usage report is exact to the second.
const Date agentsNow = Date::fromUnixSeconds(1'800'000'000);
// Paths under this folder are shown with "~" in its place.
const std::string agentsHome = "/home/ann";

// The observer captures this and touches pane, so keep the subscription declared after pane:
// members are destroyed in reverse order, and it then goes first.
struct AgentsPaneHarness : SettingsHarness {
    AgentSettings pane{model};
    Subscription following;
    AgentsPaneHarness() {
        // Without this the draft would not hear of settings that come back from the host, and
        // fields would keep the text as typed instead of the tidied value.
        following = model.observe([this](int property) {
            if (property == AppModel::pSettings) pane.draft.follow();
        });
        pane.draft.appear();
    }
    /// After the commands sent so far have been answered.
    AgentsView view() {
        settle();
        return pane.view(agentsNow, agentsHome, localizer);
    }
    // Returns a copy, since the view is a temporary that lives no longer than the loop.
    // ADD_FAILURE does not stop the test, so a missing kind gives an empty section, and callers
    // must check an optional before reading through it.
    AgentSection section(AgentKind kind) {
        for (auto& section : view().agents)
            if (section.kind == kind) return section;
        ADD_FAILURE() << "no section for " << rawValue(kind);
        return {};
    }
    /// Reports these agent statuses on the next sync.
    void report(std::vector<AgentStatus> statuses) {
        // Replaces the whole list, so agents left out have no status afterwards. The poll is
        // awaited, so the model has the new statuses when this returns.
        info.agents = std::move(statuses);
        ++version;
        await(model.poll());
    }
    // Reads the model's settings and not the draft, so a value found here has been sent and
    // answered, not merely typed.
    AgentConfig stored(AgentKind kind) {
        settle();
        return model.settings().config(kind);
    }
};

std::vector<std::string> agentOptionTitles(const std::vector<Option<std::string>>& options) {
    std::vector<std::string> out;
    for (const auto& option : options)
        out.push_back(option.title);
    return out;
}

TEST(AgentSettings, StatusRows) {
    // The age is in seconds before agentsNow. A reached limit carries no percentage, so the row
    // has to word it from the flag alone.
    auto limit = [](bool reached, double observedAgo) {
        UsageLimit value;
        value.reached = reached;
        value.usedPercent = reached ? std::nullopt : std::optional<std::int64_t>(40);
        value.observedAt = Date{agentsNow.sinceReference - observedAgo};
        return value;
    };
    struct Case {
        const char* name;
        AgentKind kind;
        std::optional<AgentStatus> status;
        std::string path;
        std::string symbol, headline;
        std::optional<std::string> shownPath, usage;
        // Compared only where a usage text is expected; in the other cases the value is a filler.
        Ink usageInk;
        std::optional<std::string> notice, signIn;
    };
    const std::string notFound =
        "claude was not found. Install Claude Code, or enter the full path of its command below.";
    // After the kind, make() takes the path, version, problem, usage limit, notice and sign-in
    // command. Neighbouring cases differ in one input to pin a rule: a missing agent gets the
    // install advice only while no path is set, and a reached limit counts at 899 seconds but has
    // expired at 900, which is 15 minutes. A sign-in command replaces the status's own notice with
    // a general sentence, while a notice without one is shown as it is.
    const Case cases[] = {
        {"no status",
         AgentKind::codex,
         std::nullopt,
         "",
         "exclamationmark.triangle.fill",
         "Checking…",
         {},
         {},
         Ink::secondary,
         {},
         {}},
        {"not found, no path",
         AgentKind::claude,
         AgentStatus::make(AgentKind::claude, {}, {}, "Claude Code is not installed", {}, {}, {}),
         "",
         "exclamationmark.triangle.fill",
         notFound,
         {},
         {},
         Ink::secondary,
         {},
         {}},
        {"problem with a path",
         AgentKind::claude,
         AgentStatus::make(AgentKind::claude, {}, {}, "Claude Code is not installed", {}, {}, {}),
         "/opt/claude",
         "exclamationmark.triangle.fill",
         "Claude Code is not installed",
         {},
         {},
         Ink::secondary,
         {},
         {}},
        {"version, path under home",
         AgentKind::codex,
         AgentStatus::make(AgentKind::codex, "/home/ann/bin/codex", "codex 0.41", {}, {}, {}, {}),
         "",
         "checkmark.circle.fill",
         "codex 0.41",
         "~/bin/codex",
         {},
         Ink::secondary,
         {},
         {}},
        {"found without version",
         AgentKind::codex,
         AgentStatus::make(AgentKind::codex, "/usr/bin/codex", {}, {}, {}, {}, {}),
         "",
         "checkmark.circle.fill",
         "Found",
         "/usr/bin/codex",
         {},
         Ink::secondary,
         {},
         {}},
        {"out of usage",
         AgentKind::codex,
         AgentStatus::make(AgentKind::codex, {}, {}, {}, limit(true, 899), {}, {}),
         "",
         "checkmark.circle.fill",
         "Found",
         {},
         "Out of usage",
         Ink::warn,
         {},
         {}},
        {"out of usage 15 minutes ago",
         AgentKind::codex,
         AgentStatus::make(AgentKind::codex, {}, {}, {}, limit(true, 900), {}, {}),
         "",
         "checkmark.circle.fill",
         "Found",
         {},
         {},
         Ink::secondary,
         {},
         {}},
        {"usage not reached",
         AgentKind::codex,
         AgentStatus::make(AgentKind::codex, {}, {}, {}, limit(false, 10), {}, {}),
         "",
         "checkmark.circle.fill",
         "Found",
         {},
         "40% of the allowance used",
         Ink::secondary,
         {},
         {}},
        {"sign-in command",
         AgentKind::claude,
         AgentStatus::make(AgentKind::claude, {}, {}, {}, {}, "Run it once.", "claude /login"),
         "",
         "checkmark.circle.fill",
         "Found",
         {},
         {},
         Ink::secondary,
         "Not signed in. Run the sign-in command in Terminal, then check again.",
         "claude /login"},
        {"notice",
         AgentKind::claude,
         AgentStatus::make(AgentKind::claude, {}, {}, {}, {}, "Claude Code is not signed in.", {}),
         "",
         "checkmark.circle.fill",
         "Found",
         {},
         {},
         Ink::secondary,
         "Claude Code is not signed in.",
         {}},
    };
    MemoryStore store;
    Localizer english(store, Catalog::shared());
    for (const auto& c : cases) {
        AgentConfig config;
        config.path = c.path;
        auto row = statusRow(c.kind, c.status, config, agentsNow, agentsHome, english);
        EXPECT_EQ(row.symbol, c.symbol) << c.name;
        // The ink follows the symbol, so the table has no column for it: accent with the check
        // mark, warn with the triangle.
        EXPECT_EQ(row.ink, c.symbol == "checkmark.circle.fill" ? Ink::accent : Ink::warn) << c.name;
        EXPECT_EQ(row.headline, c.headline) << c.name;
        EXPECT_EQ(row.path, c.shownPath) << c.name;
        EXPECT_EQ(row.usage, c.usage) << c.name;
        if (c.usage) {
            EXPECT_EQ(row.usageInk, c.usageInk) << c.name;
        }
        EXPECT_EQ(row.notice, c.notice) << c.name;
        EXPECT_EQ(row.signIn, c.signIn) << c.name;
    }
}

// Simple shows the path field only for a reported problem, and no status yet does not count as
// one. Pro shows it with or without a status.
TEST(AgentSettings, PathFieldByModeAndProblem) {
    const auto working = AgentStatus::make(AgentKind::codex, "/bin/codex", {}, {}, {}, {}, {});
    const auto broken = AgentStatus::make(AgentKind::codex, {}, {}, "codex was not found", {}, {}, {});
    struct Case {
        ViewMode mode;
        std::optional<AgentStatus> status;
        bool shown;
    };
    const Case cases[] = {
        {ViewMode::simple, working, false},      {ViewMode::simple, broken, true},
        {ViewMode::simple, std::nullopt, false}, {ViewMode::pro, working, true},
        {ViewMode::expert, working, true},       {ViewMode::pro, std::nullopt, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(showsPath(c.mode, c.status), c.shown) << rawValue(c.mode) << " " << c.status.has_value();

    // The same rule through the pane: one harness goes from broken to working, so the field has to
    // disappear as well as appear.
    AgentsPaneHarness h;
    h.model.setMode(ViewMode::simple);
    h.report({broken});
    EXPECT_TRUE(h.section(AgentKind::codex).path.has_value());
    EXPECT_FALSE(h.section(AgentKind::codex).model.has_value())
        << "Simple shows no model, effort or arguments";
    h.report({working});
    EXPECT_FALSE(h.section(AgentKind::codex).path.has_value()) << "once found, the field goes away";
}

TEST(AgentSettings, ListFieldsReadAndWrite) {
    // Arguments split at spaces only, and a run of spaces makes no empty argument. Tabs and line
    // breaks stay inside an argument, so "b\tc" is one.
    EXPECT_EQ(SettingsLists::arguments("a   b\tc"), (std::vector<std::string>{"a", "b\tc"}));
    EXPECT_EQ(SettingsLists::arguments("  --x\n--y "), (std::vector<std::string>{"--x\n--y"}));
    EXPECT_EQ(SettingsLists::argumentsText({"a", "b\tc"}), "a b\tc");
    // Models split at commas and lose the white space around them. Empty entries are dropped, but
    // order and duplicates stay, so "x" comes back twice.
    EXPECT_EQ(SettingsLists::models(" x ,\ny, x"), (std::vector<std::string>{"x", "y", "x"}));
    EXPECT_EQ(SettingsLists::models("a,  ,\t\n,b"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(SettingsLists::listText({"x", "y", "x"}), "x, y, x");
    // Hosts split at spaces, commas and line breaks alike. Only exact repeats go: "A.test" and
    // "a.test" both stay, and the second "a.test" is dropped.
    EXPECT_EQ(SettingsLists::hosts("A.test, a.test\nB.test a.test"),
              (std::vector<std::string>{"A.test", "a.test", "B.test"}));
    EXPECT_EQ(SettingsLists::hosts(" \t ,\n"), std::vector<std::string>{});

    AgentsPaneHarness h;
    // Tidying has two stages. The draft keeps the case as typed and holds three hosts; what is
    // sent is in lower case, which makes "A.test" and "a.test" one and leaves two.
    h.pane.setHostList(AgentKind::opencode, "A.test, a.test\nB.test a.test");
    EXPECT_EQ(h.pane.draft.value().config(AgentKind::opencode).hosts,
              (std::vector<std::string>{"A.test", "a.test", "B.test"}));
    EXPECT_TRUE(h.updates().empty()) << "typing sends nothing";
    h.pane.submit();
    auto sent = h.updates();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].config(AgentKind::opencode).hosts, (std::vector<std::string>{"a.test", "b.test"}));
    EXPECT_EQ(h.section(AgentKind::opencode).hosts->text, "a.test, b.test")
        << "the field shows the tidy list";

    // A pasted address is cut down to its host: scheme, port, path and query go, and lower case
    // makes it equal to the second entry. "bad!host" is dropped without holding up the rest.
    h.pane.setHostList(AgentKind::dsh, "HTTPS://Api.Example.com:443/v1?x=1, api.example.com, bad!host");
    h.pane.submit();
    EXPECT_EQ(h.stored(AgentKind::dsh).hosts, (std::vector<std::string>{"api.example.com"}));

    // Two agents are edited before a single submit(), and both edits must arrive. Unlike hosts,
    // the repeated model is still there after storing.
    h.pane.setArguments(AgentKind::codex, "--fast   --x\ty");
    h.pane.setModelList(AgentKind::gcode, " anthropic:a ,\nopenai:b, anthropic:a");
    h.pane.submit();
    EXPECT_EQ(h.stored(AgentKind::codex).extraArgs, (std::vector<std::string>{"--fast", "--x\ty"}));
    EXPECT_EQ(h.stored(AgentKind::gcode).models,
              (std::vector<std::string>{"anthropic:a", "openai:b", "anthropic:a"}));
    // Simple has no arguments field, so the mode must change before the optional is read through.
    h.model.setMode(ViewMode::pro);
    EXPECT_EQ(h.section(AgentKind::codex).arguments->text, "--fast --x\ty");
    EXPECT_EQ(h.section(AgentKind::gcode).models->text, "anthropic:a, openai:b, anthropic:a");
}

TEST(AgentSettings, TextFieldsSendOnReturnAndPickersAtOnce) {
    AgentsPaneHarness h;
    h.model.setMode(ViewMode::pro);
    h.pane.setModel(AgentKind::claude, "opus");
    // updates() hands out what was sent since it was last called, so each check covers only the
    // step before it. A call left out would add its commands to the next count.
    EXPECT_TRUE(h.updates().empty()) << "typing in a model field sends nothing";
    h.pane.submit();
    auto sent = h.updates();
    ASSERT_EQ(sent.size(), 1u);
    AgentConfig claude;
    claude.model = "opus";
    // Comparing the whole map also proves that no other agent got an entry.
    EXPECT_EQ(sent[0].agents, (std::map<std::string, AgentConfig>{{"claude", claude}}))
        << "a whole entry, every other field empty";
    h.pane.submit();
    EXPECT_TRUE(h.updates().empty()) << "Return again without a change";

    h.pane.setEffort(AgentKind::codex, "high");
    EXPECT_EQ(h.updates().size(), 1u) << "an effort sends at once";
    h.pane.setEffort(AgentKind::codex, "");
    EXPECT_EQ(h.updates().size(), 1u);
    EXPECT_EQ(h.stored(AgentKind::codex).effort, "") << "\"Agent default\" is the empty effort";
    EXPECT_EQ(agentOptionTitles(h.section(AgentKind::opencode).effort->options),
              (std::vector<std::string>{"Agent default", "None", "Low", "Medium", "High", "Xhigh", "Max"}));

    // The setter takes no agent: the choice is stored with OpenCode, and DeepSeek Harness offers
    // no such field.
    h.pane.setAutoAllow(true);
    EXPECT_EQ(h.updates().size(), 1u);
    EXPECT_TRUE(h.stored(AgentKind::opencode).autoAllow);
    EXPECT_FALSE(h.section(AgentKind::dsh).autoAllow.has_value());

    // The same setModel() that waited for submit() with Claude sends at once here, because this
    // agent's model is chosen from a picker and not typed.
    h.pane.setModel(AgentKind::dsh, "deepseek-account/deepseek-v4-pro");
    EXPECT_EQ(h.updates().size(), 1u) << "the default-model pickers send at once";

    // A half-typed path is sent when the pane goes; Check Again sends pending edits first.
    h.pane.setPath(AgentKind::codex, "/opt/co");
    h.pane.disappear();
    EXPECT_EQ(h.stored(AgentKind::codex).path, "/opt/co");
    // Throws away the command that disappear() caused, so the count of two below starts from
    // nothing.
    h.fresh();
    h.pane.setPath(AgentKind::codex, "/opt/codex");
    h.pane.checkAgain();
    auto ops = h.fresh();
    ASSERT_EQ(ops.size(), 2u);
    // The order matters: the refresh has to come after the update, or the agents would be checked
    // with the old path.
    EXPECT_TRUE(std::holds_alternative<CommandOp::updateSettings>(ops[0].value));
    EXPECT_TRUE(std::holds_alternative<CommandOp::refreshAgents>(ops[1].value));
    h.pane.checkAgain();
    ops = h.fresh();
    ASSERT_EQ(ops.size(), 1u) << "nothing pending: only the refresh";
    EXPECT_TRUE(std::holds_alternative<CommandOp::refreshAgents>(ops[0].value));
}

TEST(AgentSettings, RodezLocalModelAndDefaultModel) {
    AgentsPaneHarness h;
    EXPECT_FALSE(h.section(AgentKind::gcode).defaultModel.has_value()) << "nothing to choose from";
    EXPECT_EQ(h.section(AgentKind::gcode).localModel->text, "None chosen");

    // An empty choice stands for a cancelled dialog. The chooser still records its button and its
    // message, so the texts can be checked without changing a setting.
    h.folderChooser.chosen = std::nullopt;
    h.pane.chooseLocalModel(h.folderChooser, h.localizer);
    EXPECT_EQ(h.folderChooser.texts,
              (std::vector<std::string>{"Choose", "Choose the folder of an MLX model"}));
    EXPECT_TRUE(h.fresh().empty()) << "a cancelled choice changes nothing";

    h.folderChooser.chosen = "/home/ann/models/Qwen3-8B";
    h.pane.chooseLocalModel(h.folderChooser, h.localizer);
    auto sent = h.updates();
    ASSERT_EQ(sent.size(), 1u) << "the folder and the model in one command";
    EXPECT_EQ(sent[0].config(AgentKind::gcode).localModel, "/home/ann/models/Qwen3-8B");
    // No model was set, so choosing a folder also selects "local". Sending both together avoids a
    // state in which the folder is known but not used.
    EXPECT_EQ(sent[0].config(AgentKind::gcode).model, "local");
    auto section = h.section(AgentKind::gcode);
    // The row's title is the folder's last part, and the full path is shortened with "~".
    EXPECT_EQ(section.localModel, (LocalModelRow{"Qwen3-8B", true, "~/models/Qwen3-8B"}));
    ASSERT_TRUE(section.defaultModel.has_value());
    EXPECT_EQ(section.defaultModel->picker.value, "local");
    // With a model set there is no empty "Choose…" entry, so the local model is the only option.
    EXPECT_EQ(agentOptionTitles(section.defaultModel->picker.options),
              (std::vector<std::string>{"Qwen3-8B"}));

    h.pane.setModel(AgentKind::gcode, "anthropic:claude-haiku-5-5");
    EXPECT_EQ(h.updates().size(), 1u);
    // Only an empty model is filled with "local": here one is already set, so the new folder is
    // sent and the model is left alone.
    h.pane.useLocalModel("/srv/models/Other");
    sent = h.updates();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].config(AgentKind::gcode).model, "anthropic:claude-haiku-5-5") << "a set model stays";

    // Without a model, the picker asks to choose first.
    h.pane.setModel(AgentKind::gcode, "");
    h.updates();
    EXPECT_EQ(h.section(AgentKind::gcode).defaultModel->picker.options.front(),
              (Option<std::string>{"", "Choose…"}));
}

TEST(AgentSettings, HarnessSections) {
    AgentsPaneHarness h;
    auto dsh = h.section(AgentKind::dsh);
    EXPECT_EQ(dsh.models->prompt, "deepseek-account/deepseek-flash, deepseek-account/deepseek-v4-pro");
    ASSERT_TRUE(dsh.defaultModel.has_value());
    EXPECT_FALSE(dsh.defaultModel->menu);
    // The first option stands for no explicit choice and names the model that then applies; the
    // models themselves follow, without their "deepseek-account/" prefix.
    EXPECT_EQ(agentOptionTitles(dsh.defaultModel->picker.options),
              (std::vector<std::string>{"deepseek-flash (first in the list)", "deepseek-flash",
                                        "deepseek-v4-pro"}));
    EXPECT_EQ(dsh.footnotes.size(), 2u);
    // With a start position of 0, rfind looks only at the beginning, so this tests the prefix and
    // leaves the hosts after it open.
    EXPECT_EQ(dsh.hosts->prompt.rfind("Only its own: ", 0), 0u);
    EXPECT_FALSE(dsh.arguments.has_value()) << "Simple mode";

    h.pane.setModel(AgentKind::dsh, "deepseek-account/deepseek-v4-pro");
    EXPECT_EQ(h.updates().size(), 1u);
    // The front option now names the other model, so its title is worked out from the settings and
    // is not a fixed text.
    EXPECT_EQ(h.section(AgentKind::dsh).defaultModel->picker.options.front().title,
              "deepseek-v4-pro (first in the list)");

    auto opencode = h.section(AgentKind::opencode);
    EXPECT_EQ(opencode.models->prompt, "openrouter/…");
    EXPECT_FALSE(opencode.defaultModel.has_value()) << "nothing configured, nothing offered";

    // Reports a found OpenCode that lists this many models, spread over three makers, and returns
    // the section built from it. Number 7 becomes "openrouter/maker1/m7", since 7 % 3 is 1; the
    // choice further down relies on that name.
    auto offering = [&](int count) {
        auto status = AgentStatus::make(AgentKind::opencode, "/bin/opencode", {}, {}, {}, {}, {});
        status.models = std::vector<std::string>{};
        for (int i = 0; i < count; ++i)
            status.models->push_back("openrouter/maker" + std::to_string(i % 3) + "/m" + std::to_string(i));
        h.report({status});
        return h.section(AgentKind::opencode);
    };
    // Up to 16 models make a plain picker, and 17 make a menu. Option 0 is the entry for
    // OpenCode's own default, so the first model is at index 1.
    EXPECT_FALSE(offering(16).defaultModel->menu);
    EXPECT_EQ(offering(16).defaultModel->picker.options[1].title, "maker0/m0")
        << "labelled without openrouter/";
    EXPECT_TRUE(offering(17).defaultModel->menu);
    opencode = offering(200);
    EXPECT_EQ(opencode.models->prompt, "All 200 that OpenCode lists");
    ASSERT_TRUE(opencode.defaultModel->menu);
    EXPECT_EQ(opencode.defaultModel->menuLabel, "OpenCode’s own default");
    // The 200 models plus the entry for the default.
    EXPECT_EQ(opencode.defaultModel->picker.options.size(), 201u);

    // The menu's label follows the choice, again without "openrouter/". Emptying the model
    // afterwards is a choice like any other and must send exactly one update.
    h.pane.setModel(AgentKind::opencode, "openrouter/maker1/m7");
    EXPECT_EQ(h.updates().size(), 1u);
    EXPECT_EQ(h.section(AgentKind::opencode).defaultModel->menuLabel, "maker1/m7");
    h.pane.setModel(AgentKind::opencode, "");
    EXPECT_EQ(h.updates().size(), 1u) << "the default entry empties the model and sends once";
    EXPECT_EQ(h.stored(AgentKind::opencode).model, "");

    // The agent was found without a problem, so its path shows because of the mode alone.
    h.model.setMode(ViewMode::pro);
    EXPECT_TRUE(h.section(AgentKind::opencode).arguments.has_value());
    EXPECT_TRUE(h.section(AgentKind::opencode).path.has_value());
}

} // namespace
} // namespace fb::testing_app
