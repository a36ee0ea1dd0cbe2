// The task detail screen offscreen: a long timeline keeps its rows while it scrolls and grows and follows
// its end only while the user reads there; the header's Stop gives way to the Expert inspector's.
#include "../FernbrightMacCore/ViewModelFixture.hpp"

#include "FernbrightMac/Views/ApprovalCardView.hpp"
#include "FernbrightMac/Views/Buttons.hpp"
#include "FernbrightMac/Views/KeyedRows.hpp"
#include "FernbrightMac/Views/MainWindow.hpp"
#include "FernbrightMac/Views/StateCardViews.hpp"
#include "FernbrightMac/Views/TaskDetailComposerView.hpp"
#include "FernbrightMac/Views/TaskDetailHeaderView.hpp"
#include "FernbrightMac/Views/TaskDetailView.hpp"
#include "FernbrightMac/Views/TimelineView.hpp"
#include "FernbrightMac/Views/Workbench.hpp"

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QTest>

namespace fb::testing_app {
namespace {

void settle() {
    for (int i = 0; i < 4; ++i) {
        QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

/// The n-th item of a long run: mostly commands, now and then a reply.
TimelineItem longRunItem(std::int64_t seq) {
    auto value = item(seq, seq % 5 == 0 ? "Looked at the next file." : "make test-" + std::to_string(seq));
    value.kind = seq % 5 == 0 ? ItemKind::agent : ItemKind::command;
    value.status = ItemStatus::ok;
    value.version = seq;
    return value;
}

TEST(TaskDetailWidget, AFiveThousandItemTimelineScrollsAndGrowsWithoutRebuildingItsRows) {
    ScreenHarness h;
    RecordingDesktop desktop;
    h.model.setMode(ViewMode::pro);
    h.model.showInspector.set(false);
    h.put({task(1, TaskState::running)});
    std::vector<TimelineItem> items;
    for (std::int64_t seq = 1; seq <= 5000; ++seq)
        items.push_back(longRunItem(seq));
    h.model.items.set(std::move(items));

    TaskDetailView view(h.model, desktop, id(1));
    view.resize(900, 800);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    settle();
    const auto& rows = view.timeline()->rows();
    auto* bar = view.timeline()->scrollArea()->verticalScrollBar();
    EXPECT_EQ(rows.made(), 5000u);
    EXPECT_EQ(rows.keys().size(), 5000u);
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_LE(bar->maximum() - bar->value(), int(endReach)) << "opens at the end";
    EXPECT_TRUE(view.state().following);

    auto append = [&](std::int64_t seq) {
        h.model.items.mutate([&](auto& list) {
            list.push_back(longRunItem(seq));
            return true;
        });
        settle();
    };
    struct Step {
        const char* name;
        std::function<void()> act;
        bool following;
        bool atEnd;
        std::size_t made;
    };
    const Step steps[] = {
        {"an item at the end is followed", [&] { append(5001); }, true, true, 5001},
        {"scrolled to the start", [&] { bar->setValue(0); }, false, false, 5001},
        {"through the middle", [&] { bar->setValue(bar->maximum() / 2); }, false, false, 5001},
        {"an item while reading earlier work", [&] { append(5002); }, false, false, 5002},
        {"a poll that changes nothing", [&] { h.put({task(1, TaskState::running)}); }, false, false, 5002},
        {"back within reach of the end", [&] { bar->setValue(bar->maximum() - 10); }, true, false, 5002},
        {"the next item brings the end", [&] { append(5003); }, true, true, 5003},
    };
    for (const auto& step : steps) {
        const int before = bar->value();
        step.act();
        settle();
        EXPECT_EQ(rows.made(), step.made) << step.name << ": only a new item makes a row";
        EXPECT_EQ(view.state().following, step.following) << step.name;
        if (step.atEnd) {
            EXPECT_LE(bar->maximum() - bar->value(), int(endReach)) << step.name << ": the end is in reach";
        }
        if (!step.following && std::string(step.name) != "scrolled to the start" &&
            std::string(step.name) != "through the middle") {
            EXPECT_EQ(bar->value(), before) << step.name << ": the view stays where the user reads";
        }
    }
    EXPECT_EQ(rows.keys().size(), 5003u);
    EXPECT_EQ(rows.keys().back(), "5003");
}

TEST(TaskDetailWidget, TheHeadersStopGivesWayToTheExpertInspectorsAndCtrlPeriodStopsOnce) {
    // The action bar's fold open, whatever an earlier test left.
    QSettings().remove("expertFoldClosed.actions");
    ScreenHarness h;
    RecordingDesktop desktop;
    h.model.projects.set({project(200, "web")});
    h.put({task(1, TaskState::running)});
    h.model.select(id(1));
    h.model.setMode(ViewMode::expert);
    h.model.showInspector.set(true);
    MainWindow window(h.model, h.localizer, desktop);
    window.resize(1300, 800);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    settle();
    auto* page = dynamic_cast<TaskDetailView*>(window.workbench()->pageContent());
    ASSERT_NE(page, nullptr);
    auto* header = page->header();

    struct Step {
        const char* name;
        ViewMode mode;
        bool inspector;
        bool headerStop;
    };
    const Step steps[] = {
        {"expert with the inspector", ViewMode::expert, true, false},
        {"expert without it", ViewMode::expert, false, true},
        {"pro with the inspector", ViewMode::pro, true, true},
    };
    for (const auto& step : steps) {
        h.model.setMode(step.mode);
        h.model.showInspector.set(step.inspector);
        settle();
        EXPECT_EQ(header->stopButton()->isVisible(), step.headerStop) << step.name;
        EXPECT_EQ(header->moreButton()->isVisible(), step.headerStop) << step.name;
        const auto sent = h.sent().size();
        QTest::keyClick(&window, Qt::Key_Period, Qt::ControlModifier);
        settle();
        const auto ops = h.sent();
        ASSERT_EQ(ops.size(), sent + 1) << step.name << ": one Stop, from the header or the action bar";
        EXPECT_EQ(ops.back(), CommandOp{CommandOp::stop{id(1)}}) << step.name;
    }
}

TEST(TaskDetailWidget, CtrlBackspaceDeniesOnlyWhileNoTextFieldHasTheFocusAndCtrlReturnApproves) {
    ScreenHarness h;
    RecordingDesktop desktop;
    auto t = task(1, TaskState::waitingApproval);
    t.approval = Approval{};
    t.approval->id = id(90);
    t.approval->command = "rm -rf build";
    t.approval->expiresAt = Date::now().adding(300);
    h.put({t});
    TaskDetailView view(h.model, desktop, t.id);
    view.resize(900, 800);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    settle();
    ASSERT_NE(view.card()->approvalCard(), nullptr);

    auto* field = view.composer()->field();
    field->setFocus();
    QTest::keyClicks(field, "one two");
    QTest::keyClick(field, Qt::Key_Backspace, Qt::ControlModifier);
    settle();
    EXPECT_EQ(field->toPlainText(), "one ") << "the key deletes a word in the field";
    EXPECT_TRUE(h.sent().empty());

    field->clearFocus();
    QTest::keyClick(&view, Qt::Key_Backspace, Qt::ControlModifier);
    QTest::keyClick(&view, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(h.sent(), (std::vector<CommandOp>{CommandOp{CommandOp::decide{t.id, id(90), false}},
                                                CommandOp{CommandOp::decide{t.id, id(90), true}}}));
}

} // namespace
} // namespace fb::testing_app
