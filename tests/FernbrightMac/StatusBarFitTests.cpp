// The Expert status bar at the smallest window: the service's item whole, every agent named whole or by its
// short form, never cut, in each language.
#include "../FernbrightMacCore/ViewModelFixture.hpp"
#include "Settle.hpp"
#include "SnapshotStudio.hpp"
#include "WidgetChildren.hpp"

#include "FernbrightMac/Core/StatusBarView.hpp"
#include "FernbrightMac/Views/ElidedLabel.hpp"
#include "FernbrightMac/Views/MainWindow.hpp"
#include "FernbrightMac/Views/StatusBar.hpp"

#include <QFontMetricsF>
#include <QTest>

namespace fb::testing_app {
namespace {

// Compares the width of label texts, measured in the label's own font, with the width each label
// was given. The first test renders a StatusBar alone from a view built by statusBar(); the second
// reads the bar inside a full MainWindow. Both find visible labels by their text, and map right
// edges into the bar so that a label pushed out of sight also fails. The language is set before
// the view or window is made and returned to English at the end.
TEST(StatusBarFit, EveryAgentIsNamedWholeOrByItsShortFormAtTheSmallestWindow) {
    // The app's fonts and its language events.
    snapshotStudio();
    ScreenHarness h;
    HostInfo host;
    host.build = "1.2.1";
    host.dataDirectory = "/home/ann/.local/share/Fern Bright/Host";
    // Six agents compete for the width, in different conditions: found, not signed in, not found
    // and built in.
    host.agents = {
        AgentStatus::make(AgentKind::codex, "/usr/bin/codex", "codex-cli 0.41.0", {}, {}, {}, {}),
        AgentStatus::make(AgentKind::claude, "/usr/bin/claude", "2.0.14 (Claude Code)", {}, {},
                          "Not signed in. Run claude login.", {}),
        AgentStatus::make(AgentKind::gcode, {}, {}, "r-odez was not found.", {}, {}, {}),
        AgentStatus::make(AgentKind::dsh, {}, {}, "dsh was not found.", {}, {}, {}),
        AgentStatus::make(AgentKind::opencode, "/usr/bin/opencode", "0.15.3", {}, {}, {}, {}),
        AgentStatus::make(AgentKind::mock, {}, "built in", {}, {}, {}, {}),
    };
    host.remote.enabled = true;
    host.remote.devices = 2;
    host.remote.connected = 1;
    h.model.host.set(host);
    // One task each running, queued and ready for review gives the counts something to show beside
    // the agents.
    h.put({task(1, TaskState::running), task(2, TaskState::queued), task(3, TaskState::reviewReady)});
    StatusBar bar;
    bar.resize(860, 28);
    bar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
    // Each language starts at 1180 and shrinks to 860, and the next one widens the same bar again,
    // so short forms must give way to full names and back.
    for (auto language : {AppLanguage::english, AppLanguage::japanese, AppLanguage::korean})
        for (int width : {1180, 860}) {
            bar.resize(width, 28);
            Localizer::shared().setLanguage(language);
            // The view holds finished strings, so it is built anew after each language change. The
            // home folder passed in is a prefix of the host's data directory.
            const auto view = statusBar(h.model, Date::fromUnixSeconds(1'800'000'000), "/home/ann");
            bar.render(view);
            settle();
            // Collected after render() and settle(), so the pointers belong to the state just
            // drawn.
            const auto labels = childrenOf<ElidedLabel>(bar);
            // Where the service runs and whether it answers, never cut to its first letter.
            const auto engine = std::find_if(labels.begin(), labels.end(), [&](ElidedLabel* label) {
                return label->isVisible() && label->text() == QString::fromStdString(view.engine);
            });
            // A fatal check, because the iterator is dereferenced next.
            ASSERT_NE(engine, labels.end());
            EXPECT_LE(QFontMetricsF((*engine)->font()).horizontalAdvance((*engine)->text()),
                      (*engine)->width())
                << view.engine << " is cut at " << width;
            for (const auto& item : view.agents) {
                // Either the full or the short name will do; an agent with neither on a visible
                // label counts as missing.
                const auto found = std::find_if(labels.begin(), labels.end(), [&](ElidedLabel* label) {
                    return label->isVisible() && (label->text() == QString::fromStdString(item.name) ||
                                                  label->text() == QString::fromStdString(item.shortName));
                });
                ASSERT_NE(found, labels.end()) << item.name;
                const auto* label = *found;
                const QFontMetricsF metrics(label->font());
                EXPECT_LE(metrics.horizontalAdvance(label->text()), label->width())
                    << item.name << " is cut in " << int(language);
                // A label can be wide enough for its text and still sit beyond the bar, so its
                // right edge is checked as well.
                EXPECT_LE(label->mapTo(&bar, QPoint(label->width(), 0)).x(), bar.width())
                    << item.name << " lies past the bar's end in " << int(language);
            }
        }
    Localizer::shared().setLanguage(AppLanguage::english);
}

TEST(StatusBarFit, InTheSmallestWindowTheServiceItemAndTheCountsReadWhole) {
    snapshotStudio();
    for (auto language : {AppLanguage::english, AppLanguage::japanese, AppLanguage::korean}) {
        Localizer::shared().setLanguage(language);
        ScreenHarness h;
        h.model.setMode(ViewMode::expert);
        HostInfo host;
        host.build = "1.2.1";
        h.model.host.set(host);
        // A waiting approval that is also selected puts the window in a busy state at its smallest
        // size.
        h.put({task(1, TaskState::waitingApproval)});
        h.model.select(id(1));
        RecordingDesktop desktop;
        MainWindow window(h.model, Localizer::shared(), desktop);
        window.resize(860, 540);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        settle(h);
        // front() relies on the window holding a StatusBar, which Expert mode is set to bring up.
        const auto* bar = childrenOf<StatusBar>(window).front();
        ASSERT_TRUE(bar->isVisible());
        const auto labels = childrenOf<ElidedLabel>(*bar);
        for (const auto& text : {bar->view().engine, bar->view().counts}) {
            const auto found = std::find_if(labels.begin(), labels.end(), [&](ElidedLabel* label) {
                return label->isVisible() && label->text() == QString::fromStdString(text);
            });
            ASSERT_NE(found, labels.end()) << text;
            EXPECT_LE(QFontMetricsF((*found)->font()).horizontalAdvance((*found)->text()), (*found)->width())
                << text << " is cut";
            EXPECT_LE((*found)->mapTo(bar, QPoint((*found)->width(), 0)).x(), bar->width())
                << text << " lies past the bar's end";
        }
        // A label with no text has to be hidden, or it would take up room in the row. ADD_FAILURE
        // records it and goes on to the other labels.
        for (auto* symbol : labels)
            if (symbol->isVisible() && symbol->text().isEmpty()) ADD_FAILURE() << "an empty label shows";
    }
    Localizer::shared().setLanguage(AppLanguage::english);
}

} // namespace
} // namespace fb::testing_app
