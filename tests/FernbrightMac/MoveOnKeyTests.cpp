// After an answer the selection moves on by itself; the card it lands on answers its keys only once the
// user has had time to see it, while clicks and the user's own selection act at once.
#include "../FernbrightMacCore/ViewModelFixture.hpp"
#include "Settle.hpp"

#include "FernbrightMac/Views/ApprovalCardWidget.hpp"
#include "FernbrightMac/Views/KitButton.hpp"
#include "FernbrightMac/Views/MainWindow.hpp"
#include "FernbrightMac/Views/Sidebar.hpp"
#include "FernbrightMac/Views/StateCardSlot.hpp"
#include "FernbrightMac/Views/StyledText.hpp"
#include "FernbrightMac/Views/TaskComposerWidget.hpp"
#include "FernbrightMac/Views/TaskDetail.hpp"
#include "FernbrightMac/Views/TaskRowWidget.hpp"
#include "FernbrightMac/Views/Workbench.hpp"

#include <QApplication>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTest>

namespace fb::testing_app {
namespace {

// A task waiting for approval of the given command. Its request has id 100 + n, so task 2 carries
// request 102, and the tests can tell which request a decision answered. The creation times rise
// with n, which gives the tasks a fixed order.
TaskRecord asking(int n, std::string command) {
    auto t = task(n, TaskState::waitingApproval, n);
    t.approval = Approval{};
    t.approval->id = id(100 + n);
    t.approval->command = std::move(command);
    t.approval->createdAt = Date{double(n)};
    t.approval->expiresAt = Date::now().adding(3600);
    return t;
}

// A finished task with one turn and a result, which brings up the review card; there Ctrl+Return
// sends accept instead of a decision.
TaskRecord reviewed(int n) {
    auto t = task(n, TaskState::reviewReady, n);
    t.worktree = "/srv/worktrees/" + std::to_string(n);
    t.turns = 1;
    t.result = ResultInfo{"a1", "b2", 2, 18, 3};
    return t;
}

// Runs the whole main window on a clock the tests move by hand. Keys go in through press, hold and
// holdOnX, and the commands they cause are read from h.sent(). The window is declared last because
// it works on the harness and the desktop, and is therefore destroyed before them.
struct MoveOnKeys : testing::Test {
    ScreenHarness h;
    RecordingDesktop desktop;
    MainWindow window{h.model, h.localizer, desktop, [this] { return h.now; }};

    void SetUp() override {
        h.model.host.set(HostInfo{});
        // Task 1 waits for review, tasks 2 and 3 for an approval. Answering moves the selection
        // from 1 to 2 and from 2 to 3, the path most tests follow.
        h.put({reviewed(1), asking(2, "git status --short"), asking(3, "make test")});
        // Counts as the user's own choice, so the first card answers its keys without a wait.
        h.model.select(id(1));
        window.resize(1180, 780);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // Qt matches shortcuts only in the active window, so no key is sent before the window is
        // active.
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        settle(h);
    }
    // Null when the workbench shows something other than a task.
    TaskDetail* detail() const { return dynamic_cast<TaskDetail*>(window.workbench()->page()); }
    // detail()->card() is the slot that holds whichever card fits the state; this returns the
    // approval card in it, or null without a detail page.
    ApprovalCardWidget* card() const { return detail() ? detail()->card()->approvalCard() : nullptr; }
    /// The card's Ctrl+Return button, once the slot has drawn its hints as they stand now.
    KitButton* returnButton() const {
        // Hints follow the clock, which the tests move by hand, so the slot is told to draw them
        // again before they are read.
        detail()->card()->showKeys();
        // Finds the button by its English text: Accept on a review card, Approve on an approval
        // card. Null if the slot has neither.
        for (auto* button : detail()->card()->buttons())
            if (button->text().startsWith("Accept") || button->text().startsWith("Approve")) return button;
        return nullptr;
    }
    /// Task 2 alone, chosen by the user and approved with Ctrl+Return; then, `after` seconds later, `next`.
    void approveThen(double after, const TaskRecord& next) {
        // Only one task is left, so the selection has nowhere to move on to and stays on task 2
        // when its next state arrives.
        h.put({asking(2, "git status --short")});
        h.model.select(id(2));
        settle(h);
        press(Qt::Key_Return);
        ASSERT_EQ(decisions(), 1u) << "the card that came with the user's choice answers at once";
        wait(after);
        // The new state comes in as an update to the selected task, without a new selection.
        h.put({next});
        settle(h);
    }
    /// A key on the window, with no text field focused.
    void press(Qt::Key key, bool autoRepeat = false) {
        // Takes the focus from any text field, which might otherwise use the key itself.
        window.setFocus();
        QTest::simulateEvent(&window, true, key, Qt::ControlModifier, {}, autoRepeat);
        QTest::simulateEvent(&window, false, key, Qt::ControlModifier, {}, autoRepeat);
        settle(h);
    }
    /// A key pressed or let go, never flagged as a repeat: some X servers report a held key as fresh presses.
    void key(Qt::Key key, bool down) {
        QTest::simulateEvent(&window, down, key, Qt::ControlModifier, {}, false);
        settle(h);
    }
    /// A key held down for `seconds`, pressed again every tenth of a second, then let go.
    void hold(Qt::Key held, double seconds) {
        // Times are counted from the start of the hold, so the clock ends about `seconds` later. A
        // hold of 6 makes some sixty presses, none flagged as a repeat, and one release.
        const Date from = h.now;
        for (double at = 0; at <= seconds; at += 0.1) {
            h.now = from.adding(at);
            key(held, true);
        }
        key(held, false);
    }
    /// A key held down on X: each repeat is a release and a fresh press carrying one timestamp, neither
    /// flagged as a repeat; the last release comes alone.
    void holdOnX(Qt::Key held, double seconds) {
        const Date from = h.now;
        // Stamps are in milliseconds and go up by 100 with each tenth of a second: the first press
        // has 1000, the next release and press both 1100.
        ulong stamp = 1000;
        for (double at = 0; at <= seconds; at += 0.1, stamp += 100) {
            h.now = from.adding(at);
            if (at > 0) stamped(held, false, stamp);
            stamped(held, true, stamp);
        }
        // The loop has already moved the stamp on, so the last release comes 140 ms after the last
        // press and matches no press.
        stamped(held, false, stamp + 40);
    }
    void stamped(Qt::Key key, bool down, ulong stamp) {
        // Offers the press to the shortcuts first, as Qt does with real keys. If one takes it, no
        // key press is delivered.
        if (down && qt_sendShortcutOverrideEvent(&window, stamp, key, Qt::ControlModifier)) {
            settle(h);
            return;
        }
        // Built by hand because the release and press of one repeat need the same timestamp, which
        // QTest::simulateEvent does not let a caller set. Marking the event spontaneous makes it
        // look as if it came from the window system.
        QKeyEvent event(down ? QEvent::KeyPress : QEvent::KeyRelease, key, Qt::ControlModifier);
        event.setTimestamp(stamp);
        QSpontaneKeyEvent::setSpontaneous(&event);
        qApp->notify(&window, &event);
        settle(h);
    }
    std::size_t decisions() {
        std::size_t count = 0;
        for (const auto& op : h.sent())
            count += std::holds_alternative<CommandOp::decide>(op.value);
        return count;
    }
    // Moves only the harness's clock; the test does not sleep.
    void wait(double seconds) { h.now = h.now.adding(seconds); }
};

TEST_F(MoveOnKeys, ASecondCtrlReturnDoesNotApproveTheRequestTheSelectionMovedOnTo) {
    // Taken before the first press, so the times of the steps count from that press.
    const Date start = h.now;
    press(Qt::Key_Return);
    ASSERT_EQ(h.sent(), (std::vector<CommandOp>{CommandOp{CommandOp::accept{id(1)}}}));
    ASSERT_EQ(h.model.selection(), id(2)) << "moved on to the waiting request";
    ASSERT_NE(card(), nullptr);

    struct Step {
        const char* name;
        double at;
        Qt::Key key;
        bool autoRepeat;
    };
    // The last step comes when the wait is over, but as a flagged repeat, so it must do nothing
    // for that reason alone.
    const Step held[] = {
        {"at once", 0, Qt::Key_Return, false},
        {"half a second later", 0.5, Qt::Key_Return, false},
        {"Deny's key half a second later", 0.5, Qt::Key_Backspace, false},
        {"two seconds after the first press", 2, Qt::Key_Return, false},
        {"held down past the wait", 3.5, Qt::Key_Return, true},
    };
    for (const auto& step : held) {
        // Sets the time from the start, not from the step before, so the steps do not add up.
        h.now = start.adding(step.at);
        press(step.key, step.autoRepeat);
        EXPECT_EQ(decisions(), 0u) << step.name;
    }
    EXPECT_EQ(h.model.selection(), id(2));

    // The clock still stands at 3.5 seconds. The only difference from the last step is that this
    // press is not a repeat.
    press(Qt::Key_Return);
    EXPECT_EQ(h.sent().back(), (CommandOp{CommandOp::decide{id(2), id(102), true}}))
        << "a fresh press once the card had time to be seen";
}

TEST_F(MoveOnKeys, AClickAndTheUsersOwnSelectionActAtOnce) {
    h.model.select(id(2));
    settle(h);
    card()->approveButton()->click();
    settle(h);
    EXPECT_EQ(h.sent().back(), (CommandOp{CommandOp::decide{id(2), id(102), true}})) << "clicked";
    ASSERT_EQ(h.model.selection(), id(3)) << "moved on";

    // The count stays at one, from the click on task 2, so the key did nothing on task 3.
    wait(0.2);
    press(Qt::Key_Return);
    EXPECT_EQ(decisions(), 1u) << "the key waits on the card moved on to";
    card()->denyButton()->click();
    settle(h);
    EXPECT_EQ(h.sent().back(), (CommandOp{CommandOp::decide{id(3), id(103), false}}))
        << "its button answers at once";

    // Selecting task 3 first makes the selection of task 2 a real change, wherever the app had
    // moved on to.
    h.model.select(id(3));
    h.model.select(id(2));
    settle(h);
    press(Qt::Key_Backspace);
    EXPECT_EQ(h.sent().back(), (CommandOp{CommandOp::decide{id(2), id(102), false}}))
        << "the user's own selection: the key answers at once";
}

TEST_F(MoveOnKeys, ASecondCtrlReturnDoesNotAcceptTheResultTheSelectionMovedOnTo) {
    // A copy of task 1 with its own id and a later creation time, so the selection moves from one
    // review card to another.
    auto second = h.model.tasks->at(id(1));
    second.id = id(4);
    second.createdAt = Date{4};
    h.put({h.model.tasks->at(id(1)), second});
    settle(h);
    press(Qt::Key_Return);
    ASSERT_EQ(h.model.selection(), id(4));
    wait(2);
    press(Qt::Key_Return);
    EXPECT_EQ(h.sent(), (std::vector<CommandOp>{CommandOp{CommandOp::accept{id(1)}}}))
        << "the review card's key waits as the approval card's does";
    // Makes 3.5 seconds in all since the first answer, the time after which a fresh press also
    // worked on a request.
    wait(1.5);
    press(Qt::Key_Return);
    EXPECT_EQ(h.sent().back(), (CommandOp{CommandOp::accept{id(4)}}));
}

TEST_F(MoveOnKeys, AKeyHeldDownActsOnceAndNeverOnTheCardTheAppMovedOnTo) {
    window.setFocus();
    // Six seconds reach well past the wait, so time alone would let the later presses answer. The
    // key has to be let go first.
    hold(Qt::Key_Return, 6);
    EXPECT_EQ(h.sent(), (std::vector<CommandOp>{CommandOp{CommandOp::accept{id(1)}}}))
        << "A accepted once; the request moved on to stays unanswered";
    ASSERT_EQ(h.model.selection(), id(2));

    // The key is up by now and the card has long been on screen, so the first Backspace of the
    // next hold may act, and only that one.
    wait(4);
    hold(Qt::Key_Backspace, 6);
    EXPECT_EQ(decisions(), 1u) << "B denied once; C, moved on to, stays unanswered";
    EXPECT_EQ(h.sent().back(), (CommandOp{CommandOp::decide{id(2), id(102), false}}));
    ASSERT_EQ(h.model.selection(), id(3));

    // Needs no further wait: the hold that denied task 2 went on for about six seconds while task
    // 3 was showing.
    key(Qt::Key_Return, true);
    key(Qt::Key_Return, false);
    EXPECT_EQ(h.sent().back(), (CommandOp{CommandOp::decide{id(3), id(103), true}}))
        << "a press after the key was let go acts";
}

TEST_F(MoveOnKeys, AKeyHeldDownOnXActsOnceThoughEachRepeatComesAsAReleaseAndAPress) {
    window.setFocus();
    holdOnX(Qt::Key_Return, 6);
    EXPECT_EQ(h.sent(), (std::vector<CommandOp>{CommandOp{CommandOp::accept{id(1)}}}))
        << "A accepted once; the request moved on to stays unanswered";
    ASSERT_EQ(h.model.selection(), id(2));
    wait(4);
    // Differs from the last release, which came at about 7,000. A press that shares its stamp with
    // the release before it is taken as a repeat; this one is not.
    stamped(Qt::Key_Return, true, 90000);
    stamped(Qt::Key_Return, false, 90080);
    EXPECT_EQ(h.sent().back(), (CommandOp{CommandOp::decide{id(2), id(102), true}}))
        << "a press at another time than the last release acts";
}

TEST_F(MoveOnKeys, AResultThatComesRightAfterTheApprovalIsNotAcceptedUnseen) {
    // The same task goes from its approval to a result 0.15 seconds later, so the review card
    // takes the place of the answered one.
    approveThen(0.15, reviewed(2));
    ASSERT_EQ(detail()->card()->kind(), StateCardKind::review);
    EXPECT_FALSE(returnButton()->keysShown()) << "no hint while the key waits";
    wait(0.45);
    press(Qt::Key_Return);
    EXPECT_EQ(h.sent().size(), 1u) << "a second press 0.6 s after the first accepts nothing";
    // The review card has now been up for 0.45 + 0.6 = 1.05 seconds, which is enough here, while 2
    // seconds are too few on a card the selection moved on to.
    wait(0.6);
    EXPECT_TRUE(returnButton()->keysShown()) << "the hint shows once the key acts";
    press(Qt::Key_Return);
    EXPECT_EQ(h.sent().back(), (CommandOp{CommandOp::accept{id(2)}}));
}

TEST_F(MoveOnKeys, ASecondRequestOfTheSameTaskWaitsToBeSeen) {
    auto second = asking(2, "rm -rf build");
    // A new id makes this another request; keeping 102 would make it the one already answered.
    second.approval->id = id(202);
    approveThen(0.15, second);
    EXPECT_FALSE(returnButton()->keysShown());
    EXPECT_FALSE(card()->denyButton()->keysShown());
    wait(0.45);
    press(Qt::Key_Return);
    // Deny has to wait as well as Approve, so both keys are tried before the count is read.
    press(Qt::Key_Backspace);
    EXPECT_EQ(decisions(), 1u) << "the second card is not answered before it could be seen";
    wait(0.6);
    EXPECT_TRUE(returnButton()->keysShown());
    press(Qt::Key_Return);
    EXPECT_EQ(h.sent().back(), (CommandOp{CommandOp::decide{id(2), id(202), true}}));
}

TEST_F(MoveOnKeys, AClickOnTheCardOrOnItsRowCountsAsSeeingIt) {
    auto second = asking(2, "rm -rf build");
    second.approval->id = id(202);
    approveThen(0.15, second);
    // The clock does not move between this click and the key, so only the click can have ended the
    // wait.
    QTest::mouseClick(card(), Qt::LeftButton, {}, QPoint(4, 4));
    settle(h);
    EXPECT_TRUE(returnButton()->keysShown()) << "clicked";
    press(Qt::Key_Return);
    EXPECT_EQ(h.sent().back(), (CommandOp{CommandOp::decide{id(2), id(202), true}}));

    wait(0.1);
    h.put({reviewed(2)});
    settle(h);
    // Having seen the request does not carry over to the result that replaces it.
    EXPECT_FALSE(returnButton()->keysShown());
    auto* row = dynamic_cast<TaskRowWidget*>(window.workbench()->sidebar()->item("needs/" + id(2).string()));
    ASSERT_NE(row, nullptr);
    // The row is selected already, so the click changes no selection, yet it must still count as
    // seeing the card.
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(3, row->height() / 2));
    settle(h);
    EXPECT_TRUE(returnButton()->keysShown()) << "its row, already selected, clicked";
    press(Qt::Key_Return);
    EXPECT_EQ(h.sent().back(), (CommandOp{CommandOp::accept{id(2)}}));
}

TEST_F(MoveOnKeys, AHintShowsOnlyWhileItsKeyActs) {
    ASSERT_EQ(detail()->card()->kind(), StateCardKind::review);
    ASSERT_TRUE(returnButton()->keysShown()) << "the user chose the task";

    // The follow-up field takes Ctrl+Return: the card's hint goes while the field has the focus.
    QPointer<QPlainTextEdit> field = detail()->composer()->field();
    field->setFocus();
    settle(h);
    ASSERT_EQ(QApplication::focusWidget(), field);
    EXPECT_FALSE(returnButton()->keysShown());

    // A click on the card's own text gives the card the keys, as a click on its row does.
    const auto texts = detail()->card()->findChildren<StyledText*>();
    ASSERT_FALSE(texts.empty());
    QTest::mouseClick(texts.front(), Qt::LeftButton, {}, QPoint(2, 2));
    settle(h);
    EXPECT_NE(QApplication::focusWidget(), field);
    EXPECT_TRUE(returnButton()->keysShown());
    // Sent to whichever widget has the focus now, as a real keyboard would do it.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return, Qt::ControlModifier);
    settle(h);
    ASSERT_FALSE(h.sent().empty());
    EXPECT_EQ(h.sent().back(), (CommandOp{CommandOp::accept{id(1)}}));
    // A field that is gone cannot have taken the key, so a null pointer passes too.
    EXPECT_TRUE(!field || field->toPlainText().isEmpty()) << "the field did not take the key";

    // Greyed answers keep no hints: cut off from the service, their keys do nothing.
    h.model.select(id(2));
    settle(h);
    ASSERT_NE(card(), nullptr);
    // Checked while the link is up, so the missing hints below can be put down to the cut-off.
    ASSERT_TRUE(card()->approveButton()->keysShown());
    h.cutOff(h.localizer);
    settle(h);
    // Asks for the hints once more, so that a redraw cannot bring them back on disabled buttons.
    detail()->card()->showKeys();
    for (auto* answer : {card()->approveButton(), card()->denyButton()}) {
        EXPECT_FALSE(answer->isEnabled());
        EXPECT_FALSE(answer->keysShown());
    }
}

} // namespace
} // namespace fb::testing_app
