/*
 * Pins how a draft is resolved into facts and then into the NewTask that is sent: project, agent,
 * model, readiness, limits, dependencies and base. composerFacts reads the model and the composer
 * state together, and newTask takes those facts as input, so a wrong fact also shows up in the
 * request. Picks in the draft come before the host's settings, and unset optionals mean that the
 * user touched nothing. Tables of named cases cover the combinations, with the name printed when
 * one fails.
 */
#include "ComposerFixture.hpp"

namespace fb::testing_app {
namespace {

TEST(ComposerFacts, TheProjectIsTheDraftWhileItExistsElseTheFirst) {
    using enum AgentKind;
    ComposerHarness h;
    auto api = project(201, "api");
    h.model.projects.set({project(200, "web"), api});
    EXPECT_EQ(h.facts().project->name, "web");
    h.model.draftProject.set(id(201));
    EXPECT_EQ(h.facts().project->name, "api");
    EXPECT_EQ(h.view().project.chip, (ComposerChip{"api", "folder"}));
    // The draft still holds id 201 here. The fallback is worked out on reading, so removing a
    // project does not need the draft to be cleared.
    h.model.projects.set({project(200, "web")});
    EXPECT_EQ(h.facts().project->name, "web") << "a removed draft project falls back to the first";
    h.model.projects.set({});
    EXPECT_EQ(h.facts().project, std::nullopt);
    EXPECT_FALSE(h.facts().ready);
}

TEST(ComposerFacts, TheChosenAgentFollowsThePickThenTheDefaultUnlessItIsBroken) {
    using enum AgentKind;
    struct Case {
        const char* name;
        // An unset value and a list without the agent are different inputs, but both leave the
        // default chosen and not ready.
        std::optional<std::vector<AgentStatus>> statuses; // none: no host information yet
        std::optional<AgentKind> picked;
        AgentKind chosen;
        std::vector<AgentKind> installed;
        bool ready;
    };
    const auto broken = [](AgentKind kind) { return agentStatus(kind, "Codex was not found."); };
    const Case cases[] = {
        {"default usable",
         std::vector{agentStatus(codex), agentStatus(claude)},
         {},
         codex,
         {codex, claude},
         true},
        {"default broken",
         std::vector{broken(codex), agentStatus(gcode), agentStatus(claude)},
         {},
         claude,
         {claude, gcode},
         true},
        {"broken default picked",
         std::vector{broken(codex), agentStatus(claude)},
         codex,
         codex,
         {claude},
         false},
        {"nothing else installed", std::vector{broken(codex), agentStatus(mock)}, {}, codex, {}, false},
        {"default not reported", std::vector{agentStatus(claude)}, {}, codex, {claude}, false},
        {"no host yet", std::nullopt, {}, codex, {}, false},
        {"demo agent picked", std::vector{agentStatus(mock)}, mock, mock, {}, true},
        {"unreported pick", std::vector{agentStatus(codex)}, opencode, opencode, {codex}, false},
    };
    for (const auto& c : cases) {
        // A fresh harness for each row keeps one row's pick and host information out of the next.
        ComposerHarness h;
        if (c.statuses)
            h.report(*c.statuses);
        else
            h.model.host.set(std::nullopt);
        h.model.draftAgent.set(c.picked);
        // A usable prompt leaves the agent as the only thing that can make the draft unready.
        h.state.prompt = "Fix the build";
        auto facts = h.facts();
        EXPECT_EQ(facts.chosenAgent, c.chosen) << c.name;
        EXPECT_EQ(facts.installed, c.installed) << c.name;
        EXPECT_EQ(facts.ready, c.ready) << c.name;
        EXPECT_EQ(h.view().canStart, c.ready) << c.name;
    }
}

TEST(ComposerFacts, StartNeedsAPromptBeyondBlanksAndNoStartInFlight) {
    using enum AgentKind;
    ComposerHarness h;
    // The line separator U+2028 counts as blank, like spaces, tabs and line breaks. One visible
    // character is enough, and blank lines before it do no harm.
    const std::pair<const char*, bool> prompts[] = {
        {"", false}, {" \n\t\u2028 ", false}, {"\n\nFix it", true}, {"x", true}};
    for (const auto& [prompt, ready] : prompts) {
        h.state.prompt = prompt;
        EXPECT_EQ(h.facts().ready, ready) << prompt;
    }
    // The last prompt of the loop, "x", is still in place and ready by itself, so only the start
    // in flight can turn the result to false.
    h.state.starting = true;
    EXPECT_FALSE(h.facts().ready);
}

TEST(ComposerFacts, TheDefaultModelIsTheConfiguredOneOrDeepSeeksFirstOffer) {
    using enum AgentKind;
    ComposerHarness h;
    h.report({agentStatus(codex), agentStatus(dsh), agentStatus(gcode)});
    struct Case {
        AgentKind agent;
        std::string typed;
        std::string defaultModel, chosenModel;
    };
    // Claude is not among the reported agents. Its configured model is found all the same, because
    // the model comes from the settings and not from the status.
    h.configure(claude, [](AgentConfig& c) { c.model = "opus"; });
    // Typed text is trimmed before it is judged: two spaces fall back to "opus", while " \tgpt-5\t
    // " becomes "gpt-5". Only dsh gets a default without any configuration.
    const Case cases[] = {
        {codex, "", "", ""},
        {codex, " \tgpt-5\t ", "", "gpt-5"},
        {claude, "", "opus", "opus"},
        {claude, "  ", "opus", "opus"},
        {dsh, "", "deepseek-account/deepseek-flash", "deepseek-account/deepseek-flash"},
        {gcode, "", "", ""},
    };
    for (const auto& c : cases) {
        h.model.draftAgent.set(c.agent);
        h.state.modelName = c.typed;
        EXPECT_EQ(h.facts().defaultModel, c.defaultModel) << rawValue(c.agent);
        EXPECT_EQ(h.facts().chosenModel, c.chosenModel) << rawValue(c.agent) << " " << c.typed;
    }
    // A configured model wins over the first offer seen in the table above.
    h.configure(dsh, [](AgentConfig& c) { c.model = "deepseek-account/deepseek-v4-pro"; });
    h.model.draftAgent.set(dsh);
    h.state.modelName = "";
    EXPECT_EQ(h.facts().defaultModel, "deepseek-account/deepseek-v4-pro");
}

TEST(ComposerFacts, TheNewTaskFollowsTheModeTheAgentAndTheLimitChoices) {
    using enum AgentKind;
    struct Case {
        const char* name;
        ViewMode mode;
        AgentKind agent;
        std::string model;
        std::optional<double> budget, spend;
        std::optional<bool> output;
        std::string title;
        std::string sentModel;
        std::optional<double> sentBudget;
    };
    // One budget field carries three choices, and the agent and model decide which is read. With 5
    // for usage and 3 for spending, claude sends 5, a paid opencode model sends 3, and a free one
    // sends nothing. For dsh, output on is sent as 5 and off as 0, whatever the usage budget says.
    // Trimming the model stops at a line break, so " \tgpt-5\n " is sent as "gpt-5\n".
    const Case cases[] = {
        {"expert sends the title", ViewMode::expert, codex, "", {}, {}, {}, "My title", "", {}},
        {"pro drops it", ViewMode::pro, codex, "", {}, {}, {}, "", "", {}},
        {"simple drops it", ViewMode::simple, codex, "", {}, {}, {}, "", "", {}},
        {"blanks go, line breaks stay", ViewMode::pro, codex, " \tgpt-5\n ", {}, {}, {}, "", "gpt-5\n", {}},
        {"spaces around", ViewMode::pro, claude, "  m  ", {}, {}, {}, "", "m", {}},
        {"usage budget", ViewMode::pro, claude, "", 5.0, 3.0, true, "", "", 5.0},
        {"no usage budget", ViewMode::pro, codex, "", 0.0, {}, {}, "", "", 0.0},
        {"untouched budget", ViewMode::pro, codex, "", {}, 3.0, {}, "", "", {}},
        {"output untouched", ViewMode::pro, dsh, "", 5.0, 3.0, {}, "", "", {}},
        {"output on", ViewMode::pro, dsh, "", {}, {}, true, "", "", 5.0},
        {"output off", ViewMode::pro, dsh, "", {}, {}, false, "", "", 0.0},
        {"paid model",
         ViewMode::pro,
         opencode,
         "openrouter/anthropic/claude",
         5.0,
         3.0,
         {},
         "",
         "openrouter/anthropic/claude",
         3.0},
        {"free model",
         ViewMode::pro,
         opencode,
         "opencode/grok-code:free",
         5.0,
         3.0,
         {},
         "",
         "opencode/grok-code:free",
         {}},
        {"R-Odez paid provider",
         ViewMode::pro,
         gcode,
         "anthropic:claude-sonnet",
         {},
         2.0,
         {},
         "",
         "anthropic:claude-sonnet",
         2.0},
        {"R-Odez local", ViewMode::pro, gcode, "ollama:qwen3", {}, 2.0, {}, "", "ollama:qwen3", {}},
        {"demo agent", ViewMode::pro, mock, "", 5.0, 3.0, true, "", "", {}},
    };
    for (const auto& c : cases) {
        ComposerHarness h;
        h.model.setMode(c.mode);
        h.model.draftAgent.set(c.agent);
        h.state = {};
        h.state.prompt = "\n  Fix the flaky test  ";
        h.state.title = "My title";
        h.state.modelName = c.model;
        h.state.budgetChoice = c.budget;
        h.state.spendChoice = c.spend;
        h.state.outputChoice = c.output;
        h.state.baseRef = "feature";
        auto request = h.request();
        EXPECT_EQ(request.projectID, id(200)) << c.name;
        EXPECT_EQ(request.title, c.title) << c.name;
        // The prompt goes out untouched. Blanks are ignored only when deciding whether it is
        // ready.
        EXPECT_EQ(request.prompt, "\n  Fix the flaky test  ") << c.name;
        EXPECT_EQ(request.agent, c.agent) << c.name;
        EXPECT_EQ(request.model, c.sentModel) << c.name;
        // No access was drafted, so the field stays unset and the host default is not copied into
        // the request.
        EXPECT_EQ(request.access, std::nullopt) << c.name;
        EXPECT_EQ(request.baseRef, "feature") << c.name;
        // Comparing optionals keeps 0 apart from unset: the first is an explicit choice of no
        // budget, the second an untouched control.
        EXPECT_EQ(request.budget, c.sentBudget) << c.name;
    }
}

TEST(ComposerFacts, DependenciesReplaceTheBaseAndOnlyTheOnesTheEngineTakesAreSent) {
    using enum AgentKind;
    ComposerHarness h;
    h.model.draftAccess.set(AccessMode::readOnly);
    auto archived = task(2, TaskState::accepted, 2);
    archived.archived = true;
    auto elsewhere = task(4, TaskState::reviewReady, 4);
    elsewhere.projectID = id(201);
    h.put({task(1, TaskState::running, 1), archived, task(3, TaskState::cancelled, 3), elsewhere});
    h.state.baseRef = "feature";
    // Id 5 belongs to no task in the model, which is how a deleted dependency looks. Id 4 exists,
    // but in project 201.
    h.state.dependsOn = {id(1), id(2), id(3), id(4), id(5)};
    auto request = h.request();
    EXPECT_EQ(request.dependsOn, (std::vector<UUID>{id(1), id(2), id(3)}))
        << "archived and cancelled ones are kept; a deleted one and one of another project are not";
    // The state still says "feature"; the request blanks it because three dependencies remain.
    EXPECT_EQ(request.baseRef, "");
    EXPECT_EQ(request.access, AccessMode::readOnly);

    // What counts is the filtered list, not the state's set. A leftover id alone must not suppress
    // the chosen base.
    h.state.dependsOn = {id(5)};
    request = h.request();
    EXPECT_TRUE(request.dependsOn.empty());
    EXPECT_EQ(request.baseRef, "feature") << "with none left to wait for, the base branch applies";
}

} // namespace
} // namespace fb::testing_app
