// Faults seen while using the main window and the tray panel, offscreen: the status bar shown after a mode
// switch, the connecting page's label, hover after a menu or dialog, the delete and rename dialogs, the
// jump palette's height, the middle column at the window's smallest width, the combine sheet's boxes, the
// tray panel after a row was clicked and a menu's divider in the dark.
#include "../FernbrightMacCore/ViewModelFixture.hpp"
#include "Settle.hpp"
#include "WidgetChildren.hpp"

#include "FernbrightMac/Core/ColumnWidths.hpp"
#include "FernbrightMac/Core/StatusBarView.hpp"
#include "FernbrightMac/Views/CombineSheet.hpp"
#include "FernbrightMac/Views/ConnectingPage.hpp"
#include "FernbrightMac/Views/FillMenu.hpp"
#include "FernbrightMac/Views/JumpPalette.hpp"
#include "FernbrightMac/Views/MainWindow.hpp"
#include "FernbrightMac/Views/MenuBarPanel.hpp"
#include "FernbrightMac/Views/OnboardingPage.hpp"
#include "FernbrightMac/Views/StatusBar.hpp"
#include "FernbrightMac/Views/TaskDetail.hpp"
#include "FernbrightMac/Views/TaskRowWidget.hpp"
#include "FernbrightMac/Views/Theme.hpp"
#include "FernbrightMac/Views/UnreachablePage.hpp"
#include "FernbrightMac/Views/WindowSheets.hpp"
#include "FernbrightMac/Views/Workbench.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <algorithm>

namespace fb::testing_app {
namespace {

// The tests put records and flags into the harness's model, let the widgets settle and then
// measure what is really there: sizes, pixels, focus, hover or the view that was painted.
// FaultWindow builds its window in show rather than at set-up, so a test can choose the model's
// state the window starts with. FirstPaint and PointerGrab are event filters, one to catch a
// single paint and one to hold back pointer events while a menu is open. The appearance and the
// language are shared by the whole process, so tests that change them set them back at their end.
struct FaultWindow : testing::Test {
    ScreenHarness h;
    RecordingDesktop desktop;
    // Declared last so that it is destroyed first: it is built from the model and the desktop
    // above.
    std::unique_ptr<MainWindow> window;

    // May be called again within a test. The new window is built before the old one is destroyed,
    // and pointers into the old one are dead afterwards. A failed wait returns from this function,
    // not from the test that called it.
    void show(QSize size = {1200, 760}) {
        window = std::make_unique<MainWindow>(h.model, h.localizer, desktop);
        window->resize(size);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        settle();
    }
    // One agent is enough to give the status bar something to list.
    static HostInfo someHost() {
        HostInfo host;
        host.build = "1.2.1";
        host.dataDirectory = "/srv/fern";
        host.agents.push_back(AgentStatus::make(AgentKind::mock, {}, "built in", {}, {}, {}, {}));
        return host;
    }
};

/// The status bar's view at its first paint.
class FirstPaint : public QObject {
public:
    // Create it while the bar is still hidden. If the bar has painted before, the view kept is
    // that of a later paint and proves nothing about the first.
    explicit FirstPaint(StatusBar& bar) : bar(bar) { bar.installEventFilter(this); }
    // Stays empty when the bar never paints, which the test tells apart from a wrong view.
    std::optional<StatusBarView> seen;

protected:
    // A filter runs before the bar's own paint handler, so this is the view the bar is about to
    // draw. Later paints leave it alone, and returning false lets the painting go on.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && !seen) seen = bar.view();
        return false;
    }

private:
    StatusBar& bar;
};

// A bar that caught up only after being shown would end up right but flash old content. Looking at
// the end state would miss that, so the view is taken at the paint itself.
TEST_F(FaultWindow, TheStatusBarIsCurrentOnItsFirstPaintAfterSwitchingToExpert) {
    // Set before the window is built, so the bar starts out hidden.
    h.model.setMode(ViewMode::simple);
    show();
    auto bars = childrenOf<StatusBar>(*window);
    ASSERT_EQ(bars.size(), 1u);
    auto& bar = *bars.front();
    ASSERT_FALSE(bar.isVisible());
    // What changes while the bar is hidden: six tasks, the host's agents, a paused queue.
    std::vector<TaskRecord> tasks;
    for (int n = 1; n <= 6; ++n)
        tasks.push_back(task(n, TaskState::queued, n));
    h.put(tasks);
    h.model.host.set(someHost());
    // The settings are read as a whole, changed in one field and set again as a whole.
    auto settings = h.model.settings();
    settings.queuePaused = true;
    h.model.settings.set(settings);
    // Lets the changes arrive while the bar is hidden; without it they would mix with the mode
    // switch below.
    settle();

    // Must come before the mode switch, which is what brings the first paint.
    FirstPaint paint(bar);
    h.model.setMode(ViewMode::expert);
    settle();
    ASSERT_TRUE(paint.seen) << "painted once shown";
    EXPECT_EQ(*paint.seen, statusBar(h.model, Date::now(), QDir::homePath().toStdString(), h.localizer));
    // The comparison above would also hold if both views left these out, so the two texts are
    // looked for by themselves.
    EXPECT_NE(paint.seen->counts.find("6 tasks"), std::string::npos) << paint.seen->counts;
    EXPECT_NE(paint.seen->counts.find("queue paused"), std::string::npos) << paint.seen->counts;
}

// Three languages at two sizes make six windows. In each the text is measured again with the
// label's own font and compared with the room the label got.
TEST_F(FaultWindow, TheConnectingPageShowsItsWholeLabel) {
    h.model.link.set(Link{Link::connecting{}});
    // Switched off ahead of the first setLanguage, so it covers each of the changes below.
    Localizer::shared().persists = false;
    for (auto language : {AppLanguage::english, AppLanguage::japanese, AppLanguage::korean}) {
        Localizer::shared().setLanguage(language);
        for (QSize size : {QSize(860, 540), QSize(1200, 760)}) {
            show(size);
            auto* page = dynamic_cast<ConnectingPage*>(window->page());
            ASSERT_TRUE(page);
            const auto labels = page->findChildren<QLabel*>();
            ASSERT_EQ(labels.size(), 1);
            const QLabel& label = *labels.front();
            const QRect room = label.contentsRect();
            // The width stays the label's, so the text wraps as it does on screen. The 10000 of
            // extra height keep the measured rectangle from being limited by the very room under
            // test.
            const QRect needed = label.fontMetrics().boundingRect(
                room.adjusted(0, 0, 0, 10000), Qt::TextWordWrap | label.alignment(), label.text());
            EXPECT_LE(needed.height(), room.height()) << label.text().toStdString() << " at " << size.width();
            EXPECT_LE(needed.width(), room.width()) << label.text().toStdString();
            // At a width of 10000 nothing needs to wrap, which gives the height of the text
            // unbroken. If the wrapped text is as high, it took no second line.
            const QRect oneLine =
                label.fontMetrics().boundingRect(QRect(0, 0, 10000, 10000), Qt::TextWordWrap, label.text());
            EXPECT_EQ(needed.height(), oneLine.height()) << "one line fits: " << label.text().toStdString();
        }
    }
    Localizer::shared().setLanguage(AppLanguage::english);
}

/// While a menu holds the pointer, the window beneath hears of no pointer moving in or out: under X11 the
/// menu grabs the pointer and appears only after the row has looked for what is under it.
class PointerGrab : public QObject {
public:
    // A filter on the application sees events before their receivers do, whichever widget of the
    // window they are meant for.
    explicit PointerGrab(QWidget& window) : window(window) { qApp->installEventFilter(this); }
    ~PointerGrab() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const auto type = event->type();
        const bool pointer = type == QEvent::Enter || type == QEvent::Leave || type == QEvent::HoverEnter ||
                             type == QEvent::HoverLeave || type == QEvent::HoverMove ||
                             type == QEvent::MouseMove;
        // Returning true drops the event. The widget test comes before the cast because the filter
        // also sees objects that are not widgets. An open menu is a window of its own, so its
        // events pass.
        return pointer && watched->isWidgetType() && static_cast<QWidget*>(watched)->window() == &window;
    }

private:
    QWidget& window;
};

// Hover that is cleared by a leave event alone would stick here, since the menu part lets no such
// event through to the row.
TEST_F(FaultWindow, ARowHoversOnlyWhileThePointerIsOverItAfterItsMenuOrADialog) {
    auto first = task(1, TaskState::stopped, 1), second = task(2, TaskState::stopped, 2);
    h.put({first, second});
    show();
    TaskRowWidget *a = nullptr, *b = nullptr;
    for (auto* row : childrenOf<TaskRowWidget>(*window))
        (row->view()->id == first.id ? a : b) = row;
    ASSERT_TRUE(a && b);
    // In screen coordinates, as QCursor::setPos expects.
    auto centre = [](QWidget* w) { return w->mapToGlobal(w->rect().center()); };
    auto pointAt = [&](QWidget* w) {
        QCursor::setPos(centre(w));
        settle();
    };

    pointAt(a);
    ASSERT_TRUE(a->hovering());
    // The pointer moves on to the other row while the row's menu holds it; then the menu closes.
    {
        PointerGrab grab(*window);
        // Queued before the event that opens the menu. If the menu runs an event loop of its own,
        // sendEvent does not return until it closes, and this timer closes it from inside that
        // loop.
        QTimer::singleShot(0, [&] {
            QCursor::setPos(centre(b));
            // Delivers the pointer's move while the grab is still there to drop it.
            QApplication::processEvents();
            if (auto* menu = QApplication::activePopupWidget()) menu->close();
        });
        // Sent straight to row a, at its centre in both local and screen coordinates.
        QContextMenuEvent menu(QContextMenuEvent::Mouse, a->rect().center(), centre(a));
        QApplication::sendEvent(a, &menu);
    }
    settle();
    EXPECT_FALSE(a->hovering()) << "after the menu";

    pointAt(a);
    ASSERT_TRUE(a->hovering());
    h.model.deleting.set(first);
    settle();
    auto* box = dynamic_cast<QMessageBox*>(window->sheets()->dialog());
    ASSERT_TRUE(box);
    // The pointer leaves for row b while the dialog is still open, so the row has to notice once
    // it has closed.
    QCursor::setPos(centre(b));
    for (auto* button : box->buttons())
        if (button->text() == "Cancel") button->click();
    window->activateWindow();
    settle();
    EXPECT_FALSE(a->hovering()) << "after the dialog";
}

/// The dialog's buttons from left to right.
std::vector<QString> buttonsInOrder(QMessageBox& box) {
    auto buttons = box.buttons();
    // Sorted by place on the screen, as the box's own list need not follow its layout. The box
    // must be laid out by then, or the positions mean nothing.
    std::sort(buttons.begin(), buttons.end(), [](QAbstractButton* l, QAbstractButton* r) {
        return l->mapToGlobal(QPoint()).x() < r->mapToGlobal(QPoint()).x();
    });
    std::vector<QString> texts;
    for (auto* button : buttons)
        texts.push_back(button->text());
    return texts;
}

// Two dialogs with three focus positions each make six rounds. No round may send a command, so the
// list of sent commands has to be empty after every one, not just unchanged.
TEST_F(FaultWindow, DeleteDialogsOfferTheirButtonsInOrderAndReturnNeverDeletes) {
    auto t = task(1, TaskState::stopped);
    auto g = group(20, MinePhase::done);
    g.title = "Importer";
    h.put({t});
    h.put({g});
    show();
    struct Case {
        std::function<void()> open;
        std::vector<QString> buttons;
    };
    const Case cases[] = {
        {[&] { h.model.deleting.set(t); },
         {"Delete Task, Worktree and Branch", "Delete Task Only", "Cancel"}},
        {[&] { h.model.deletingGroup.set(g); },
         {"Delete Group, Worktrees and Branches", "Delete Group Only", "Cancel"}},
    };
    for (const auto& c : cases) {
        // Return as the dialog opens, and again from each delete button holding the focus.
        for (std::size_t focused = 0; focused < 3; ++focused) {
            c.open();
            settle();
            auto* box = dynamic_cast<QMessageBox*>(window->sheets()->dialog());
            ASSERT_TRUE(box);
            EXPECT_EQ(box->windowTitle(), "Fern Bright");
            EXPECT_EQ(buttonsInOrder(*box), c.buttons);
            ASSERT_TRUE(box->defaultButton());
            EXPECT_EQ(box->defaultButton()->text(), "Cancel");
            QWidget* target = box;
            for (auto* button : box->buttons())
                if (focused < 2 && button->text() == c.buttons[focused]) target = button;
            target->setFocus();
            // Sent to the focused button itself: a button that took Return as a click would delete
            // here, even with Cancel as the default.
            QTest::keyClick(target, Qt::Key_Return);
            settle();
            EXPECT_FALSE(window->sheets()->dialog()) << "Return closes the dialog";
            EXPECT_TRUE(h.sent().empty()) << c.buttons[0].toStdString() << ", focus on " << focused;
        }
    }
    // Closing must clear the request in the model too, not just take the box away.
    EXPECT_EQ(h.model.deleting(), std::nullopt);
    EXPECT_EQ(h.model.deletingGroup(), std::nullopt);
}

TEST_F(FaultWindow, TheRenameAlertAndTheSheetsAreTitledWithTheProduct) {
    auto t = task(1, TaskState::stopped);
    h.put({t});
    show();
    // The text is set before the task, because setting the task is what opens the dialog.
    h.model.renameText.set("Task 1");
    h.model.renaming.set(t);
    settle();
    auto* input = dynamic_cast<QInputDialog*>(window->sheets()->dialog());
    ASSERT_TRUE(input);
    EXPECT_EQ(input->windowTitle(), "Fern Bright");
    EXPECT_EQ(input->labelText(), "Rename Task");
    auto* field = input->findChild<QLineEdit*>();
    ASSERT_TRUE(field);
    EXPECT_GE(field->width(), 320) << "room for a title of a few words";
    // Closes this dialog before the next sheet is asked for.
    input->reject();
    settle();

    h.model.palette.set(true);
    settle();
    ASSERT_TRUE(window->sheets()->palette());
    EXPECT_EQ(window->sheets()->palette()->windowTitle(), "Fern Bright");
    // The palette is taken back before the combine sheet is asked for, and one settle covers both
    // changes.
    h.model.palette.set(false);
    h.model.combining.set(true);
    settle();
    ASSERT_TRUE(window->sheets()->combine());
    EXPECT_EQ(window->sheets()->combine()->windowTitle(), "Fern Bright");
}

// The list's height is checked at its limit, between the limits and with no match at all.
TEST_F(FaultWindow, TheJumpPalettesListIsAsTallAsItsRows) {
    std::vector<TaskRecord> tasks;
    for (int n = 1; n <= 12; ++n)
        tasks.push_back(task(n, TaskState::running, n));
    h.put(tasks);
    JumpPalette palette(h.model);
    palette.show();
    settle();
    auto* list = palette.findChild<QScrollArea*>();
    ASSERT_TRUE(list);
    // Measured afresh at each call, as typing changes both heights.
    auto heights = [&] { return std::pair(list->height(), palette.height()); };
    const auto twelve = heights();
    // Twelve rows by the sum used below would need 6 + 12 * 32 + 11 * 2 + 6 = 418, so the limit
    // applies.
    EXPECT_EQ(twelve.first, 320) << "at most 320";

    QTest::keyClicks(palette.field(), "Task 1");
    settle();
    ASSERT_EQ(palette.shown().size(), 4u); // Task 1, 10, 11, 12
    const auto four = heights();
    // Insets of 6 at both ends, four rows of 32 and three gaps of 2 make 146.
    EXPECT_EQ(four.first, 6 + 4 * 32 + 3 * 2 + 6);
    // The list loses 320 - 146 = 174, and the palette must lose the same, leaving no empty space
    // below.
    EXPECT_EQ(twelve.second - four.second, twelve.first - four.first) << "the palette follows its list";

    // Added to what is in the field, which now reads "Task 19"; the tasks stop at 12.
    QTest::keyClicks(palette.field(), "9");
    settle();
    ASSERT_TRUE(palette.shown().empty());
    EXPECT_LT(heights().first, four.first) << "only \"No task matches.\"";
}

TEST_F(FaultWindow, TheMiddleColumnKeepsItsWidthAtTheSmallestWindow) {
    auto t = task(1, TaskState::running);
    // Title and branch are long on purpose, so that they would widen the page if they did not wrap
    // or get cut.
    t.title = "Upgrade the build to CMake 3.25 and drop the old presets";
    t.branch = "fern/1-upgrade-the-build-to-cmake-3.25-and-drop-the-old-presets";
    h.put({t});
    h.model.host.set(someHost());
    h.model.select(t.id);
    // Asked for before the window exists, so the columns have to find room at the first layout.
    h.model.showInspector.set(true);
    show({860, 540});
    auto* page = dynamic_cast<TaskDetail*>(window->workbench()->page());
    ASSERT_TRUE(page);
    // The inspector gives way rather than squeeze the task's page.
    EXPECT_GE(page->width(), middleKept - 2);
    // A page that is wide enough but whose content is wider would still scroll sideways.
    EXPECT_FALSE(page->topBlock()->horizontalScrollBar()->isVisible());
}

TEST_F(FaultWindow, AnApprovalCardThatComesWhileThePageIsShownIsShownWhole) {
    auto t = task(1, TaskState::running);
    h.put({t});
    h.model.select(t.id);
    show({1180, 780});
    auto* page = dynamic_cast<TaskDetail*>(window->workbench()->page());
    ASSERT_TRUE(page);
    // The same task is changed and put again while its page is open, so the page must grow in
    // place.
    t.state = TaskState::waitingApproval;
    // The approval has to exist before its fields can be reached.
    t.approval = Approval{};
    t.approval->state = ApprovalState::pending;
    t.approval->command = "ls -la";
    t.approval->directory = "/srv/fern/worktrees/1";
    t.approval->expiresAt = Date{t.createdAt.sinceReference + 900};
    h.put({t});
    settle();
    auto* top = page->topBlock();
    // Wrapped text is higher the narrower it is, so the height is asked for at the width the view
    // really has.
    const int natural = top->widget()->heightForWidth(top->viewport()->width());
    // The window has room for the whole block above the timeline: nothing of it is cut or scrolled away.
    EXPECT_GE(top->height(), natural);
    EXPECT_EQ(top->verticalScrollBar()->maximum(), 0);
}

TEST_F(FaultWindow, ATickedBoxOfTheCombineSheetShowsATick) {
    h.model.projects.set({project(200, "web")});
    auto t = task(1, TaskState::reviewReady, 1);
    t.result = ResultInfo{"a", "b", 1, 2, 1};
    // The second task is built by a lambda called on the spot, so both go into the model in one
    // put.
    h.put({t, [] {
               auto other = task(2, TaskState::reviewReady, 2);
               other.result = ResultInfo{"a", "c", 1, 2, 1};
               return other;
           }()});
    for (auto appearance : {Appearance::light, Appearance::dark}) {
        // Set before the sheet is built; each appearance gets a sheet of its own.
        Theme::shared().setAppearance(appearance);
        CombineSheet sheet(h.model);
        sheet.show();
        settle();
        auto* box = sheet.box(id(1));
        ASSERT_TRUE(box);
        box->click();
        ASSERT_TRUE(box->isChecked());
        // The tick is looked for in the drawn pixels, since isChecked would be true even if
        // nothing were drawn.
        const QImage image = box->grab().toImage();
        const QColor fill = box->palette().color(QPalette::Highlight);
        const QColor tick = box->palette().color(QPalette::HighlightedText);
        int fillPixels = 0, tickPixels = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                // Each comparison adds 0 or 1. Only exact colours count, and blended edge pixels
                // fall out, which is why the limits below are low.
                fillPixels += pixel == fill;
                tickPixels += pixel == tick;
            }
        EXPECT_GT(fillPixels, 20) << "filled with the accent";
        EXPECT_GT(tickPixels, 4) << "and ticked";
    }
    Theme::shared().setAppearance(Appearance::system);
}

TEST_F(FaultWindow, TheTrayPanelClosesOnceItOpensTheMainWindow) {
    h.put({task(1, TaskState::reviewReady, 1)});
    int opened = 0;
    for (const std::string& key : {"needs/" + id(1).string(), std::string("open")}) {
        // Only the first action, which opens the window, is given; the other two stay empty.
        MenuBarPanel panel(h.model, {[&] { ++opened; }, {}, {}});
        // Set before show, because changing window flags hides a widget that is already visible.
        panel.setWindowFlag(Qt::Popup);
        panel.show();
        settle();
        ASSERT_TRUE(panel.isVisible());
        QTest::mouseClick(panel.item(key), Qt::LeftButton);
        settle();
        EXPECT_FALSE(panel.isVisible()) << key;
    }
    // One for the task's row and one for the open command.
    EXPECT_EQ(opened, 2);
    // Comes from the click on the row; the open command in the second round leaves it as it is.
    EXPECT_EQ(h.model.selection(), id(1));
}

TEST_F(FaultWindow, AMenusDividerShowsInBothAppearances) {
    auto& theme = Theme::shared();
    theme.install();
    auto waiting = group(20, MinePhase::mining);
    waiting.paused = true;
    for (auto appearance : {Appearance::light, Appearance::dark}) {
        theme.setAppearance(appearance);
        QMenu menu;
        fillMineMenu(menu, h.model, waiting, desktop);
        const auto actions = menu.actions();
        // Makes sure the menu has a divider at all before its pixels are searched.
        ASSERT_TRUE(std::any_of(actions.begin(), actions.end(),
                                [](QAction* action) { return action->isSeparator(); }));
        // Returns at once, whereas exec would wait for a choice.
        menu.popup(QPoint(0, 0));
        settle();
        const QImage image = menu.grab().toImage();
        // Read after the appearance is set, as the colour depends on it.
        const QColor line = theme.color(Palette::line);
        int widest = 0;
        for (int y = 0; y < image.height(); ++y) {
            int run = 0;
            for (int x = 0; x < image.width(); ++x)
                run += image.pixelColor(x, y) == line;
            widest = std::max(widest, run);
        }
        EXPECT_GT(widest, image.width() / 2) << "a divider across the menu in the line colour";
        menu.close();
    }
    theme.setAppearance(Appearance::system);
}

} // namespace
} // namespace fb::testing_app
