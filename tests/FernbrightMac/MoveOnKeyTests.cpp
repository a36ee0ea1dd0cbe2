// After an answer the selection moves on by itself; the card it lands on answers its keys only once the
// user has had time to see it, while clicks and the user's own selection act at once.
#include "../FernbrightMacCore/ViewModelFixture.hpp"
#include "Settle.hpp"

#include "FernbrightMac/Views/ApprovalCardWidget.hpp"
#include "FernbrightMac/Views/KitButton.hpp"
#include "FernbrightMac/Views/MainWindow.hpp"
#include "FernbrightMac/Views/StateCardSlot.hpp"
#include "FernbrightMac/Views/TaskDetail.hpp"
#include "FernbrightMac/Views/Workbench.hpp"

#include <QApplication>
#include <QTest>

namespace fb::testing_app {
namespace {

TaskRecord asking(int n, std::string command) {
    auto t = task(n, TaskState::waitingApproval, n);
    t.approval = Approval{};
    t.approval->id = id(100 + n);
    t.approval->command = std::move(command);
    t.approval->createdAt = Date{double(n)};
    t.approval->expiresAt = Date::now().adding(3600);
    return t;
}

struct MoveOnKeys : testing::Test {
    ScreenHarness h;
    RecordingDesktop desktop;
    MainWindow window{h.model, h.localizer, desktop, [this] { return h.now; }};

    void SetUp() override {
        auto review = task(1, TaskState::reviewReady);
        review.worktree = "/srv/worktrees/1";
        review.turns = 1;
        review.result = ResultInfo{"a1", "b2", 2, 18, 3};
        h.model.host.set(HostInfo{});
        h.put({review, asking(2, "git status --short"), asking(3, "make test")});
        h.model.select(id(1));
        window.resize(1180, 780);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        settle(h);
    }
    TaskDetail* detail() const { return dynamic_cast<TaskDetail*>(window.workbench()->page()); }
    ApprovalCardWidget* card() const { return detail() ? detail()->card()->approvalCard() : nullptr; }
    /// A key on the window, with no text field focused.
    void press(Qt::Key key, bool autoRepeat = false) {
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
        const Date from = h.now;
        for (double at = 0; at <= seconds; at += 0.1) {
            h.now = from.adding(at);
            key(held, true);
        }
        key(held, false);
    }
    std::size_t decisions() {
        std::size_t count = 0;
        for (const auto& op : h.sent())
            count += std::holds_alternative<CommandOp::decide>(op.value);
        return count;
    }
    void wait(double seconds) { h.now = h.now.adding(seconds); }
};

TEST_F(MoveOnKeys, ASecondCtrlReturnDoesNotApproveTheRequestTheSelectionMovedOnTo) {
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
    const Step held[] = {
        {"at once", 0, Qt::Key_Return, false},
        {"half a second later", 0.5, Qt::Key_Return, false},
        {"Deny's key half a second later", 0.5, Qt::Key_Backspace, false},
        {"two seconds after the first press", 2, Qt::Key_Return, false},
        {"held down past the wait", 3.5, Qt::Key_Return, true},
    };
    for (const auto& step : held) {
        h.now = start.adding(step.at);
        press(step.key, step.autoRepeat);
        EXPECT_EQ(decisions(), 0u) << step.name;
    }
    EXPECT_EQ(h.model.selection(), id(2));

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

    wait(0.2);
    press(Qt::Key_Return);
    EXPECT_EQ(decisions(), 1u) << "the key waits on the card moved on to";
    card()->denyButton()->click();
    settle(h);
    EXPECT_EQ(h.sent().back(), (CommandOp{CommandOp::decide{id(3), id(103), false}}))
        << "its button answers at once";

    h.model.select(id(3));
    h.model.select(id(2));
    settle(h);
    press(Qt::Key_Backspace);
    EXPECT_EQ(h.sent().back(), (CommandOp{CommandOp::decide{id(2), id(102), false}}))
        << "the user's own selection: the key answers at once";
}

TEST_F(MoveOnKeys, ASecondCtrlReturnDoesNotAcceptTheResultTheSelectionMovedOnTo) {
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
    wait(1.5);
    press(Qt::Key_Return);
    EXPECT_EQ(h.sent().back(), (CommandOp{CommandOp::accept{id(4)}}));
}

TEST_F(MoveOnKeys, AKeyHeldDownActsOnceAndNeverOnTheCardTheAppMovedOnTo) {
    window.setFocus();
    hold(Qt::Key_Return, 6);
    EXPECT_EQ(h.sent(), (std::vector<CommandOp>{CommandOp{CommandOp::accept{id(1)}}}))
        << "A accepted once; the request moved on to stays unanswered";
    ASSERT_EQ(h.model.selection(), id(2));

    wait(4);
    hold(Qt::Key_Backspace, 6);
    EXPECT_EQ(decisions(), 1u) << "B denied once; C, moved on to, stays unanswered";
    EXPECT_EQ(h.sent().back(), (CommandOp{CommandOp::decide{id(2), id(102), false}}));
    ASSERT_EQ(h.model.selection(), id(3));

    key(Qt::Key_Return, true);
    key(Qt::Key_Return, false);
    EXPECT_EQ(h.sent().back(), (CommandOp{CommandOp::decide{id(3), id(103), true}}))
        << "a press after the key was let go acts";
}

} // namespace
} // namespace fb::testing_app
