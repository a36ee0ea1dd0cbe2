// Renders every tab of the settings window offscreen, in the light and dark appearances and in Japanese,
// with agents in each state a row can show, into PNG files for people to look at.
#include "../FernbrightMacCore/SettingsFixture.hpp"
#include "Golden.hpp"
#include "Settle.hpp"
#include "SnapshotStudio.hpp"

#include "FernbrightMac/Shell/SettingsWindow.hpp"
#include "FernbrightMac/Views/Theme.hpp"
#include "tests/ScopedVariable.hpp"

#include <QApplication>
#include <QDir>
#include <QTest>

namespace fb::testing_app {
namespace {

/// Every kind of agent row: working with its usage, not signed in, not installed, a problem with a
/// configured path, and an agent that lists its models.
void fillSettingsState(SettingsHarness& h) {
    // The usage reading carries the harness's own time, not the system clock, and is given to the
    // Codex row alone, so one picture holds rows with and without a limit.
    UsageLimit weekly;
    weekly.usedPercent = 40;
    weekly.window = "weekly";
    weekly.observedAt = h.now;
    auto opencode =
        AgentStatus::make(AgentKind::opencode, "/usr/local/bin/opencode", "opencode 1.19.5", {}, {}, {}, {});
    // The list is assigned after make returns. Its ids are uneven on purpose: three parts, a
    // ":free" suffix and a plain two-part one, so the rows have different lengths to lay out.
    opencode.models = std::vector<std::string>{"openrouter/anthropic/claude-sonnet-5",
                                               "openrouter/qwen/qwen3:free", "openrouter/openai/gpt-6.1"};
    h.info.agents = {
        AgentStatus::make(AgentKind::codex, "/home/ann/.local/bin/codex", "codex-cli 0.171.0", {}, weekly, {},
                          {}),
        AgentStatus::make(AgentKind::claude, "/home/ann/.local/bin/claude", "2.1.346 (Claude Code)", {}, {},
                          "Claude Code is not signed in.", "claude /login"),
        AgentStatus::make(AgentKind::gcode, {}, {}, "R-Odez is not installed.", {}, {}, {}),
        AgentStatus::make(AgentKind::dsh, {}, {}, "DeepSeek Harness could not be started.", {}, {}, {}),
        opencode,
    };
    h.info.hostID = "7f3e2a91-55c4-4d3b-9c1e-0a2b3c4d5e6f";
    h.info.dataDirectory = "/home/ann/.local/share/Fern Bright/Host";
    HostSettings settings;
    AgentConfig rodez;
    rodez.localModel = "/home/ann/models/Qwen3-8B-4bit";
    rodez.model = "local";
    rodez.models = {"anthropic:claude-haiku-5-5", "openai:gpt-6.1-terra"};
    // Settings are keyed by text while the agent list above uses AgentKind, so "gcode" and "dsh"
    // must match the names of those kinds for the values to land in their rows.
    settings.agents["gcode"] = rodez;
    AgentConfig dsh;
    dsh.path = "/opt/dsh/bin/dsh";
    settings.agents["dsh"] = dsh;
    settings.defaultBudget = 5;
    settings.defaultSpend = 2;
    h.stored = settings;
    Project notes = project(1, "notes-app", "npm test");
    notes.path = "/home/ann/src/notes-app";
    notes.setupCommand = "npm ci";
    Project api = project(2, "billing-api");
    api.path = "/srv/work/billing-api";
    h.projects = {notes, api};
    // The version goes up once the whole state is in place, and the poll is awaited, so the model
    // holds all of it before a window is built.
    ++h.version;
    h.await(h.model.poll());
    // The suggestion goes straight into the model, under the id of project 2. That is
    // "billing-api", the project made without a check command, while "notes-app" already has "npm
    // test".
    RepoInfo repo;
    repo.suggestedCheck = "cargo test";
    h.model.repos.set({{id(2), repo}});
}

TEST(SettingsSnapshots, EveryTab) {
    // The fixture's paths lie under /home/ann, so HOME points there and does not depend on the
    // account that runs the test.
    test::ScopedVariable home("HOME", "/home/ann");
    auto& theme = Theme::shared();
    auto& localizer = Localizer::shared();
    const QDir folder = snapshotStudio();

    SettingsHarness h;
    fillSettingsState(h);
    RecordingDesktop desktop;
    // An empty height leaves the window the size its tab asks for. A number overrides it, so that
    // the long agents pane gets more room in its picture.
    struct Shot {
        const char* name;
        SettingsTab tab;
        ViewMode mode;
        std::optional<double> height;
    };
    const Shot shots[] = {
        {"general", SettingsTab::general, ViewMode::pro, std::nullopt},
        {"agents", SettingsTab::agents, ViewMode::simple, 2100},
        {"agents-pro", SettingsTab::agents, ViewMode::pro, 2700},
        {"projects", SettingsTab::projects, ViewMode::pro, std::nullopt},
        {"phone", SettingsTab::phone, ViewMode::pro, std::nullopt},
        {"host", SettingsTab::host, ViewMode::pro, std::nullopt},
    };
    for (const auto& look : looks) {
        localizer.setLanguage(look.language);
        theme.setAppearance(look.appearance);
        for (const auto& shot : shots) {
            h.model.setMode(shot.mode);
            // Each shot gets a new window, because the height is fixed at construction. The mode,
            // language and appearance are set first, so the panes are built with them.
            SettingsWindow window(h.model, localizer, desktop, shot.height);
            window.select(shot.tab);
            window.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&window)) << shot.name;
            settle(h);
            // The shot's name comes before the look's, so the "agents-pro" shot is saved as
            // "settings-agents-pro-", then the look, then ".png".
            const auto name = QString("settings-%1-%2.png").arg(shot.name, look.name);
            expectPicture(folder, name, window, [&h] { h.settle(); });
            window.hide();
        }
    }
    // Both objects are shared by the whole process and outlive this test, so they are put back for
    // the tests that run after it.
    localizer.setLanguage(AppLanguage::english);
    theme.setAppearance(Appearance::light);
}

TEST(SettingsSnapshots, TheHostPaneWhileTheServiceDoesNotAnswer) {
    test::ScopedVariable home("HOME", "/home/ann");
    const QDir folder = snapshotStudio();
    inEachLook([&](const Look& look) {
        // The harness is built anew for each look, because a look ends with its host silent and
        // the next must start with one that answers.
        SettingsHarness h;
        fillSettingsState(h);
        RecordingDesktop desktop;
        h.model.setMode(ViewMode::pro);
        SettingsWindow window(h.model, Localizer::shared(), desktop);
        window.select(SettingsTab::host);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window)) << look.name;
        settle(h);
        // The service falls silent only after the pane was drawn live, so the picture shows an
        // open pane that changed, not one that opened already cut off.
        h.host->answer = nullptr;
        h.cutOff(h.localizer);
        settle(h);
        // Without this check a picture of the ordinary pane could be saved under the cut-off name.
        ASSERT_TRUE(h.model.cutOff()) << look.name;
        expectPicture(folder, QString("settings-host-cutoff-%1.png").arg(look.name), window,
                      [&h] { h.settle(); });
    });
}

} // namespace
} // namespace fb::testing_app
