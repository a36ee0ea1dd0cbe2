// Renders the shell's own windows offscreen (the menus, the quit question and the tray icon) in the light
// and dark appearances and in Japanese, into PNG files for people to look at.

#include "../FernbrightMacCore/AppModelFixture.hpp"
#include "Golden.hpp"
#include "SnapshotStudio.hpp"

#include "FernbrightMac/Core/QuitQuestion.hpp"
#include "FernbrightMac/Shell/AppMenus.hpp"
#include "FernbrightMac/Shell/TrayIcon.hpp"
#include "FernbrightMac/Views/Theme.hpp"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPixmap>
#include <QTest>

namespace fb::testing_app {
namespace {

// One model serves all three cases. The menus and the message box are built anew in each case
// after the language and appearance are set, so their texts and colours are the case's own.
TEST(ShellSnapshots, MenusQuitQuestionAndTrayIcon) {
    auto& theme = Theme::shared();
    auto& localizer = Localizer::shared();
    const QDir folder = snapshotStudio();
    // A failed ASSERT returns from this lambda and not from the test, so a window that is never
    // exposed loses its own picture while the remaining ones are still taken.
    auto save = [&](QWidget& widget, const QString& name) {
        widget.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget)) << name.toStdString();
        QApplication::processEvents();
        auto image = widget.grab().toImage();
        EXPECT_FALSE(image.isNull()) << name.toStdString();
        expectPicture(folder, name + ".png", image);
        widget.hide();
    };

    AppHarness h;
    SyncReply state = reply({task(1, TaskState::reviewReady), task(2, TaskState::running)}, true);
    h.host->answer = [&](const Request&) { return syncResponse(state); };
    auto& model = h.make(AppHarness::embedded());
    h.await(model.connect());
    h.await(model.poll());
    model.select(id(1));

    struct Case {
        const char* name;
        Appearance appearance;
        AppLanguage language;
    };
    const Case cases[] = {
        {"light-en", Appearance::light, AppLanguage::english},
        {"dark-en", Appearance::dark, AppLanguage::english},
        {"light-ja", Appearance::light, AppLanguage::japanese},
    };
    for (const auto& c : cases) {
        localizer.setLanguage(c.language);
        theme.setAppearance(c.appearance);
        const QString suffix = QString("-%1").arg(c.name);

        QMenuBar bar;
        AppMenus menus(bar, model, {});
        // The signal a menu sends when it pops up is emitted by hand, so the items are brought up
        // to date before the menu is shown as a plain widget.
        emit menus.task.aboutToShow();
        save(menus.file, "menu-file" + suffix);
        save(menus.view, "menu-view" + suffix);
        save(menus.task, "menu-task" + suffix);

        auto alert = QuitQuestion{false, 3, false}.alert(localizer);
        QMessageBox box;
        box.setIcon(QMessageBox::Warning);
        box.setText(QString::fromStdString(alert->message));
        box.setInformativeText(QString::fromStdString(alert->informative));
        for (const auto& title : alert->buttons)
            box.addButton(QString::fromStdString(title), QMessageBox::AcceptRole);
        save(box, "quit-question" + suffix);
    }
    // The icons are drawn once, after the loop, with the last case's light appearance and Japanese
    // still set.
    for (int count : {0, 3, 120})
        expectPicture(folder, QString("tray-%1.png").arg(count),
                      TrayIcon::icon(count).pixmap(64, 64).toImage());
    // Theme and localizer are shared by the whole process, so both are put back for the tests that
    // run after this one.
    localizer.setLanguage(AppLanguage::english);
    theme.setAppearance(Appearance::system);
}

} // namespace
} // namespace fb::testing_app
