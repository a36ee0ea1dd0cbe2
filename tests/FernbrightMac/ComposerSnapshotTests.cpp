// Renders the main window with the composer offscreen, for Claude Code with a usage budget, DeepSeek
// Harness with its output limit, R-Odez with its models and without projects, in the light and dark
// appearances and in Japanese, into PNG files under the build folder, for people to look at.
#include "../FernbrightMacCore/ComposerFixture.hpp"
#include "Golden.hpp"
#include "Settle.hpp"
#include "SnapshotStudio.hpp"
#include "WidgetChildren.hpp"

#include "FernbrightMac/Views/ComposerMenuButton.hpp"
#include "FernbrightMac/Views/ComposerPage.hpp"
#include "FernbrightMac/Views/MainWindow.hpp"
#include "FernbrightMac/Views/Pulse.hpp"
#include "FernbrightMac/Views/Theme.hpp"

#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QPixmap>
#include <QTest>

namespace fb::testing_app {
namespace {

// Each scene function puts a fresh ComposerHarness into one state; the tests then show a
// MainWindow on its model, find the one ComposerPage, type a prompt, let the window settle and
// hand it to expectPicture. One test draws four scenes in each entry of looks, the other draws the
// Claude scene cut off at two window sizes. Scene, look or width go into the file name, so no
// picture overwrites another. This fixed instant is both the harness's time and the window's
// clock, which keeps ages and remaining times equal from run to run.
const Date composerShot = Date::fromUnixSeconds(1'800'000'000);

void claudeBudget(ComposerHarness& h) {
    h.model.setMode(ViewMode::pro);
    h.model.draftAgent.set(AgentKind::claude);
    h.settings([](HostSettings& s) { s.defaultBudget = 5; });
    auto status = agentStatus(AgentKind::claude);
    // Both times are offsets from the fixed instant, ten minutes before it and three days (259,200
    // s) after it, so their distance to the window's clock does not depend on the day of the run.
    status.limit = allowance(40.4, composerShot.adding(-600), composerShot.adding(3 * 86400));
    h.status(status);
    // The key uses the same number, 200, as the project the tests add; change both together.
    h.model.repos.set({{id(200), RepoInfo{{"main", "feature/login"}, "main", true, {}, ""}}});
}

void deepSeekOutput(ComposerHarness& h) {
    h.model.setMode(ViewMode::expert);
    h.report({agentStatus(AgentKind::codex), agentStatus(AgentKind::dsh), agentStatus(AgentKind::mock)});
    h.model.draftAgent.set(AgentKind::dsh);
    h.model.draftAccess.set(AccessMode::askAlways);
    h.model.repos.set({{id(200), RepoInfo{{"main"}, "main", false, {}, ""}}});
}

void rOdezModels(ComposerHarness& h) {
    h.model.setMode(ViewMode::pro);
    h.report({agentStatus(AgentKind::codex), agentStatus(AgentKind::gcode), agentStatus(AgentKind::mock)});
    h.model.draftAgent.set(AgentKind::gcode);
    h.configure(AgentKind::gcode, [](AgentConfig& c) {
        c.model = "anthropic:claude-sonnet-4-5";
        c.localModel = "/models/Qwen3-Coder-30B-A3B";
        // The chosen model is also the first entry here. Five entries have the form provider:name,
        // one of them with a second colon inside the name, and "local" stands without a provider.
        c.models = {"anthropic:claude-sonnet-4-5", "openai:gpt-5",           "gemini:gemini-2.5-pro",
                    "deepseek:deepseek-chat",      "ollama:qwen3-coder:30b", "local"};
    });
    h.settings([](HostSettings& s) { s.defaultSpend = 2; });
    // task() takes plain seconds, not a Date, hence sinceReference. The ages come out as 4000 s (1
    // h 6 min 40 s) here and 300 s (5 min) for the running task.
    auto review = task(1, TaskState::reviewReady, composerShot.sinceReference - 4000);
    review.title = "Fix the login timeout";
    auto running = task(2, TaskState::running, composerShot.sinceReference - 300);
    running.title = "Upgrade the build to CMake 3.25";
    h.put({review, running});
}

// Runs after the test has put fern-web into the model, so it has to empty the list again.
void noProjects(ComposerHarness& h) {
    h.model.projects.set({});
}

TEST(Snapshots, ComposerForThreeAgents) {
    auto& theme = Theme::shared();
    auto& localizer = Localizer::shared();
    const QDir folder = snapshotStudio();
    struct Scene {
        const char* name;
        void (*fill)(ComposerHarness&);
        const char* prompt;
    };
    const Scene scenes[] = {
        {"claude-budget", claudeBudget,
         "Add a retry with backoff to the sync client.\nKeep the public API as it is."},
        {"deepseek-output", deepSeekOutput, "Speed up the diff view for files over 10,000 lines."},
        {"rodez-models", rOdezModels, ""},
        {"no-projects", noProjects, ""},
    };
    for (const auto& look : looks)
        for (const auto& scene : scenes) {
            // Language and appearance belong to shared objects that outlive each pass, so they are
            // set before the window is built and put back after the loops.
            localizer.setLanguage(look.language);
            theme.setAppearance(look.appearance);
            // A new harness for each picture keeps one scene's agents, settings and tasks out of
            // the next. The window is declared after the harness and the desktop it uses, so it is
            // destroyed before them.
            ComposerHarness h;
            h.now = composerShot;
            auto web = project(200, "fern-web");
            web.path = QDir::homePath().toStdString() + "/src/fern-web";
            h.model.projects.set({web});
            scene.fill(h);
            RecordingDesktop desktop;
            MainWindow window(h.model, localizer, desktop, [] { return composerShot; });
            window.resize(1240, 820);
            window.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
            QApplication::processEvents();
            auto pages = childrenOf<ComposerPage>(window);
            ASSERT_EQ(pages.size(), 1u) << scene.name;
            auto* page = pages.front();
            page->composer().setPrompt(scene.prompt);
            settle();
            const auto base = QString("composer-%1-%2").arg(scene.name, look.name);
            expectPicture(folder, base + ".png", window);
            // The string_view compares characters; comparing the bare pointers would compare
            // addresses. The menu is never popped up, so it is filled, polished and sized by hand
            // before it is drawn.
            if (std::string_view(scene.name) == "rodez-models") {
                QMenu menu;
                page->modelMenu()->fill(menu);
                menu.ensurePolished();
                menu.adjustSize();
                expectPicture(folder, base + "-menu.png", menu);
            }
        }
    localizer.setLanguage(AppLanguage::english);
    theme.setAppearance(Appearance::system);
}

TEST(Snapshots, TheComposerWhileCutOffFromTheService) {
    const QDir folder = snapshotStudio();
    // The look is used here only for the file name; unlike the test above, this body sets neither
    // language nor appearance.
    inEachLook([&](const Look& look) {
        for (auto size : {QSize(1180, 780), QSize(860, 540)}) {
            ComposerHarness h;
            h.now = composerShot;
            auto web = project(200, "fern-web");
            web.path = QDir::homePath().toStdString() + "/src/fern-web";
            h.model.projects.set({web});
            claudeBudget(h);
            h.cutOff(Localizer::shared());
            RecordingDesktop desktop;
            MainWindow window(h.model, Localizer::shared(), desktop, [] { return composerShot; });
            window.resize(size);
            window.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
            auto pages = childrenOf<ComposerPage>(window);
            ASSERT_EQ(pages.size(), 1u);
            pages.front()->composer().setPrompt("Add a retry with backoff to the sync client.");
            settle();
            // Checked after settling, so that the picture cannot show a window whose model has
            // meanwhile left the cut-off state.
            ASSERT_TRUE(h.model.cutOff());
            expectPicture(folder, QString("composer-cutoff-%1-%2.png").arg(look.name).arg(size.width()),
                          window);
        }
    });
}

} // namespace
} // namespace fb::testing_app
