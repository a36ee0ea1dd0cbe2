// Words a Linux user reads: the file manager's chip, the demo agent's name and the engine's word for its
// version, and a spending row without a model to name.
#include "MineFixture.hpp"

#include "FernbrightMac/Core/ActionRows.hpp"
#include "FernbrightMac/Core/DetailsPaneView.hpp"
#include "FernbrightMac/Core/DisplayRules.hpp"
#include "FernbrightMac/Core/MineSeatRows.hpp"
#include "FernbrightMac/Core/MineSetupView.hpp"
#include "FernbrightMac/Core/SettingsGeneral.hpp"
#include "FernbrightMac/Core/StatusBarView.hpp"
#include "FernbrightMac/Core/TaskHeaderView.hpp"
#include "FernbrightMac/Core/TaskRow.hpp"

namespace fb::testing_app {
namespace {

// Finds a row by its section's key, which stays the same in all three languages, and its label,
// which is translated. A missing row records a failure but does not stop the test; the empty value
// returned then fails the caller's comparison as well.
std::string detailRow(const DetailsPaneView& sections, const std::string& section, const std::string& label) {
    for (const auto& s : sections)
        if (s.key == section)
            for (const auto& row : s.rows)
                if (row.label == label) return row.value;
    ADD_FAILURE() << "no row " << section << "/" << label;
    return {};
}

// The expected words are written out for each language instead of being looked up, so a changed or
// lost translation shows up as a failure.
struct Language {
    AppLanguage language;
    const char* fileManager;
    const char* demoAgent;
    const char* demoName;
    const char* agentLabel;
    const char* spendingLabel;
};

const Language languages[] = {
    {AppLanguage::english, "File Manager", "Demo agent · built in", "Demo agent", "Agent", "Budget"},
    {AppLanguage::japanese, "ファイルマネージャー", "デモエージェント · 内蔵", "デモエージェント",
     "エージェント", "予算"},
    {AppLanguage::korean, "파일 관리자", "데모 에이전트 · 내장", "데모 에이전트", "에이전트", "예산"},
};

TEST(LinuxWords, TheOpenRowNamesTheFileManagerInEachLanguage) {
    ScreenHarness h;
    auto t = task(1, TaskState::stopped);
    t.worktree = "/work/tree";
    for (const auto& l : languages) {
        h.localizer.setLanguage(l.language);
        auto rows = actionBar(h.model, t, {}, h.localizer);
        // Stops the test before rows[1] is read if the bar has another shape.
        ASSERT_EQ(rows.size(), 3u);
        const auto& chip = rows[1].chips.front();
        EXPECT_EQ(chip.action, ActionChip::Action::showFolder);
        EXPECT_EQ(chip.key, "finder") << "the chip's identity stays";
        EXPECT_EQ(chip.title, l.fileManager);
    }
    // The localizer records texts it could not translate, so this covers what was looked up in
    // Japanese for the whole bar, not just the chip's title.
    EXPECT_TRUE(h.localizer.missing(AppLanguage::japanese).empty());
}

TEST(LinuxWords, TheDemoAgentsVersionIsTheEnginesWordTranslated) {
    ScreenHarness h;
    // The demo agent has no program path, and its version "built in" is a word to translate. Codex
    // has a path and a version that must pass through untouched in all three languages.
    HostInfo info;
    info.agents = {AgentStatus::make(AgentKind::mock, std::nullopt, "built in", {}, {}, {}, {}),
                   AgentStatus::make(AgentKind::codex, "/usr/bin/codex", "codex-cli 0.41.0", {}, {}, {}, {})};
    h.model.host.set(info);
    auto demo = task(1, TaskState::stopped);
    demo.agent = AgentKind::mock;
    auto codex = task(2, TaskState::stopped);
    codex.agent = AgentKind::codex;
    for (const auto& l : languages) {
        h.localizer.setLanguage(l.language);
        EXPECT_EQ(detailRow(detailsView(h.model, demo, false, "", h.localizer), "Agent", l.agentLabel),
                  l.demoAgent);
        EXPECT_EQ(detailRow(detailsView(h.model, codex, false, "", h.localizer), "Agent", l.agentLabel),
                  "Codex · codex-cli 0.41.0")
            << "a program's own version is shown as it reports it";
    }
}

// Walks one agent through the places that show its name, switching the language on the same
// objects each time. A view that kept the name from an earlier language would fail on the next
// pass.
TEST(LinuxWords, TheDemoAgentIsNamedInTheInterfaceLanguageWhereverItIsShown) {
    MineHarness h;
    HostInfo info;
    info.agents = {AgentStatus::make(AgentKind::mock, std::nullopt, "built in", {}, {}, {}, {})};
    h.model.host.set(info);
    h.model.setMode(ViewMode::pro);
    auto demo = task(1, TaskState::stopped);
    demo.agent = AgentKind::mock;
    h.put({demo});
    GeneralSettings general(h.model);
    // The qualified name is needed: inside its own initializer the new variable group already
    // hides the function group.
    auto group = fb::testing_app::group(2, MinePhase::mining);
    group.seats = {mineSeat(MineRole::miner, 1, AgentKind::mock)};
    MineSetup setup(h.model, h.defaults);
    setup.fresh();
    for (const auto& l : languages) {
        h.localizer.setLanguage(l.language);
        const std::string name = l.demoName;
        auto row = taskRow(h.model, demo, h.localizer);
        // Guards the dereference on the next line; a row without an origin ends the test here.
        ASSERT_TRUE(row.origin);
        EXPECT_EQ(row.origin->agent.resolve(h.localizer), name) << "task row";
        const auto meta = taskHeader(h.model, demo, h.localizer).meta;
        // The dots on both sides make sure the name stands as a part of its own in the middle of
        // the header line, not as a piece of a longer text.
        EXPECT_NE(meta.find(" \u00B7 " + name + " \u00B7 "), std::string::npos) << "header: " << meta;
        auto options = general.view(h.localizer).agent.options;
        EXPECT_TRUE(std::any_of(options.begin(), options.end(), [&](const auto& o) {
            return o.value == AgentKind::mock && o.title == name;
        })) << "Settings › General › Agent";
        auto agents = statusBar(h.model, Date::now(), "/home/u", h.localizer).agents;
        EXPECT_EQ(agents.back().kind, AgentKind::mock);
        EXPECT_EQ(agents.back().name, name);
        EXPECT_EQ(seatRow(h.model, group, group.seats[0], h.localizer).agent, name) << "a Mine seat's row";
        // The demo agent is the only one the host reports, so a fresh setup must give it to the
        // first seat. Otherwise the checks of that seat's cell would say nothing about its name.
        ASSERT_EQ(setup.state().seats.front().agent, AgentKind::mock);
        // This seatRow takes the setup and a seat's index, while the one above takes a seat of an
        // existing group.
        const auto cell = fb::seatRow(setup, 0, h.localizer).agent;
        EXPECT_EQ(cell.text, name) << "the Mine setup's agent cell";
        // Compares only the start, so a menu item may carry more text after the name.
        EXPECT_TRUE(std::any_of(cell.items.begin(), cell.items.end(), [&](const auto& item) {
            return item.text.starts_with(name);
        })) << "and its menu";
        EXPECT_EQ(agentName(AgentKind::claude, h.localizer), "Claude Code") << "a harness keeps its own name";
    }
}

TEST(LinuxWords, ASpendingRowNamesItsModelOnlyWhenThereIsOne) {
    ScreenHarness h;
    auto t = task(1, TaskState::stopped);
    t.agent = AgentKind::gcode;
    t.spend = SpendBudget::make(2);
    t.spend->spent = 0.5;
    for (const auto& l : languages) {
        h.localizer.setLanguage(l.language);
        const auto summary = h.localizer.trText(t.spend->summary());
        ASSERT_FALSE(summary.empty());
        // The same task serves each language, and the previous pass left a model on it, so it must
        // be cleared before the case without one.
        t.model.clear();
        EXPECT_EQ(detailRow(detailsView(h.model, t, false, "", h.localizer), "Agent", l.spendingLabel),
                  summary)
            << "no model: the summary alone";
        t.model = "openrouter:deepseek/deepseek-chat";
        const auto named =
            detailRow(detailsView(h.model, t, false, "", h.localizer), "Agent", l.spendingLabel);
        const auto label = h.model.settings().modelLabel(t.model, AgentKind::gcode);
        // With an empty label the expected text below would name no model, and the comparison
        // could pass without proving anything.
        ASSERT_FALSE(label.empty());
        // Summary and model go through a translated pattern, so a language can put them in its own
        // order.
        EXPECT_EQ(named, h.localizer.tr(Loc("%@ on %@", summary, label)));
    }
}

} // namespace
} // namespace fb::testing_app
