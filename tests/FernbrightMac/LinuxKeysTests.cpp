// Keys and marks a Linux user meets: menu shortcuts without the Super key and without clashes, card
// hints that name keys as the menus do, and a task row's last-known mark shown whole.
#include "../FernbrightMacCore/ViewModelFixture.hpp"
#include "Settle.hpp"
#include "SnapshotStudio.hpp"
#include "WidgetChildren.hpp"

#include "FernbrightMac/Core/ApprovalCard.hpp"
#include "FernbrightMac/Core/ColumnWidths.hpp"
#include "FernbrightMac/Shell/AppMenus.hpp"
#include "FernbrightMac/Views/CardKey.hpp"
#include "FernbrightMac/Views/ElidedLabel.hpp"
#include "FernbrightMac/Views/Keys.hpp"
#include "FernbrightMac/Views/Sidebar.hpp"
#include "FernbrightMac/Views/TaskRowWidget.hpp"
#include "FernbrightMac/Views/Text.hpp"

#include <QFontMetricsF>
#include <QMenuBar>
#include <QTest>

#include <map>
#include <set>

namespace fb::testing_app {
namespace {

// Spells a sequence as Qt writes it on the running platform, such as "Ctrl+Alt+S", so that a
// hint's plain text and a menu's shortcut can be compared as strings.
std::string named(const QKeySequence& keys) {
    return keys.toString(QKeySequence::NativeText).toStdString();
}

TEST(LinuxKeys, MenuShortcutsNeedNoSuperKeyAndNoTwoAreAlike) {
    ScreenHarness h;
    QMenuBar bar;
    AppMenus menus(bar, h.model, {});
    // The keys the task detail and its cards take for themselves.
    std::map<std::string, std::string> taken{{named(QKeySequence(Qt::CTRL | Qt::Key_Period)), "Stop"},
                                             {named(QKeySequence(Qt::CTRL | Qt::Key_Return)), "a card"},
                                             {named(QKeySequence(Qt::CTRL | Qt::Key_Backspace)), "Deny"}};
    // Counts only shortcuts found in the menus; the three keys already in the map are not part of
    // it.
    std::size_t shortcuts = 0;
    for (auto* menu : {&menus.file, &menus.view, &menus.task})
        for (auto* action : menu->actions()) {
            const auto keys = action->shortcut();
            // An action without a shortcut, such as a separator, has an empty sequence, and two of
            // those would look like a clash.
            if (keys.isEmpty()) continue;
            ++shortcuts;
            const auto title = action->text().toStdString();
            // On Linux Qt reports the Super key as MetaModifier. Only the first chord of a
            // sequence is looked at.
            EXPECT_FALSE(keys[0].keyboardModifiers() & Qt::MetaModifier) << title << ": " << named(keys);
            // emplace keeps the entry that is already there, so on a clash `at` points to the
            // earlier owner and the message can name both sides. A menu item on Ctrl+Backspace,
            // for one, would be reported as sharing it with Deny.
            auto [at, added] = taken.emplace(named(keys), title);
            EXPECT_TRUE(added) << title << " and " << at->second << " share " << named(keys);
        }
    // Pins the number of shortcuts the loop saw, so adding or dropping one in these three menus
    // means changing this number as well.
    EXPECT_EQ(shortcuts, 13u);
    menus.render();
    for (auto* action : menus.view.actions()) {
        if (action->text() == "Hide Task List") {
            EXPECT_EQ(named(action->shortcut()), "Ctrl+Alt+S");
        }
    }
}

TEST(LinuxKeys, CardHintsNameTheirKeysAsTheMenusDo) {
    ScreenHarness h;
    auto t = task(1, TaskState::waitingApproval);
    Approval approval;
    approval.kind = ApprovalKind::command;
    const auto card =
        approvalCard(h.model, t, approval, Date::fromUnixSeconds(1'800'000'000), "", h.localizer);
    EXPECT_EQ(card.denyKeys, named(QKeySequence(Qt::CTRL | Qt::Key_Backspace)));
    EXPECT_EQ(card.approveKeys, named(returnKeySequences().front()));
    // The written constant and the list of sequences are separate definitions; the constant has to
    // spell the first entry of the list.
    EXPECT_EQ(std::string(returnKeys), named(returnKeySequences().front()));
}

TEST(LinuxKeys, TheSidebarWritesItsKeysAsTheMenusDo) {
    ScreenHarness h;
    QMenuBar bar;
    AppMenus menus(bar, h.model, {});
    std::set<std::string> menuKeys;
    // Actions without a shortcut are left out, since their empty name would let a hint with no
    // text pass.
    for (auto* action : menus.file.actions())
        if (!action->shortcut().isEmpty()) menuKeys.insert(named(action->shortcut()));
    RecordingDesktop desktop;
    Sidebar sidebar(h.model, desktop, nullptr, [] { return Date::fromUnixSeconds(1'800'000'000); });
    const auto hints = childrenOf<Keys>(sidebar);
    // A fixed count keeps the loop below from passing because it found no hints.
    ASSERT_EQ(hints.size(), 2u) << "New Task and New Mine Group";
    for (auto* hint : hints)
        EXPECT_TRUE(menuKeys.contains(hint->text().toStdString())) << hint->text().toStdString();
}

TEST(LinuxKeys, ALiveRowCutOffFromTheServiceShowsItsLastKnownStatusWhole) {
    // The app's fonts and its language events.
    snapshotStudio();
    ScreenHarness h;
    auto running = task(1, TaskState::running);
    // 3,599 seconds before the sidebar's clock, one second short of a full hour.
    running.startedAt = Date::fromUnixSeconds(1'800'000'000 - 59 * 60 - 59);
    h.put({running});
    h.model.host.set(HostInfo{});
    h.model.link.set(Link{Link::failed{"gone"}});
    // The rest of the test means something only if the failed link really counts as cut off.
    ASSERT_TRUE(h.model.cutOff());
    RecordingDesktop desktop;
    for (auto mode : {ViewMode::simple, ViewMode::expert}) {
        h.model.setMode(mode);
        Sidebar sidebar(h.model, desktop, nullptr, [] { return Date::fromUnixSeconds(1'800'000'000); });
        // The narrowest width the sidebar allows, where a long status is the first to run out of
        // room.
        sidebar.resize(int(sidebarMinimum), 700);
        sidebar.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&sidebar));
        for (auto language : {AppLanguage::english, AppLanguage::japanese, AppLanguage::korean}) {
            Localizer::shared().setLanguage(language);
            settle();
            // Looked up afresh after each language change, so no row pointer from before the
            // change is used.
            auto* row = dynamic_cast<TaskRowWidget*>(sidebar.item("active/" + running.id.string()));
            ASSERT_NE(row, nullptr);
            const ElidedLabel* status = nullptr;
            // The status is known by its translated first word, because its text differs in each
            // language.
            for (auto* label : childrenOf<ElidedLabel>(*row))
                if (label->text().startsWith(qs(Localizer::shared().trText("Running")))) status = label;
            ASSERT_NE(status, nullptr);
            const QFontMetricsF metrics(status->font());
            // The text width is fractional and the label's is whole, so 120.4 in a label of 120
            // fails.
            EXPECT_LE(metrics.horizontalAdvance(status->text()), status->width())
                << status->text().toStdString() << " is cut: " << metrics.horizontalAdvance(status->text())
                << " in " << status->width();
        }
        // The localizer is shared by the whole process, so the next mode and later tests start in
        // English again.
        Localizer::shared().setLanguage(AppLanguage::english);
    }
}

} // namespace
} // namespace fb::testing_app
