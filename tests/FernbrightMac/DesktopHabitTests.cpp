// Small desktop habits offscreen: the settings window closes on Escape and Ctrl+W, the app's questions
// follow the appearance while they are open, Ctrl+Alt+I acts on the inspector as the window shows it, and the
// tray panel's header keeps inside the panel's inset.
#include "../FernbrightMacCore/SettingsFixture.hpp"
#include "Settle.hpp"
#include "WidgetChildren.hpp"

#include "FernbrightMac/Shell/AppDelegate.hpp"
#include "FernbrightMac/Shell/AppMenus.hpp"
#include "FernbrightMac/Shell/SettingsWindow.hpp"
#include "FernbrightMac/Views/ElidedLabel.hpp"
#include "FernbrightMac/Views/MainWindow.hpp"
#include "FernbrightMac/Views/MenuBarPanel.hpp"
#include "FernbrightMac/Views/RemovalQuestion.hpp"
#include "FernbrightMac/Views/Theme.hpp"
#include "FernbrightMac/Views/Workbench.hpp"

#include <QApplication>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

namespace fb::testing_app {
namespace {

// Each key gets a new harness and window, since the first key has already closed its own.
TEST(SettingsWindowKeys, EscapeAndCtrlWCloseIt) {
    const std::pair<Qt::Key, Qt::KeyboardModifiers> keys[] = {{Qt::Key_Escape, Qt::NoModifier},
                                                              {Qt::Key_W, Qt::ControlModifier}};
    for (const auto& [key, modifiers] : keys) {
        SettingsHarness h;
        RecordingDesktop desktop;
        SettingsWindow window(h.model, h.localizer, desktop);
        window.show();
        window.activateWindow();
        // Shortcuts reach only the active window, so a key sent before the window is active could
        // be lost and the test would fail for the wrong reason.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        QTest::keyClick(&window, key, modifiers);
        settle(h);
        EXPECT_FALSE(window.isVisible()) << QKeySequence(key | modifiers).toString().toStdString();
    }
}

/// The open question box, if any.
QMessageBox* openQuestion() {
    // Qt also lists top-level widgets that are hidden, so a box that was closed but not yet
    // deleted has to be passed over.
    for (auto* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) return box;
    return nullptr;
}

// Lightness runs from 0 to 255, so 128 splits it in the middle. Text is judged by the same limit
// through the role the widget draws it with.
bool darkBehind(const QWidget& widget) {
    return widget.palette().color(QPalette::Window).lightness() < 128;
}

bool lightText(const QWidget& widget) {
    return widget.palette().color(widget.foregroundRole()).lightness() >= 128;
}

/// Opens a question in the light appearance, turns the appearance dark and checks the box and its parts.
void expectFollowsDark(const char* name, const std::function<void()>& ask) {
    // The question must open without blocking, as the appearance changes only after `ask` has
    // returned. It starts light, which is checked first, so that dark at the end can only come
    // from the change.
    auto& theme = Theme::shared();
    theme.setAppearance(Appearance::light);
    ask();
    settle();
    auto* box = openQuestion();
    ASSERT_NE(box, nullptr) << name;
    EXPECT_FALSE(darkBehind(*box)) << name;
    theme.setAppearance(Appearance::dark);
    settle();
    EXPECT_TRUE(darkBehind(*box)) << name << ": dark once the app is";
    for (auto* label : box->findChildren<QLabel*>()) {
        // A label without text, such as one that shows only an icon, has no text colour to judge.
        if (label->text().isEmpty()) continue;
        EXPECT_TRUE(lightText(*label)) << name << ": " << label->text().toStdString();
    }
    for (auto* button : box->findChildren<QPushButton*>())
        EXPECT_TRUE(darkBehind(*button)) << name << ": " << button->text().toStdString();
    box->close();
    settle();
    // The theme is shared by the whole process, so it is handed back following the system for
    // whatever runs next.
    theme.setAppearance(Appearance::system);
}

TEST(QuestionAppearance, TheQuitAndRemovalQuestionsTurnDarkWhileOpen) {
    AppHarness h;
    // The host reports a running task to each request, and the model is connected and polled
    // before the delegate is asked to quit, so the task is known by then.
    h.host->answer = [](const Request&) { return syncResponse(reply({task(1, TaskState::running)}, true)); };
    auto& model = h.make(AppHarness::embedded());
    h.await(model.connect());
    h.await(model.poll());
    model.link.set(Link{Link::ready{}});
    QWidget window;
    window.resize(800, 600);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    AppDelegate delegate(model, h.localizer, &window, [] {});
    expectFollowsDark("quit", [&] { delegate.quit(); });

    // Closing the box without choosing must not count as consent: the flag would turn true only if
    // the callback were told to remove.
    bool removed = false;
    expectFollowsDark("removal", [&] {
        askRemoval(&window, RemovalView{"Remove “notes”?", "Its tasks stay.", "Remove", "Cancel"},
                   [&](bool remove) { removed = remove; });
    });
    EXPECT_FALSE(removed);
}

TEST(ChangesKey, CtrlAltIAfterTheComposerShowsTheInspectorOfTheTaskOnScreen) {
    ScreenHarness h;
    RecordingDesktop desktop;
    h.model.host.set(HostInfo{});
    h.put({task(1, TaskState::reviewReady)});
    h.model.select(id(1));
    h.model.showInspector.set(true);
    MainWindow window(h.model, h.localizer, desktop);
    AppMenus menus(*window.menuBar(), h.model, {});
    window.resize(1180, 780);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    settle(h);
    // The inspector is looked up anew at each call and may be null, which counts as not on screen.
    // The check asks what is visible, not what the model's setting says.
    const auto inspectorOnScreen = [&] {
        auto* inspector = window.workbench()->inspector();
        return inspector && inspector->isVisible();
    };
    const auto pressCtrlAltI = [&] {
        QTest::keyClick(&window, Qt::Key_I, Qt::ControlModifier | Qt::AltModifier);
        settle(h);
    };
    ASSERT_TRUE(inspectorOnScreen());

    QTest::keyClick(&window, Qt::Key_N, Qt::ControlModifier);
    settle(h);
    ASSERT_FALSE(h.model.selection()) << "the composer";
    // On the composer no inspector is on screen while the setting is still true. A key that simply
    // flipped the setting would turn it off unseen, and the inspector would be gone once the task
    // is selected again.
    pressCtrlAltI();
    h.model.select(id(1));
    settle(h);
    EXPECT_TRUE(inspectorOnScreen()) << "the key on the composer hid nothing it did not show";
    pressCtrlAltI();
    EXPECT_FALSE(inspectorOnScreen()) << "shown, the key hides it";
    pressCtrlAltI();
    EXPECT_TRUE(inspectorOnScreen());
}

// The language is set before the panel is built and the status looked up, so the label can be
// found by its translated text.
TEST(TrayPanelHeader, TheStatusStaysWholeInsideTheInsetWhereTheNameGivesWay) {
    auto& localizer = Localizer::shared();
    for (auto language : {AppLanguage::english, AppLanguage::japanese, AppLanguage::korean}) {
        localizer.setLanguage(language);
        ScreenHarness h;
        MenuBarPanel panel(h.model, {});
        panel.show();
        settle();
        const auto status = QString::fromStdString(localizer.tr(Loc("Background service on")));
        ElidedLabel* shown = nullptr;
        for (auto* label : childrenOf<ElidedLabel>(panel))
            if (label->text() == status) shown = label;
        ASSERT_NE(shown, nullptr) << status.toStdString();
        // As wide as a broader face draws it on another desktop.
        for (double grows : {1.0, 1.3}) {
            // A factor of 1.3 takes the font from 12 to 15.6, which stands in for a wider typeface
            // without needing one installed.
            auto font = Theme::shared().font(12 * grows);
            shown->setFont(font);
            shown->updateGeometry();
            // Activating the layout places the labels at once; otherwise the geometry read next
            // could still be the one for the old font.
            panel.layout()->activate();
            const auto at = shown->geometry();
            const auto label = status.toStdString() + " at " + std::to_string(grows);
            // QRect's right() is the last column inside the label, x + width - 1, and it has to
            // stay clear of the panel's 14-point inset. The check after it makes sure this was not
            // achieved by cutting the status short.
            EXPECT_LE(at.right(), panel.width() - 14) << label << ": inside the inset";
            EXPECT_GE(at.width(), QFontMetrics(font).horizontalAdvance(status)) << label << ": whole";
        }
    }
    // The localizer is shared as well, so the language goes back to English for later tests.
    localizer.setLanguage(AppLanguage::english);
}

} // namespace
} // namespace fb::testing_app
