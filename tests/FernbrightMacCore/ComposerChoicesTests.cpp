/*
 * Pins what the composer offers to choose from: which chips each mode shows, the entries and
 * actions of the menus, and which tasks may be waited for. Each test builds a ComposerHarness,
 * changes its model or its ComposerState, and reads the outcome through view(), facts() or
 * request(). A view is a snapshot of both at the moment of the call, so it has to be fetched again
 * after a change. Menus are compared as flat text through entries(), while the actions behind them
 * are checked by index, and dividers count as items there.
 */
#include "ComposerFixture.hpp"

#include "FernbrightMac/Core/ComposerDependencies.hpp"

namespace fb::testing_app {
namespace {

TEST(ComposerChoices, TheChipRowFollowsTheMode) {
    ComposerHarness h;
    struct Case {
        ViewMode mode;
        std::vector<AgentStatus> agents;
        bool agent, access, secondRow, title;
    };
    using enum AgentKind;
    // The first two rows differ only in the second agent: codex with the demo agent gives no agent
    // chip in simple mode, codex with claude does. In pro and expert the chip shows even with
    // codex alone.
    const Case cases[] = {
        {ViewMode::simple, {agentStatus(codex), agentStatus(mock)}, false, false, false, false},
        {ViewMode::simple, {agentStatus(codex), agentStatus(claude)}, true, false, false, false},
        {ViewMode::pro, {agentStatus(codex)}, true, true, true, false},
        {ViewMode::expert, {agentStatus(codex)}, true, true, true, true},
    };
    for (const auto& c : cases) {
        h.model.setMode(c.mode);
        h.report(c.agents);
        auto view = h.view();
        EXPECT_FALSE(view.empty);
        EXPECT_EQ(view.agent.has_value(), c.agent) << rawValue(c.mode);
        EXPECT_EQ(view.access.has_value(), c.access) << rawValue(c.mode);
        EXPECT_EQ(view.secondRow, c.secondRow) << rawValue(c.mode);
        EXPECT_EQ(view.showsTitle, c.title) << rawValue(c.mode);
        // The plan text is tied to the title column: it is filled in expert mode and empty in the
        // other two.
        EXPECT_EQ(view.plan.empty(), !c.title) << rawValue(c.mode);
    }
    // Without a project nothing else may be filled in. Comparing with a default view whose only
    // change is the empty flag catches a stray chip or menu left over from the expert case.
    h.model.projects.set({});
    ComposerView empty;
    empty.empty = true;
    EXPECT_EQ(h.view(), empty);
}

TEST(ComposerChoices, ProjectAgentAndAccessMenus) {
    ComposerHarness h;
    h.model.setMode(ViewMode::pro);
    h.model.projects.set({project(200, "web"), project(201, "Ärger <b>")});
    auto view = h.view();
    EXPECT_EQ(entries(view.project), (std::vector<std::string>{"web", "Ärger <b>", "—", "Add Repository…"}));
    EXPECT_EQ(view.project.items[1].action, ComposerAction{ComposerAction::chooseProject{id(201)}});
    EXPECT_EQ(view.project.accessibility, "Project");

    // Two kinds of unavailable agent appear here: dsh is reported with a problem, the other four
    // are not reported at all. Both get the same suffix in the menu.
    h.report({agentStatus(AgentKind::codex), agentStatus(AgentKind::dsh, "DeepSeek Harness was not found.")});
    view = h.view();
    EXPECT_EQ(entries(*view.agent),
              (std::vector<std::string>{"Codex", "Claude Code — not available", "R-Odez — not available",
                                        "DeepSeek Harness — not available", "OpenCode — not available",
                                        "Demo agent — not available"}));
    // An unavailable agent keeps its choose action, so the entry still says which agent it stands
    // for.
    EXPECT_EQ(view.agent->items[3].action, ComposerAction{ComposerAction::chooseAgent{AgentKind::dsh}});
    EXPECT_EQ(view.agent->chip, (ComposerChip{"Codex", "cpu"}));

    EXPECT_EQ(
        entries(*view.access),
        (std::vector<std::string>{"Supervised — Edits inside its worktree; asks before anything beyond it.",
                                  "Ask every time — Asks before every command and every edit.",
                                  "Read only — Reads and plans only. Cannot change files."}));
    // The host default drives the chip only while the draft holds no access of its own. Once
    // askAlways is drafted, moving the default to supervised leaves the chip alone.
    h.settings([](HostSettings& s) { s.defaultAccess = AccessMode::readOnly; });
    EXPECT_EQ(h.view().access->chip, (ComposerChip{"Read only", "hand.raised"}));
    h.model.draftAccess.set(AccessMode::askAlways);
    h.settings([](HostSettings& s) { s.defaultAccess = AccessMode::supervised; });
    EXPECT_EQ(h.view().access->chip.text, "Ask every time");

    h.localizer.setLanguage(AppLanguage::japanese);
    view = h.view();
    EXPECT_EQ(view.agent->items[1].text, "Claude Code — 利用不可");
    EXPECT_EQ(view.project.items[1].text, "Ärger <b>") << "names are never translated";
}

TEST(ComposerChoices, TheModelControl) {
    ComposerHarness h;
    h.model.setMode(ViewMode::pro);
    h.report({agentStatus(AgentKind::codex), agentStatus(AgentKind::gcode), agentStatus(AgentKind::claude)});

    auto control = h.view().model;
    // The control has two shapes: a text field with this placeholder when the agent has no models
    // to list, otherwise a menu with the field unset.
    EXPECT_EQ(control.field, "Model (agent default)") << "Codex offers no models";

    h.configure(AgentKind::codex, [](AgentConfig& c) { c.models = {"gpt-5", "gpt-5-codex"}; });
    control = h.view().model;
    EXPECT_EQ(control.field, std::nullopt);
    EXPECT_EQ(control.menu.chip, (ComposerChip{"Default model", "cube"}));
    EXPECT_EQ(entries(control.menu),
              (std::vector<std::string>{"Codex’s own default", "—", "gpt-5", "gpt-5-codex"}));
    // An empty model name means the agent's own default. It sits in items with the divider, while
    // the named models are in the separate models list, so "gpt-5-codex" is models[1] although it
    // is the fourth text from entries().
    EXPECT_EQ(control.menu.items[0].action, ComposerAction{ComposerAction::chooseModel{""}});
    EXPECT_EQ(control.menu.models[1].pick, ComposerAction{ComposerAction::chooseModel{"gpt-5-codex"}});
    h.state.modelName = "gpt-5-codex";
    EXPECT_EQ(h.view().model.menu.chip.text, "gpt-5-codex");

    h.model.draftAgent.set(AgentKind::claude);
    h.state.modelName = "";
    // The configured model is missing from the offered list, so it is put in front of it and
    // marked as default. It takes the place of the own-default item and its divider: "opus" and
    // "sonnet" give just two entries.
    h.configure(AgentKind::claude, [](AgentConfig& c) {
        c.model = "opus";
        c.models = {"sonnet"};
    });
    control = h.view().model;
    EXPECT_EQ(control.menu.chip.text, "opus");
    EXPECT_EQ(entries(control.menu), (std::vector<std::string>{"opus — default", "sonnet"}));
    EXPECT_EQ(control.menu.models[0].pick, ComposerAction{ComposerAction::chooseModel{""}})
        << "picking the default stores nothing";

    h.model.draftAgent.set(AgentKind::gcode);
    // The bare "local" entry does not appear under that name. The menu shows the last path
    // component of localModel instead, and the other two lose their provider prefix. With no
    // configured model, the chip asks for a choice.
    h.configure(AgentKind::gcode, [](AgentConfig& c) {
        c.models = {"anthropic:claude-sonnet-4-5", "ollama:qwen3-coder", "local"};
        c.localModel = "/models/Qwen3-Coder-30B";
    });
    control = h.view().model;
    EXPECT_EQ(control.menu.chip, (ComposerChip{"Choose model", "cube"}));
    EXPECT_EQ(entries(control.menu),
              (std::vector<std::string>{"Qwen3-Coder-30B", "claude-sonnet-4-5", "qwen3-coder"}))
        << "no own-default item for R-Odez; the short names of the models";
    // The state keeps the full name with its provider; only the chip shortens it.
    h.state.modelName = "ollama:qwen3-coder";
    EXPECT_EQ(h.view().model.menu.chip.text, "qwen3-coder");
}

TEST(ComposerChoices, CandidatesAreTheProjectsLiveAgentTasksNewestFirst) {
    ComposerHarness h;
    auto archived = task(3, TaskState::reviewReady, 3);
    archived.archived = true;
    auto integration = task(4, TaskState::reviewReady, 4);
    integration.kind = TaskKind::integration;
    auto elsewhere = task(5, TaskState::reviewReady, 5);
    elsewhere.projectID = id(201);
    // The third argument of task() sets the order, so 7, 2 and 1 give tasks 2, 7 and 1. Task 3
    // drops out as archived, 4 as integration, 5 for its project and 6 as cancelled. A failed task
    // stays a candidate.
    h.put({task(1, TaskState::failed, 1), task(2, TaskState::running, 7), archived, integration, elsewhere,
           task(6, TaskState::cancelled, 6), task(7, TaskState::queued, 2)});
    std::vector<UUID> ids;
    for (const auto& t : dependencyCandidates(h.model, h.facts().project))
        ids.push_back(t.id);
    EXPECT_EQ(ids, (std::vector<UUID>{id(2), id(7), id(1)}));
    EXPECT_TRUE(dependencyCandidates(h.model, std::nullopt).empty());

    h.put({archived, integration, elsewhere});
    h.model.setMode(ViewMode::pro);
    // With nothing to wait for the menu is absent altogether, not present with zero entries.
    EXPECT_EQ(h.view().dependencies, std::nullopt) << "only archived, integration and other projects' tasks";
}

TEST(ComposerChoices, TheBaseMenuAndTheDependencyMenu) {
    ComposerHarness h;
    h.model.setMode(ViewMode::pro);
    auto view = h.view();
    EXPECT_EQ(view.base.chip, (ComposerChip{"From HEAD", "arrow.triangle.branch"}));
    EXPECT_EQ(entries(view.base), (std::vector<std::string>{"Current HEAD", "—"}));
    EXPECT_EQ(view.base.accessibility, "Start from");
    EXPECT_EQ(view.dependencies, std::nullopt);

    // Until the repository's information is known, the menu holds only the HEAD entry and its
    // divider. Branches then follow the divider, which puts "feature" at index 3.
    h.model.repos.set({{id(200), RepoInfo{{"main", "feature"}, "main", false, {}, ""}}});
    view = h.view();
    EXPECT_EQ(view.base.chip.text, "From main");
    EXPECT_EQ(entries(view.base), (std::vector<std::string>{"Current HEAD (main)", "—", "main", "feature"}));
    EXPECT_EQ(view.base.items[3].action, ComposerAction{ComposerAction::chooseBase{"feature"}});
    h.state.baseRef = "feature";
    EXPECT_EQ(h.view().base.chip.text, "From feature");

    auto renamed = task(3, TaskState::reviewReady, 3);
    renamed.title = "Add <login>";
    h.put({task(1, TaskState::reviewReady, 1), task(2, TaskState::running, 2), renamed});
    struct Case {
        std::set<UUID> chosen;
        std::string chip;
        bool baseEnabled;
    };
    // Any chosen dependency disables the base menu, because the task then starts from the results
    // of others.
    const Case cases[] = {
        {{}, "After…", true},
        {{id(1)}, "After 1 task", false},
        {{id(1), id(2), id(3)}, "After 3 tasks", false},
    };
    for (const auto& c : cases) {
        h.state.dependsOn = c.chosen;
        view = h.view();
        ASSERT_TRUE(view.dependencies);
        EXPECT_EQ(view.dependencies->chip, (ComposerChip{c.chip, "arrow.turn.down.right"}));
        EXPECT_EQ(view.dependencies->help, "Start from the saved results of other tasks, once they finish.");
        EXPECT_EQ(view.base.enabled, c.baseEnabled) << c.chip;
        EXPECT_EQ(view.base.chip.text, "From feature") << "the base keeps its label while disabled";
    }
    // The view left by the last case has all three chosen, listed newest first.
    EXPECT_EQ(entries(*view.dependencies),
              (std::vector<std::string>{"[x] Add <login>", "[x] Task 2", "[x] Task 1"}));
    EXPECT_EQ(view.dependencies->items[0].action, ComposerAction{ComposerAction::toggleDependency{id(3)}});

    // One archived and one cancelled meanwhile: still listed, still counted, still sent.
    auto archived = task(1, TaskState::reviewReady, 1);
    archived.archived = true;
    h.put({archived, task(2, TaskState::cancelled, 2), renamed});
    h.state.dependsOn = {id(1), id(2)};
    view = h.view();
    // The task that is still a candidate comes first even though it is unticked. The two chosen
    // ones that no longer qualify are appended after it, so that they can still be unticked.
    EXPECT_EQ(entries(*view.dependencies),
              (std::vector<std::string>{"[ ] Add <login>", "[x] Task 1", "[x] Task 2"}));
    EXPECT_EQ(view.dependencies->chip.text, "After 2 tasks");
    // The request has to carry the same two tasks that the chip counts.
    EXPECT_EQ(h.request().dependsOn, (std::vector<UUID>{id(1), id(2)}));
}

} // namespace
} // namespace fb::testing_app
