// The task list's widgets offscreen: clicks, menus, the tick, paging and a poll that changes nothing.
#include "../FernbrightMacCore/ViewModelFixture.hpp"
#include "Settle.hpp"
#include "SnapshotStudio.hpp"
#include "WidgetChildren.hpp"

#include "FernbrightMac/Core/ColumnWidths.hpp"
#include "FernbrightMac/Views/ElidedLabel.hpp"
#include "FernbrightMac/Views/FooterLine.hpp"
#include "FernbrightMac/Views/MainWindow.hpp"
#include "FernbrightMac/Views/QueueBar.hpp"
#include "FernbrightMac/Views/RowFill.hpp"
#include "FernbrightMac/Views/RowTick.hpp"
#include "FernbrightMac/Views/Sidebar.hpp"
#include "FernbrightMac/Views/StyledText.hpp"
#include "FernbrightMac/Views/SymbolButton.hpp"
#include "FernbrightMac/Views/TaskRowWidget.hpp"
#include "FernbrightMac/Views/Text.hpp"
#include "FernbrightMac/Views/Theme.hpp"

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>

namespace fb::testing_app {
namespace {

// Drives the sidebar's widgets with synthetic clicks and keys, then reads the outcome from the
// view model, from the commands the harness recorded or from the widgets. A fixture test prepares
// the harness model, calls show() to build the sidebar, and calls settle() after later model
// changes before it reads redrawn rows. Rows are found by string keys made of a section and a task
// id, such as "active/" or "done/" plus the id. Language, appearance and stored settings are
// process-wide, so a test that changes them resets them at its end.
const Date widgetStart = Date::fromUnixSeconds(1'800'000'000);

// The sidebar is declared last and so destroyed first, while the model, desktop and clock value it
// was built with still exist.
struct SidebarTest : ::testing::Test {
    ScreenHarness h;
    RecordingDesktop desktop;
    Date now = widgetStart;
    std::unique_ptr<Sidebar> sidebar;

    void show() {
        // The clock lambda reads `now` at each call, so a test moves time by assigning the member,
        // without rebuilding the sidebar.
        sidebar = std::make_unique<Sidebar>(h.model, desktop, nullptr, [this] { return now; });
        sidebar->resize(280, 900);
        sidebar->show();
        // A fatal assertion returns from the enclosing function, so show() has to be void. Waiting
        // for exposure and then settling gets the first paints over with before a test starts
        // counting or clicking.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sidebar.get()));
        settle();
    }
    // Yields null when the row is of another widget type, so callers assert on the pointer before
    // they use it.
    template <class W> W* at(const std::string& key) { return dynamic_cast<W*>(sidebar->item(key)); }
    std::vector<std::string> keys() const { return sidebar->rows().keys(); }
    // Pairs each key with its widget's address, so comparing two results catches rows added,
    // removed, reordered or rebuilt under the same key.
    std::vector<std::pair<std::string, QWidget*>> items() const {
        std::vector<std::pair<std::string, QWidget*>> out;
        for (const auto& key : keys())
            out.emplace_back(key, sidebar->item(key));
        return out;
    }
};

/// Counts the paint events of a widget and of everything inside it.
struct PaintCounter : QObject {
    int paints = 0;
    explicit PaintCounter(QWidget* root) {
        // Only the children present now are watched. A widget created later goes uncounted, so the
        // test using this also compares the list's made() value.
        root->installEventFilter(this);
        for (auto* child : root->findChildren<QWidget*>())
            child->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        // False lets the event go on to the widget, so counting does not suppress the painting.
        return false;
    }
};

TEST_F(SidebarTest, ARowClickSelectsTheTaskAnywhereInsideItsRoundedRectangle) {
    h.put({task(1, TaskState::running), task(2, TaskState::running, 1)});
    show();
    auto* row = at<TaskRowWidget>("active/" + id(2).string());
    ASSERT_TRUE(row);
    // Three pixels from the left edge at half height is inside the row but beside its content, so
    // the padding has to take clicks too.
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(3, row->height() / 2));
    EXPECT_EQ(h.model.selection(), id(2)) << "a click in the padding";
    settle();
    EXPECT_TRUE(row->isSelected());
    // The same key is looked up as RowFill, the type that is asked for the selected state here.
    // The null check comes first, since the cast may fail.
    EXPECT_TRUE(at<RowFill>("active/" + id(1).string()) &&
                !at<RowFill>("active/" + id(1).string())->isSelected());
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(0, 0));
    EXPECT_EQ(h.model.selection(), id(2)) << "the corner lies outside the rounded rectangle";
}

TEST_F(SidebarTest, PinFromTheRowMenuSendsFlagWithUnreadAbsent) {
    h.put({task(1, TaskState::stopped)});
    show();
    auto* row = at<TaskRowWidget>("done/" + id(1).string());
    ASSERT_TRUE(row);
    QMenu menu;
    // The menu is filled but never popped up, so the test can pick an action without a nested
    // event loop.
    row->fillMenu(menu);
    QAction* pin = nullptr;
    for (auto* action : menu.actions())
        if (action->text() == "Pin") pin = action;
    ASSERT_TRUE(pin);
    pin->trigger();
    // An absent optional is not the same as false: the comparison fails if the menu action also
    // sends a value for either of the last two fields.
    EXPECT_EQ(h.sent(),
              (std::vector<CommandOp>{CommandOp{CommandOp::flag{id(1), true, std::nullopt, std::nullopt}}}));
}

TEST_F(SidebarTest, APollThatChangesNothingRedrawsNothingAndKeepsEveryWidget) {
    std::vector<TaskRecord> tasks;
    for (int n = 1; n <= 5; ++n)
        tasks.push_back(task(n, TaskState::stopped, n));
    h.put(tasks);
    h.model.setMode(ViewMode::expert);
    show();
    sidebar->queueBar()->filter()->setText("Task");
    settle();
    // Taken after settling, so paints still pending from the filter text are not charged to the
    // poll that follows.
    const auto before = items();
    const auto made = sidebar->rows().made();
    PaintCounter counter(sidebar.get());
    h.put(tasks);
    // A poll moves the cursor even when the tasks are equal, so this change alone must not cause a
    // repaint either.
    h.model.cursor.set(SyncCursor{id(250), 9, std::nullopt, 0});
    settle();
    EXPECT_EQ(items(), before);
    EXPECT_EQ(sidebar->rows().made(), made);
    EXPECT_EQ(counter.paints, 0);
    EXPECT_EQ(sidebar->queueBar()->filter()->text(), "Task") << "typed text survives";

    auto changed = tasks;
    // Index 2 is the task made with n = 3. Only its title differs; its id and times stay, so its
    // key and place in the list should too.
    changed[2].title = "Renamed task";
    h.put(changed);
    settle();
    EXPECT_EQ(items(), before) << "a changed task keeps its row";
    EXPECT_EQ(sidebar->rows().made(), made);
    // The counter was still zero at the check above, so any paint counted now comes from the
    // rename.
    EXPECT_GT(counter.paints, 0);
}

TEST_F(SidebarTest, ShowMoreGrowsTheDoneListByThirty) {
    std::vector<TaskRecord> tasks;
    for (int n = 1; n <= 50; ++n) {
        auto t = task(n, TaskState::cancelled);
        // A higher n ended later, so task 50 is the newest.
        t.endedAt = Date{double(n)};
        tasks.push_back(t);
    }
    h.put(tasks);
    show();
    // Counts task rows only: the section's header and its "more" button share the "done/" prefix
    // and are left out.
    auto rows = [&] {
        int count = 0;
        for (const auto& key : keys())
            count += key.starts_with("done/") && !key.ends_with("header") && !key.ends_with("more");
        return count;
    };
    EXPECT_EQ(rows(), 12);
    auto* more = at<QPushButton>("done/more");
    ASSERT_TRUE(more);
    // With 12 of 50 shown, 38 remain and the button offers a full step of 30. After the click 42
    // are shown, so the next label offers the last 8.
    EXPECT_EQ(more->text(), "Show 30 more");
    auto* first = sidebar->item("done/" + id(50).string());
    QTest::mouseClick(more, Qt::LeftButton);
    settle();
    EXPECT_EQ(rows(), 42);
    // The same pointer as before the click shows that growing the list appends rows instead of
    // rebuilding those already there.
    EXPECT_EQ(sidebar->item("done/" + id(50).string()), first);
    EXPECT_EQ(at<QPushButton>("done/more")->text(), "Show 8 more");
}

TEST_F(SidebarTest, LinesFollowTheModeAndTheClockFollowsTheTick) {
    auto t = task(1, TaskState::stopped);
    // Ended 5 seconds before the clock's start, which still reads "now". Moving the clock 5
    // seconds past the start makes the age 10 seconds.
    t.endedAt = Date{widgetStart.sinceReference - 5};
    h.put({t});
    show();
    auto* row = at<TaskRowWidget>("done/" + id(1).string());
    ASSERT_TRUE(row);
    const int simple = row->sizeHint().height();
    EXPECT_EQ(row->clockText(), "now");
    now = Date{widgetStart.sinceReference + 5};
    // Fires the shared tick by hand instead of waiting for it. The text is read with no settle
    // between, so the row has to refresh within the emit.
    emit rowTick().timeout({});
    EXPECT_EQ(row->clockText(), "10s");
    h.model.setMode(ViewMode::pro);
    settle();
    const int pro = row->sizeHint().height();
    h.model.setMode(ViewMode::expert);
    settle();
    // Each step up in mode must make the same row taller, read from its size hint and not from the
    // laid-out height.
    EXPECT_LT(simple, pro);
    EXPECT_LT(pro, row->sizeHint().height());
}

TEST_F(SidebarTest, NewTaskClearsTheSelectionAndTheFooterPausesTheQueue) {
    h.put({task(1, TaskState::running)});
    h.model.setMode(ViewMode::pro);
    // Selecting before show() makes the New Task button start unselected, so the later check
    // proves that the click changed it.
    h.model.select(id(1));
    show();
    EXPECT_FALSE(sidebar->newTaskButton()->isSelected());
    EXPECT_FALSE(sidebar->newGroupButton()->isEnabled()) << "no project";
    QTest::mouseClick(sidebar->newTaskButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(h.model.selection(), std::nullopt);
    EXPECT_TRUE(sidebar->newTaskButton()->isSelected());
    // The 1 is the single running task. The 2 is the limit in the harness settings, the same value
    // the stepper test raises to 3.
    EXPECT_EQ(sidebar->footer()->line(), "1 of 2 agents working");
    QTest::mouseClick(sidebar->footer()->pauseButton(), Qt::LeftButton);
    EXPECT_EQ(h.sent(), (std::vector<CommandOp>{CommandOp{CommandOp::setQueuePaused{true}}}));
}

TEST(TaskRowFit, AStateReadsWholeInTheDefaultWindowInAShorterFormWhereTheColumnIsNarrow) {
    snapshotStudio();
    // Every status label, the live ones also while cut off.
    std::vector<TaskRecord> tasks;
    int n = 0;
    for (auto state : {TaskState::queued, TaskState::starting, TaskState::running, TaskState::waitingApproval,
                       TaskState::stopping, TaskState::stopped, TaskState::finalizing, TaskState::verifying,
                       TaskState::failed, TaskState::cancelled, TaskState::attention, TaskState::accepted})
        tasks.push_back(task(++n, state));
    // Accepted appears a second time with the unverified flag, because the state alone does not
    // settle the status text.
    auto unverified = task(++n, TaskState::accepted);
    unverified.acceptedUnverified = true;
    tasks.push_back(unverified);
    // Review-ready is tried with failed checks, passed checks and no verification at all.
    for (auto checks : {std::optional(VerificationState::failed), std::optional(VerificationState::passed),
                        std::optional<VerificationState>()}) {
        auto review = task(++n, TaskState::reviewReady);
        if (checks) {
            review.verification = Verification{};
            review.verification->state = *checks;
        }
        review.result = ResultInfo{"a", "b", 1, 3, 0};
        tasks.push_back(review);
    }
    // A fourth review-ready input, whose result has equal first strings and zeros for the last two
    // counts. It brings the list to 17 tasks.
    auto nothing = task(++n, TaskState::reviewReady);
    nothing.result = ResultInfo{"a", "a", 1, 0, 0};
    tasks.push_back(nothing);
    for (auto& t : tasks)
        t.updatedAt = widgetStart.adding(-3600 * 30);

    // Hides the constant of the same name in SnapshotStudio.hpp and adds Korean in both
    // appearances. With two widths and two connection states this makes 24 windows.
    const struct {
        Appearance appearance;
        AppLanguage language;
    } looks[] = {{Appearance::light, AppLanguage::english},  {Appearance::dark, AppLanguage::english},
                 {Appearance::light, AppLanguage::japanese}, {Appearance::dark, AppLanguage::japanese},
                 {Appearance::light, AppLanguage::korean},   {Appearance::dark, AppLanguage::korean}};
    for (bool cut : {false, true})
        for (const auto& look : looks)
            for (int sidebar : {264, 380}) {
                Localizer::shared().setLanguage(look.language);
                Theme::shared().setAppearance(look.appearance);
                // Stored before the window is built so that it opens with this column width; the
                // check on the row's right edge depends on it.
                QSettings().setValue("sidebarWidth", sidebar);
                ScreenHarness h;
                h.model.setMode(ViewMode::expert);
                h.put(tasks);
                RecordingDesktop desktop;
                MainWindow window(h.model, Localizer::shared(), desktop, [] { return widgetStart; });
                window.resize(1180, 780);
                window.show();
                ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
                // The cut-off comes after the window is shown, so rows already on screen have to
                // change their status text. The assertion after settling confirms the model is in
                // the intended state.
                if (cut) {
                    h.model.host.set(HostInfo{});
                    h.cutOff(Localizer::shared());
                }
                settle(h);
                ASSERT_EQ(h.model.cutOff(), cut);
                const std::string where = std::string(code(look.language)) +
                                          (look.appearance == Appearance::dark ? " dark" : " light") +
                                          " at " + std::to_string(sidebar) + (cut ? ", cut off" : "");
                int rows = 0;
                for (auto* row : childrenOf<TaskRowWidget>(window)) {
                    if (!row->isVisibleTo(&window) || !row->view()) continue;
                    ++rows;
                    const auto whole = qs(row->view()->status.resolve());
                    ElidedLabel* status = nullptr;
                    // Matches on text(), which holds the full status even when shown() gives a
                    // shorter form.
                    for (auto* label : childrenOf<ElidedLabel>(*row))
                        if (label->text() == whole) status = label;
                    ASSERT_TRUE(status) << where << ": " << whole.toStdString();
                    const QString shown = status->shown();
                    QStringList forms{whole};
                    for (const auto& form : row->view()->shorterStatus)
                        forms.append(qs(form.resolve()));
                    // Text elided with an ellipsis equals none of the listed forms and fails here.
                    EXPECT_TRUE(forms.contains(shown)) << where << ": " << shown.toStdString() << " is cut";
                    EXPECT_GT(status->width(), status->fontMetrics().horizontalAdvance(shown))
                        << where << ": " << shown.toStdString();
                    EXPECT_LE(status->mapTo(row, QPoint(status->width(), 0)).x(), row->width() - 10) << where;
                    // In window coordinates the row must end 10 pixels before the column does, for
                    // example at 254 or less in a column of 264.
                    EXPECT_LE(row->mapTo(&window, QPoint(row->width(), 0)).x(), sidebar - 10)
                        << where << ": the row";
                    // The whole text wherever it fits.
                    if (status->fontMetrics().horizontalAdvance(whole) < status->width()) {
                        EXPECT_EQ(shown, whole) << where;
                    }
                }
                // Without this count the loop would pass when rows were hidden or had no view,
                // since it skips both.
                EXPECT_EQ(rows, int(tasks.size())) << where;
            }
    QSettings().clear();
    Localizer::shared().setLanguage(AppLanguage::english);
    Theme::shared().setAppearance(Appearance::system);
}

TEST_F(SidebarTest, TheFooterLineWrapsRatherThanCutInEveryLanguage) {
    h.model.setMode(ViewMode::pro);
    show();
    // The minimum column width is the hardest case for the line, which must then wrap.
    sidebar->resize(int(sidebarMinimum), 900);
    for (auto language : {AppLanguage::english, AppLanguage::japanese, AppLanguage::korean}) {
        Localizer::shared().setLanguage(language);
        settle();
        const auto* line = sidebar->footer()->lineText();
        EXPECT_FALSE(line->isCut()) << line->text().toStdString();
        // Not being cut is not enough: the label also needs the height that its wrapped text asks
        // for at this width.
        EXPECT_GE(line->height(), line->heightForWidth(line->width())) << line->text().toStdString();
    }
    Localizer::shared().setLanguage(AppLanguage::english);
}

TEST_F(SidebarTest, TheFilterClearButtonFollowsTheRawTextAndTheStepperSendsFromTheDrawing) {
    h.model.setMode(ViewMode::expert);
    show();
    auto* bar = sidebar->queueBar();
    EXPECT_TRUE(bar->clearButton()->isHidden());
    // One space is raw text even though it names nothing to search for, and the button follows the
    // raw text.
    QTest::keyClick(bar->filter(), Qt::Key_Space);
    EXPECT_FALSE(bar->clearButton()->isHidden()) << "a single space shows it";
    bar->clearButton()->click();
    EXPECT_TRUE(bar->filter()->text().isEmpty());
    EXPECT_TRUE(bar->clearButton()->isHidden());
    EXPECT_TRUE(sidebar->state().query.empty());

    std::vector<SymbolButton*> steps;
    // Buttons are told apart by symbol, and exactly one plus is expected, so the stepper is found
    // without an accessor of its own.
    for (auto* button : childrenOf<SymbolButton>(*bar))
        if (button->symbol() == "plus") steps.push_back(button);
    ASSERT_EQ(steps.size(), 1u);
    steps.front()->click();
    steps.front()->click();
    // Nothing is synced between the presses, so both start from a limit of 2 and send 3. The
    // expected command carries the whole settings with only maxActive changed.
    auto three = h.model.settings();
    three.maxActive = 3;
    EXPECT_EQ(h.sent(), (std::vector<CommandOp>(2, CommandOp{CommandOp::updateSettings{three}})))
        << "two presses before the next sync send 3 twice";
}

} // namespace
} // namespace fb::testing_app
