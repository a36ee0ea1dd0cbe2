// The keyboard as desktop users use it: the app's buttons draw their focus once the keyboard moves it,
// Return acts on the first page's main choice, the arrow keys move through the task list as clicks do, and
// after the app moves on the list shows the selected row and no stale hover.
#include "../FernbrightMacCore/ViewModelFixture.hpp"
#include "Settle.hpp"

#include "FernbrightMac/Shell/AppMenus.hpp"
#include "FernbrightMac/Views/Chip.hpp"
#include "FernbrightMac/Views/KitButton.hpp"
#include "FernbrightMac/Views/MainWindow.hpp"
#include "FernbrightMac/Views/OnboardingPage.hpp"
#include "FernbrightMac/Views/PageParts.hpp"
#include "FernbrightMac/Views/PromptEdit.hpp"
#include "FernbrightMac/Views/RowFill.hpp"
#include "FernbrightMac/Views/Sidebar.hpp"
#include "FernbrightMac/Views/SymbolButton.hpp"
#include "FernbrightMac/Views/TaskRowWidget.hpp"
#include "FernbrightMac/Views/Theme.hpp"
#include "FernbrightMac/Views/Workbench.hpp"

#include <QApplication>
#include <QCursor>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

namespace fb::testing_app {
namespace {

// Shows real windows and feeds them synthetic key presses, then judges the result by the focused
// widget, grabbed images, click counts and the model's selection. Each test first goes through
// this helper, directly or through the fixture's show, because Qt gives keyboard focus only within
// the active window. Pending events are settled after showing, and the tests settle again before
// checks that depend on queued work. The task list tests share a fixture that ties one window to
// one model, so a key press can be followed into the selection and back into the rows.
void showActive(QWidget& window) {
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    settle();
}

TEST(FocusMarks, EveryKindOfButtonTheKeyboardReachesDrawsItsFocusInBothAppearances) {
    auto& theme = Theme::shared();
    for (auto appearance : {Appearance::light, Appearance::dark}) {
        theme.setAppearance(appearance);
        QWidget window;
        auto* stack = new QVBoxLayout(&window);
        auto* field = new QLineEdit;
        auto* link = pageLink();
        link->setText("Run inside this app instead");
        const std::vector<std::pair<const char*, QWidget*>> buttons{
            {"primary", new KitButton(KitButton::Style::primary, "Turn On Background Service")},
            {"quiet", new KitButton(KitButton::Style::quiet, "Retry Fresh")},
            {"chip", new Chip("Pause Queue", "pause")},
            {"symbol", new SymbolButton("xmark", 12)},
            {"link", link},
        };
        // The field is added first, so the tab chain starts there: one Tab reaches the primary
        // button, a second the quiet one, and so on down the list.
        stack->addWidget(field);
        for (const auto& [name, button] : buttons)
            stack->addWidget(button);
        showActive(window);
        field->setFocus(Qt::OtherFocusReason);
        for (const auto& [name, button] : buttons) {
            // The image is taken while the focus is still on the widget before, so the only
            // intended difference in the later one is the focus mark.
            const auto before = button->grab().toImage();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            settle();
            // The next Tab is sent from whatever has the focus, so a wrong stop here would spoil
            // the remaining comparisons.
            ASSERT_EQ(QApplication::focusWidget(), button) << name;
            EXPECT_NE(button->grab().toImage(), before)
                << name << (appearance == Appearance::dark ? " (dark)" : " (light)") << " shows no focus";
        }
    }
    // The theme is shared by the whole process, so a dark appearance left here would carry over
    // into later tests.
    theme.setAppearance(Appearance::light);
}

TEST(FirstPageKeys, ReturnActsOnTheMainChoiceWithoutATabAndOnTheButtonTheKeyboardChose) {
    ScreenHarness h;
    OnboardingPage page(h.model);
    page.resize(860, 540);
    showActive(page);
    QSignalSpy primary(page.primaryButton(), &QAbstractButton::clicked);
    QSignalSpy inside(page.insideButton(), &QAbstractButton::clicked);
    // What the press starts is the model's; the page only chooses the button.
    QObject::disconnect(page.primaryButton(), &QAbstractButton::clicked, nullptr, nullptr);
    // Disconnecting with a null receiver drops every connection to the signal, spies included, so
    // the spies that count are made only after this.
    QObject::disconnect(page.insideButton(), &QPushButton::clicked, nullptr, nullptr);
    QSignalSpy primaryAgain(page.primaryButton(), &QAbstractButton::clicked);
    QSignalSpy insideAgain(page.insideButton(), &QAbstractButton::clicked);

    EXPECT_EQ(QApplication::focusWidget(), page.primaryButton()) << "the main choice has the focus";
    // The key goes to the page and not to the focused button, so the count rises only if something
    // beyond the button turns Return into a click.
    QTest::keyClick(&page, Qt::Key_Return);
    EXPECT_EQ(primaryAgain.count(), 1) << "Return, no Tab first";

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), page.insideButton());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(insideAgain.count(), 1) << "Return on the button the keyboard chose";
    // Still one from the first press: Return on the second button must not set off the main choice
    // as well.
    EXPECT_EQ(primaryAgain.count(), 1);
}

// Members are built in the order declared and destroyed in reverse, so the model and desktop exist
// before the window that is given them and outlive it.
struct TaskListKeys : testing::Test {
    ScreenHarness h;
    RecordingDesktop desktop;
    MainWindow window{h.model, h.localizer, desktop, [this] { return h.now; }};

    void SetUp() override { h.model.host.set(HostInfo{}); }
    void show(QSize size) {
        window.resize(size);
        showActive(window);
        settle(h);
    }
    Sidebar* sidebar() const { return window.workbench()->sidebar(); }
    // Gives null when the item under the key is not a task row, so callers assert on it before
    // use.
    TaskRowWidget* row(const std::string& key) const {
        return dynamic_cast<TaskRowWidget*>(sidebar()->item(key));
    }
};

TEST_F(TaskListKeys, TheArrowKeysMoveTheSelectionAsAClickDoes) {
    h.put({task(1, TaskState::running, 1), task(2, TaskState::running, 2), task(3, TaskState::running, 3)});
    h.model.bringUp(id(1));
    show({1180, 780});
    sidebar()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(sidebar(), Qt::Key_Down);
    settle(h);
    EXPECT_EQ(h.model.selection(), id(2));
    EXPECT_TRUE(h.model.userChose()) << "a selection made with the keys is the user's own";
    // From row 2 the first press reaches row 3 and the second has nowhere to go. The single Up
    // below then lands on row 2, which shows the extra press was not stored up.
    QTest::keyClick(sidebar(), Qt::Key_Down);
    QTest::keyClick(sidebar(), Qt::Key_Down);
    settle(h);
    EXPECT_EQ(h.model.selection(), id(3)) << "the last row stays";
    QTest::keyClick(sidebar(), Qt::Key_Up);
    settle(h);
    EXPECT_EQ(h.model.selection(), id(2));
    EXPECT_EQ(QApplication::focusWidget(), sidebar()) << "the keys go on moving from the row";
}

TEST_F(TaskListKeys, AfterMovingOnTheListShowsTheSelectedRowAndNoOtherRowHovers) {
    std::vector<TaskRecord> tasks;
    for (int n = 1; n <= 30; ++n)
        tasks.push_back(task(n, TaskState::running, n));
    tasks.push_back(task(31, TaskState::reviewReady, 31));
    h.put(tasks);
    h.model.select(id(31));
    show({860, 540});
    // The user scrolled to the foot of the list; the pointer rests on a row there.
    auto* scroll = sidebar()->findChild<QScrollArea*>();
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    settle(h);
    auto* viewport = scroll->viewport();
    QCursor::setPos(viewport->mapToGlobal(viewport->rect().center()));
    RowFill* rested = nullptr;
    for (const auto& key : sidebar()->rows().keys())
        if (auto* each = dynamic_cast<TaskRowWidget*>(sidebar()->item(key))) {
            // Each row is asked directly, since moving the cursor from code need not have
            // delivered an enter event yet.
            each->recheckHover();
            if (each->hovering()) rested = each;
        }
    // Without a hovered row at the start, the hover check at the end could pass with nothing to
    // clear.
    ASSERT_NE(rested, nullptr);

    // The result is accepted; two requests come; the app moves on to one, at the head of the list.
    tasks.back().state = TaskState::accepted;
    // Task n sits at index n - 1, so 29 is tasks[28] and its approval gets id(129).
    for (int n : {29, 30}) {
        tasks[std::size_t(n - 1)].state = TaskState::waitingApproval;
        tasks[std::size_t(n - 1)].approval = Approval{};
        tasks[std::size_t(n - 1)].approval->id = id(100 + n);
    }
    // The model still holds task 31 as ready for review here; the put after it delivers the
    // accepted state together with the two requests.
    h.model.accept(h.model.tasks->at(id(31)));
    h.put(tasks);
    settle(h);
    ASSERT_TRUE(h.model.movedOn());
    settle(h);

    auto* shown = row("needs/" + h.model.selection()->string());
    ASSERT_NE(shown, nullptr);
    // The row's rectangle is mapped into viewport coordinates, where a row cut off at the top has
    // a negative y and fails the containment check.
    const QRect inView(shown->mapTo(viewport, QPoint(0, 0)), shown->size());
    EXPECT_TRUE(viewport->rect().contains(inView))
        << "the selected row is scrolled into view: " << inView.y() << " in " << viewport->height() << " at "
        << scroll->verticalScrollBar()->value();
    // A row may hover if the pointer really is over it after the scroll. The cast is to RowFill,
    // so rows of other kinds built on it are checked too.
    for (const auto& key : sidebar()->rows().keys()) {
        auto* each = dynamic_cast<RowFill*>(sidebar()->item(key));
        if (each && each->hovering()) {
            EXPECT_TRUE(each->rect().contains(each->mapFromGlobal(QCursor::pos())))
                << key << " hovers with the pointer elsewhere";
        }
    }
}

TEST_F(TaskListKeys, CtrlNPutsTheFocusBackInThePromptOfTheComposerOnShow) {
    h.model.projects.set({project(200, "web")});
    AppMenus menus(*window.menuBar(), h.model, {});
    menus.focusComposer = [this] { window.focusComposer(); };
    show({1180, 780});
    auto* prompt = window.findChild<PromptEdit*>();
    ASSERT_NE(prompt, nullptr) << "the composer is on show";
    // The focus is first moved away from the prompt, so finding it there afterwards must be the
    // shortcut's doing.
    sidebar()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(&window, Qt::Key_N, Qt::ControlModifier);
    settle(h);
    EXPECT_EQ(QApplication::focusWidget(), prompt);
}

} // namespace
} // namespace fb::testing_app
