// Renders the connecting page, the tray panel, the delete and rename dialogs, the combine sheet with a box
// ticked and a Mine group's menu offscreen in the light and dark appearances and in Japanese, into PNG
// files under the build folder, for people to look at.
#include "../FernbrightMacCore/ViewModelFixture.hpp"
#include "Golden.hpp"
#include "Settle.hpp"
#include "SnapshotStudio.hpp"

#include "FernbrightMac/Views/CombineSheet.hpp"
#include "FernbrightMac/Views/FillMenu.hpp"
#include "FernbrightMac/Views/MainWindow.hpp"
#include "FernbrightMac/Views/MenuBarPanel.hpp"
#include "FernbrightMac/Views/Pulse.hpp"
#include "FernbrightMac/Views/Theme.hpp"
#include "FernbrightMac/Views/WindowSheets.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QMenu>
#include <QTest>

namespace fb::testing_app {
namespace {

// Given to the windows and the panel as their clock, so that ages and remaining times come out the
// same in each run.
const Date dialogShotTime = Date::fromUnixSeconds(1'800'000'000);

/// A few tasks: one asking for an approval, one to review, one running; a group waiting.
void fillForDialogs(ScreenHarness& h) {
    // Runs once for each harness, after the connecting page has been drawn without this data.
    h.model.projects.set({project(200, "fern-web")});
    auto asking = task(1, TaskState::waitingApproval, dialogShotTime.sinceReference - 600);
    asking.title = "Add retry to the sync client";
    asking.approval = Approval{};
    asking.approval->state = ApprovalState::pending;
    asking.approval->command = "npm test -- --runInBand --coverage && rm -rf ./build/tmp-output";
    // Starts with the home folder of whoever runs the test and has a space in one folder name.
    asking.approval->directory =
        QDir::homePath().toStdString() + "/.local/share/Fern Bright/Host/worktrees/1";
    // 2 minutes 5 seconds are left by the fixed clock.
    asking.approval->expiresAt = Date{dialogShotTime.sinceReference + 125};
    auto review = task(2, TaskState::reviewReady, dialogShotTime.sinceReference - 4000);
    // This title stays Japanese in the English cases too. Task 2 is the one that is deleted,
    // renamed and ticked below, so those pictures carry it.
    review.title = "ログイン画面のタイムアウトを修正";
    review.result = ResultInfo{"a", "b", 3, 42, 7};
    auto accepted = task(4, TaskState::accepted, dialogShotTime.sinceReference - 9000);
    accepted.title = "Docs: explain the phone link";
    accepted.result = ResultInfo{"a", "c", 2, 120, 3};
    auto running = task(3, TaskState::running, dialogShotTime.sinceReference - 200);
    running.title = "Upgrade the build to CMake 3.25 and drop the old presets";
    h.put({asking, review, running, accepted});
    auto waiting = group(20, MinePhase::mining);
    // Paused is a flag beside the phase, which stays at mining.
    waiting.paused = true;
    h.put({waiting});
    HostInfo host;
    host.build = "1.2.1";
    h.model.host.set(host);
}

TEST(DialogSnapshots, ConnectingPageTrayPanelAndDialogs) {
    // Theme and localizer are shared by the whole process, so what the loop sets here outlasts the
    // test until the last two lines put it back.
    auto& theme = Theme::shared();
    auto& localizer = Localizer::shared();
    const QDir folder = snapshotStudio();
    struct Case {
        const char* name;
        Appearance appearance;
        AppLanguage language;
    };
    // Three cases with six pictures each give 18 files, such as tray-panel-dark.png.
    const Case cases[] = {
        {"light", Appearance::light, AppLanguage::english},
        {"dark", Appearance::dark, AppLanguage::english},
        {"ja", Appearance::light, AppLanguage::japanese},
    };
    auto save = [&](QWidget& widget, const QString& name) { expectPicture(folder, name + ".png", widget); };
    for (const auto& c : cases) {
        localizer.setLanguage(c.language);
        theme.setAppearance(c.appearance);
        // A new model for each case keeps the tasks and open dialogs of one case out of the next.
        ScreenHarness h;
        RecordingDesktop desktop;
        {
            // The link is set before the window is built, so the page is there from the start. The
            // block ends this window before the model gets its data.
            h.model.link.set(Link{Link::connecting{}});
            MainWindow window(h.model, localizer, desktop, [] { return dialogShotTime; });
            window.resize(860, 540);
            window.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
            settle();
            save(window, QString("connecting-%1").arg(c.name));
        }
        fillForDialogs(h);
        h.model.link.set(Link{Link::ready{}});

        MenuBarPanel panel(h.model, {}, [] { return dialogShotTime; });
        panel.show();
        settle();
        save(panel, QString("tray-panel-%1").arg(c.name));

        MainWindow window(h.model, localizer, desktop, [] { return dialogShotTime; });
        window.resize(1100, 700);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // Setting the model's value is what asks for the dialog. The window needs events to react,
        // hence settle before the check.
        h.model.deleting.set(h.model.tasks->at(id(2)));
        settle();
        ASSERT_TRUE(window.sheets()->dialog());
        save(*window.sheets()->dialog(), QString("delete-task-%1").arg(c.name));
        // Dismissed and settled before the next request, so that the check after it finds the
        // rename dialog and not this one.
        window.sheets()->dialog()->reject();
        settle();
        // The text goes in before the task to rename, because the second value is what opens the
        // dialog.
        h.model.renameText.set(h.model.tasks->at(id(2)).title);
        h.model.renaming.set(h.model.tasks->at(id(2)));
        settle();
        ASSERT_TRUE(window.sheets()->dialog());
        save(*window.sheets()->dialog(), QString("rename-%1").arg(c.name));
        window.sheets()->dialog()->reject();
        settle();

        CombineSheet combine(h.model);
        combine.show();
        settle();
        // Ticked by a click, so the sheet's own handling of the box runs before the picture is
        // taken.
        combine.box(id(2))->click();
        settle();
        save(combine, QString("combine-ticked-%1").arg(c.name));

        QMenu menu;
        fillMineMenu(menu, h.model, h.model.groups->at(id(20)), desktop);
        // popup returns at once, whereas exec would wait in a loop of its own until the menu
        // closed.
        menu.popup(QPoint(0, 0));
        settle();
        save(menu, QString("group-menu-%1").arg(c.name));
        menu.close();
    }
    localizer.setLanguage(AppLanguage::english);
    theme.setAppearance(Appearance::system);
}

} // namespace
} // namespace fb::testing_app
