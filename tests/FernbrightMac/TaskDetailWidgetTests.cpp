// The task detail screen offscreen: a long timeline builds only the rows near its viewport, keeps them while
// it scrolls and grows, follows its end only while the user reads there, keeps the reading position when
// earlier activity comes in front, and builds rows as Expand All and Collapse All chose; the header's Stop
// gives way to the Expert inspector's.
#include "../FernbrightMacCore/ViewModelFixture.hpp"
#include "Settle.hpp"
#include "WidgetChildren.hpp"

#include "FernbrightMac/Core/ApprovalCard.hpp"

#include "FernbrightMac/Views/ApprovalCardWidget.hpp"
#include "FernbrightMac/Views/Chip.hpp"
#include "FernbrightMac/Views/CodeBlock.hpp"
#include "FernbrightMac/Views/KeyedRows.hpp"
#include "FernbrightMac/Views/KitButton.hpp"
#include "FernbrightMac/Views/MainWindow.hpp"
#include "FernbrightMac/Views/StateCardSlot.hpp"
#include "FernbrightMac/Views/TaskComposerWidget.hpp"
#include "FernbrightMac/Views/TaskDetail.hpp"
#include "FernbrightMac/Views/TaskHeaderWidget.hpp"
#include "FernbrightMac/Views/TimelineFilterBar.hpp"
#include "FernbrightMac/Views/TimelinePane.hpp"
#include "FernbrightMac/Views/Workbench.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QTest>

namespace fb::testing_app {
namespace {

/// Shows the screen `width` points wide and lets it lay out; false if it never showed.
bool showScreen(QWidget& screen, int width = 900) {
    // The size is set before show(), so the first layout already happens at the requested width
    // and the rows are measured for it.
    screen.resize(width, 800);
    screen.show();
    // qWaitForWindowExposed gives up after its timeout and returns false. Callers wrap the result
    // in ASSERT_TRUE, so a screen that did not appear ends the test before any geometry is read.
    if (!QTest::qWaitForWindowExposed(&screen)) return false;
    settle();
    return true;
}

/// Task 1 running, in `mode` with the inspector hidden, as the long timelines are read.
void showRunningTask(ScreenHarness& h, ViewMode mode) {
    // Callers run this before they construct the TaskDetail, so the view's first build already
    // happens in this mode and with the task present.
    h.model.setMode(mode);
    h.model.showInspector.set(false);
    h.put({task(1, TaskState::running)});
}

/// The n-th item of a long run: mostly commands, now and then a reply.
TimelineItem longRunItem(std::int64_t seq) {
    // Everything follows from seq alone: 7 gives the command "make test-7" with the detail "ok",
    // 10 gives a reply with no detail. Tests rely on this rule to tell replies from commands by
    // key, so changing the 5 here means changing it there too.
    auto value = item(seq, seq % 5 == 0 ? "Looked at the next file." : "make test-" + std::to_string(seq));
    value.kind = seq % 5 == 0 ? ItemKind::agent : ItemKind::command;
    value.status = ItemStatus::ok;
    value.detail = value.kind == ItemKind::command ? "ok" : "";
    value.version = seq;
    return value;
}

// Both ends are included, so longRun(1001, 1400) holds 400 items; a first beyond last gives an
// empty list.
std::vector<TimelineItem> longRun(std::int64_t first, std::int64_t last) {
    std::vector<TimelineItem> items;
    for (auto seq = first; seq <= last; ++seq)
        items.push_back(longRunItem(seq));
    return items;
}

/// The timeline's built rows by key.
std::map<std::string, QWidget*> built(const TimelinePane& pane) {
    // The map sorts its keys as strings, so "10" comes before "9" and iterating it does not follow
    // the screen. Where order matters, use pane.rows().keys(). The pointers do not own the rows
    // and serve to compare identity between two moments.
    std::map<std::string, QWidget*> rows;
    for (const auto& key : pane.rows().keys())
        rows[key] = pane.rows().find(key);
    return rows;
}

/// Where a row's top lies in the timeline's viewport.
int topInView(const TimelinePane& pane, const QWidget& row) {
    // The result is negative for a row that begins above the visible part, and at or beyond the
    // viewport's height for one that begins below it.
    return row.mapTo(pane.scrollArea()->viewport(), QPoint(0, 0)).y();
}

/// The built rows fill the viewport: none of it shows a row that is not built.
void expectViewportCovered(const TimelinePane& pane, const std::string& when) {
    const auto& keys = pane.rows().keys();
    // An ASSERT in a helper returns from the helper only; the calling test goes on. It is needed
    // here because front() and back() below require a key.
    ASSERT_FALSE(keys.empty()) << when;
    const auto* first = pane.rows().find(keys.front());
    const auto* last = pane.rows().find(keys.back());
    const int height = pane.scrollArea()->viewport()->height();
    // keys() runs from top to bottom, so checking the first and last row is enough. Both edges
    // allow 16 points of slack: with a viewport of 600, the last row has to reach down to 584, or
    // to the content's own height where that is shorter.
    EXPECT_LE(topInView(pane, *first), 16) << when << ": rows built from above the viewport's top";
    EXPECT_GE(topInView(pane, *last) + last->height(),
              std::min(height - 16, pane.scrollArea()->widget()->height()))
        << when << ": rows built to below its bottom";
}

// One view goes through a chain of steps, each starting from the scroll position and the following
// state that the step before it left. Reordering or removing a step therefore changes what the
// later ones test.
TEST(TaskDetailWidget,
     AFiveThousandItemTimelineBuildsAboutAViewportOfRowsAndKeepsThemWhileItScrollsAndGrows) {
    ScreenHarness h;
    RecordingDesktop desktop;
    showRunningTask(h, ViewMode::pro);
    h.model.items.set(longRun(1, 5000));

    TaskDetail view(h.model, desktop, id(1));
    ASSERT_TRUE(showScreen(view));
    const auto& pane = *view.timeline();
    const auto& rows = pane.rows();
    auto* bar = pane.scrollArea()->verticalScrollBar();
    // Read only after the screen is laid out, because the row limit is derived from it. The
    // smallest row with its gap takes 16 + 14 = 30 points, so a viewport of 600 allows 2 * 600 /
    // 30 + 4 = 44 rows.
    const int viewport = pane.scrollArea()->viewport()->height();
    // Rows are 16 to 20 points high, 14 apart: the viewport and half of it above and below.
    EXPECT_LE(rows.keys().size(), std::size_t(2 * viewport / 30 + 4));
    // made() counts constructions, so equality also rules out rows that were built during opening
    // and then dropped.
    EXPECT_EQ(rows.made(), rows.keys().size()) << "each row built once";
    EXPECT_EQ(rows.keys().back(), "5000");
    // The rows built cover about two viewports, which cannot give a range of 3000 points. The
    // range has to include room for the rows that are not built.
    ASSERT_GT(bar->maximum(), 100 * 30) << "the scroll bar spans the whole timeline";
    EXPECT_LE(bar->maximum() - bar->value(), int(endReach)) << "opens at the end";
    EXPECT_TRUE(view.state().following);
    expectViewportCovered(pane, "opened");

    auto append = [&](std::int64_t seq) {
        h.model.items.mutate([&](auto& list) {
            list.push_back(longRunItem(seq));
            return true;
        });
    };
    // The expectations for one step. atEnd and stays are checked only when true; false claims
    // nothing. The step that stops 10 points short of the end, for example, expects following but
    // leaves atEnd false.
    struct Step {
        const char* name;
        std::function<void()> act;
        bool following;
        bool atEnd;
        /// The view stays where the user reads.
        bool stays;
    };
    const Step steps[] = {
        {"an item at the end is followed", [&] { append(5001); }, true, true, false},
        {"scrolled to the start", [&] { bar->setValue(0); }, false, false, false},
        {"a little further, within the rows built", [&] { bar->setValue(40); }, false, false, false},
        {"through the middle", [&] { bar->setValue(bar->maximum() / 2); }, false, false, false},
        {"an item while reading earlier work", [&] { append(5002); }, false, false, true},
        {"a poll that changes nothing", [&] { h.put({task(1, TaskState::running)}); }, false, false, true},
        {"back within reach of the end", [&] { bar->setValue(bar->maximum() - 10); }, true, false, false},
        {"the next item brings the end", [&] { append(5003); }, true, true, false},
        {"scrolled up again", [&] { bar->setValue(bar->maximum() / 3); }, false, false, false},
        {"a message sent",
         [&] {
             // The step before leaves the view a third of the way down and not following, so the
             // return to the end expected here has to come from sending the message.
             auto* field = view.composer()->field();
             field->setFocus();
             QTest::keyClicks(field, "go on");
             QTest::keyClick(field, Qt::Key_Return);
         },
         true, true, false},
    };
    for (const auto& step : steps) {
        // Rows, construction count and scroll value are all captured before the action, since the
        // checks below compare against them.
        const auto before = built(pane);
        const auto made = rows.made();
        const int value = bar->value();
        step.act();
        settle();
        const auto after = built(pane);
        std::size_t fresh = 0;
        for (const auto& [key, row] : after) {
            // A key present both before and after has to map to the same widget; a different
            // pointer means the row was rebuilt. Keys that were absent before are counted as
            // fresh.
            auto kept = before.find(key);
            if (kept == before.end())
                ++fresh;
            else
                EXPECT_EQ(row, kept->second) << step.name << ": row " << key << " kept, not built again";
        }
        // If three keys are new, made() must have risen by exactly three. A row built and
        // discarded within the same step would raise it further without showing up in the map.
        EXPECT_EQ(rows.made() - made, fresh) << step.name << ": only rows that came into reach are built";
        EXPECT_LE(after.size(), std::size_t(2 * viewport / 30 + 4)) << step.name;
        EXPECT_EQ(view.state().following, step.following) << step.name;
        if (step.atEnd) {
            EXPECT_LE(bar->maximum() - bar->value(), int(endReach)) << step.name << ": the end shows";
        }
        if (step.stays) {
            // Exact equality is right here: an item appended below the reader lengthens the range,
            // while the distance from the top stays the same.
            EXPECT_EQ(bar->value(), value) << step.name;
            EXPECT_EQ(rows.made(), made) << step.name << ": nothing new in reach";
        }
        expectViewportCovered(pane, step.name);
    }
    // Three items were appended to the 5000, and the last step ended at the bottom, so 5003 is the
    // last key. Row 1 came into reach when an earlier step scrolled to 0, so a null here shows
    // that it was released.
    EXPECT_EQ(rows.keys().back(), "5003");
    EXPECT_EQ(rows.find("1"), nullptr) << "the first rows were let go";
}

TEST(TaskDetailWidget, WhileFollowingTheLastRowStaysWholeInViewAfterAShortLineOrALanguageSwitch) {
    ScreenHarness h;
    RecordingDesktop desktop;
    showRunningTask(h, ViewMode::pro);
    // At 30 points or more per row, 300 items come to about 9000 points, far more than the 800
    // point window, so there is a real end to follow.
    h.model.items.set(longRun(1, 300));
    TaskDetail view(h.model, desktop, id(1));
    ASSERT_TRUE(showScreen(view));
    const auto& pane = *view.timeline();
    auto* bar = pane.scrollArea()->verticalScrollBar();
    // The text accumulates, and each step sets the whole of it again: "> make test\nok", then the
    // same with a second "ok". The live content thus grows by one line per step.
    std::string streamed = "> make test";
    const std::pair<const char*, std::function<void()>> steps[] = {
        {"a streamed line",
         [&] {
             streamed += "\nok";
             h.model.live.set(LiveState{"Running the tests.", streamed});
         }},
        {"another",
         [&] {
             streamed += "\nok";
             h.model.live.set(LiveState{"Running the tests.", streamed});
         }},
        {"a language switch", [&] { Localizer::shared().setLanguage(AppLanguage::japanese); }},
        {"and back", [&] { Localizer::shared().setLanguage(AppLanguage::english); }},
    };
    for (const auto& [name, act] : steps) {
        act();
        settle();
        EXPECT_TRUE(view.state().following) << name;
        // This is stricter than being within endReach of the end: the bar has to be exactly at its
        // maximum, or the last row would be partly cut.
        EXPECT_EQ(bar->value(), bar->maximum()) << name << ": the end is whole in view";
    }
    // Localizer::shared() outlives this test, so English is put back for the tests that follow.
    // The loop uses EXPECT, which carries on after a failure, so this line is still reached.
    Localizer::shared().setLanguage(AppLanguage::english);
}

TEST(TaskDetailWidget, ShowEarlierActivityPutsTheOlderPageAboveTheRowsTheUserReads) {
    // Each mode gets its own harness, view and recorded requests, so nothing loaded in the first
    // pass reaches the second.
    for (auto mode : {ViewMode::pro, ViewMode::simple}) {
        SCOPED_TRACE(mode == ViewMode::pro ? "pro" : "simple");
        ScreenHarness h;
        RecordingDesktop desktop;
        showRunningTask(h, mode);
        // Selecting and settling come before the items are set and the answer is installed, so
        // `asked` holds only timeline requests made after that point.
        h.model.select(id(1));
        h.settle();
        // The latest page, and the engine's earlier pages on asking.
        h.model.items.set(longRun(1001, 1400));
        h.model.hasEarlier.set(true);
        std::vector<std::int64_t> asked;
        std::int64_t page = 0;
        // A timeline request gets as many items as its own limit, ending just before beforeSeq:
        // with beforeSeq 1001 and a limit of 200, that is 801 to 1000. The limit is kept in
        // `page`, so the checks below hold for whatever page size the model asks for. Other
        // requests get a plain receipt.
        h.host->answer = [&](const Request& request) {
            auto* timeline = std::get_if<Request::timeline>(&request.value);
            if (!timeline) return receiptResponse(true);
            asked.push_back(timeline->beforeSeq);
            page = timeline->limit;
            return Response{Response::timeline{longRun(timeline->beforeSeq - page, timeline->beforeSeq - 1)}};
        };

        TaskDetail view(h.model, desktop, id(1));
        ASSERT_TRUE(showScreen(view));
        const auto& pane = *view.timeline();
        auto* bar = pane.scrollArea()->verticalScrollBar();
        // The view opens at the end, where the button at the top is out of reach and need not be
        // built. Scrolling to 0 builds it and also stops the following.
        bar->setValue(0);
        settle();
        ASSERT_FALSE(view.state().following);
        auto* earlier = pane.rows().find("earlier");
        ASSERT_NE(earlier, nullptr);
        // The first row below the button, and where it shows.
        const auto key = pane.rows().keys().at(1);
        auto* reading = pane.rows().find(key);
        const int top = topInView(pane, *reading);

        QTest::mouseClick(earlier, Qt::LeftButton, {}, QPoint(4, earlier->height() / 2));
        h.settle();
        settle();
        EXPECT_EQ(asked, std::vector<std::int64_t>{1001});
        ASSERT_EQ(h.model.items().size(), std::size_t(400 + page));
        ASSERT_EQ(pane.rows().find(key), reading) << "the row read is kept";
        EXPECT_EQ(topInView(pane, *reading), top) << "and stays where it was";
        EXPECT_FALSE(view.state().following);
        // The bar stood at 0 before the click. For the row to stay in place, the value has to grow
        // by the height of what was put in above it.
        EXPECT_GT(bar->value(), pane.scrollArea()->viewport()->height())
            << "the older page lies above the viewport";
        auto* button = pane.rows().find("earlier");
        // The button may have been released, or still be built just out of sight. In the second
        // case its lower edge must lie at or above the viewport's top.
        EXPECT_TRUE(!button || topInView(pane, *button) + button->height() <= 0) << "and the button with it";
        expectViewportCovered(pane, "after the load");

        // Up to the start: the oldest item loaded is there, under the button.
        bar->setValue(0);
        settle();
        EXPECT_EQ(pane.rows().keys().at(0), "earlier");
        // The oldest loaded item is 1001 - page. Its row's key is that number in pro mode and its
        // negative in simple mode, so a page of 200 gives "801" or "-801".
        EXPECT_EQ(pane.rows().keys().at(1), std::to_string((mode == ViewMode::pro ? 1 : -1) * (1001 - page)));
    }
}

TEST(TaskDetailWidget, ARowReadInTheMiddleStaysPutWhileTheWindowChangesWidth) {
    ScreenHarness h;
    RecordingDesktop desktop;
    showRunningTask(h, ViewMode::pro);
    // Replies long enough to wrap when the column narrows.
    auto items = longRun(1, 2000);
    // Only the replies, every fifth item, get long text. Their heights then change with the column
    // width, and with them the height of everything above the row being read.
    for (auto& item : items)
        if (item.kind == ItemKind::agent)
            item.text =
                "Looked at the next file, which holds the retry loop, the backoff and the tests that "
                "exercise them; nothing in it needs a change yet. The one after it reads the settings "
                "and hands them to the client, which keeps them for the whole session.";
    h.model.items.set(std::move(items));
    TaskDetail view(h.model, desktop, id(1));
    ASSERT_TRUE(showScreen(view, 1000));
    const auto& pane = *view.timeline();
    auto* bar = pane.scrollArea()->verticalScrollBar();
    bar->setValue(bar->maximum() / 2);
    settle();
    // The first row whose top shows.
    std::string key;
    // The map is not in screen order, so the whole of it is searched for the smallest top that is
    // not negative. With tops at -12, 22 and 56, the row at 22 is chosen.
    for (const auto& [name, row] : built(pane))
        if (topInView(pane, *row) >= 0 &&
            (key.empty() || topInView(pane, *row) < topInView(pane, *built(pane)[key])))
            key = name;
    ASSERT_FALSE(key.empty());
    auto* reading = pane.rows().find(key);
    const int top = topInView(pane, *reading);
    // `top` is measured once, before both resizes. Narrowing and then widening again must each
    // bring the row back to that same position, so a small drift in either one shows.
    for (int width : {560, 1000}) {
        view.resize(width, 800);
        settle();
        // ASSERT, because the next check uses the old pointer, which is only valid while the row
        // is still the one built.
        ASSERT_EQ(pane.rows().find(key), reading) << width;
        EXPECT_EQ(topInView(pane, *reading), top) << width << ": the row read stays where it was";
        EXPECT_FALSE(view.state().following) << width;
        expectViewportCovered(pane, "width " + std::to_string(width));
    }
}

TEST(TaskDetailWidget, RowsBuiltWhileScrollingShowWhatExpandAllAndCollapseAllChose) {
    ScreenHarness h;
    RecordingDesktop desktop;
    showRunningTask(h, ViewMode::expert);
    h.model.items.set(longRun(1, 3000));
    TaskDetail view(h.model, desktop, id(1));
    ASSERT_TRUE(showScreen(view));
    const auto& pane = *view.timeline();
    auto* bar = pane.scrollArea()->verticalScrollBar();
    // The output box a command row shows while it is open.
    auto boxes = [&] {
        std::size_t open = 0, commands = 0;
        // Keys here are item numbers, and std::stoll throws on others such as "earlier", so this
        // works only while the timeline shows no such row. Multiples of five are replies, which
        // have no output box, and are skipped.
        for (const auto& [key, row] : built(pane)) {
            if (std::stoll(key) % 5 == 0) continue;
            ++commands;
            open += !childrenOf<CodeBlock>(*row).empty();
        }
        return std::pair{open, commands};
    };
    // Without a command row among those built, the later comparison of open boxes to commands
    // could pass as 0 == 0.
    ASSERT_GT(boxes().second, 0u);
    EXPECT_EQ(boxes().first, 0u);

    view.filterBar()->expandAll()->click();
    settle();
    EXPECT_EQ(boxes().first, boxes().second) << "the rows built open";
    // Taken after Expand All has settled, so the increase checked below comes from scrolling and
    // not from rows changed by the click.
    const auto made = pane.rows().made();
    bar->setValue(bar->maximum() / 2);
    settle();
    EXPECT_GT(pane.rows().made(), made) << "rows built in the middle";
    EXPECT_EQ(boxes().first, boxes().second) << "open too: the choice is the screen's, by row";
    expectViewportCovered(pane, "expanded, in the middle");

    view.filterBar()->collapseAll()->click();
    settle();
    EXPECT_EQ(boxes().first, 0u);
    // Moving on brings other rows into reach, which shows that Collapse All also holds for rows
    // that were not built when it was clicked.
    bar->setValue(bar->maximum() / 4);
    settle();
    EXPECT_EQ(boxes().first, 0u);
    expectViewportCovered(pane, "collapsed, further up");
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
    ASSERT_TRUE(showScreen(window, 1300));
    // The cast gives null if the workbench shows some other page, and the assertion then stops the
    // test before header() is called.
    auto* page = dynamic_cast<TaskDetail*>(window.workbench()->pageContent());
    ASSERT_NE(page, nullptr);
    auto* header = page->header();

    struct Step {
        const char* name;
        ViewMode mode;
        bool inspector;
        bool headerStop;
    };
    // The header hides its Stop only when both conditions hold, expert mode and an open inspector.
    // The other two steps change one condition each.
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
        // sent() accumulates over the steps, so the count is taken just before the key. Requiring
        // exactly one more fails both when neither Stop answers and when both do.
        const auto sent = h.sent().size();
        QTest::keyClick(&window, Qt::Key_Period, Qt::ControlModifier);
        settle();
        const auto ops = h.sent();
        ASSERT_EQ(ops.size(), sent + 1) << step.name << ": one Stop, from the header or the action bar";
        EXPECT_EQ(ops.back(), CommandOp{CommandOp::stop{id(1)}}) << step.name;
    }
}

TEST(TaskDetailWidget, TheReadmesFirstTaskNamesTheApprovalCardsAnswersAsTheyRead) {
    // The path is relative to the test binary, so the README is found only if the binary's
    // directory lies two levels below the one that holds it.
    QFile readme(QCoreApplication::applicationDirPath() + "/../../README.md");
    ASSERT_TRUE(readme.open(QIODevice::ReadOnly)) << readme.fileName().toStdString();
    const auto text = readme.readAll().toStdString();
    ScreenHarness h;
    auto asking = task(1, TaskState::waitingApproval);
    asking.approval = Approval{};
    const auto card = approvalCard(h.model, asking, *asking.approval, Date::now(), "/home/u", h.localizer);
    // The labels are searched for together with their double quotes. Rewording an answer on the
    // card fails here until the README quotes the new words.
    for (const auto& answer : {card.approve, card.deny})
        EXPECT_NE(text.find("\"" + answer + "\""), std::string::npos)
            << "the README does not name \"" << answer << "\"";
}

TEST(TaskDetailWidget, TheApprovalKeysActOnlyWhileNoTextFieldHasTheFocus) {
    ScreenHarness h;
    RecordingDesktop desktop;
    auto t = task(1, TaskState::waitingApproval);
    t.approval = Approval{};
    t.approval->id = id(90);
    t.approval->command = "rm -rf build";
    // The expiry lies ahead, so the request is still open when the keys are pressed.
    t.approval->expiresAt = Date::now().adding(300);
    h.put({t});
    // The user's own choice: its card takes the keys at once.
    h.model.select(t.id);
    TaskDetail view(h.model, desktop, t.id);
    ASSERT_TRUE(showScreen(view));
    ASSERT_NE(view.card()->approvalCard(), nullptr);

    auto* field = view.composer()->field();
    field->setFocus();
    QTest::keyClicks(field, "one two");
    QTest::keyClick(field, Qt::Key_Backspace, Qt::ControlModifier);
    settle();
    EXPECT_EQ(field->toPlainText(), "one ") << "the key deletes a word in the field";
    // Ctrl+Backspace also denies from the card, so an empty list shows that the field alone took
    // it.
    EXPECT_TRUE(h.sent().empty());
    QTest::keyClick(field, Qt::Key_Return, Qt::ControlModifier);
    settle();
    // The field holds "one " with the space left by the deletion, yet the message goes out as
    // "one": sending trims it. Comparing the whole list also shows that no decision was sent
    // along.
    EXPECT_EQ(h.sent(), (std::vector<CommandOp>{CommandOp{CommandOp::sendMessage{t.id, "one"}}}))
        << "the key sends the typed message and approves nothing";

    // With the field out of focus, the same two keys reach the card: Backspace denies and Return
    // approves, in that order after the message.
    field->clearFocus();
    QTest::keyClick(&view, Qt::Key_Backspace, Qt::ControlModifier);
    QTest::keyClick(&view, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(h.sent(), (std::vector<CommandOp>{CommandOp{CommandOp::sendMessage{t.id, "one"}},
                                                CommandOp{CommandOp::decide{t.id, id(90), false}},
                                                CommandOp{CommandOp::decide{t.id, id(90), true}}}));
}

TEST(TaskDetailWidget, TheReviewCardsCtrlReturnWaitsWhileTheUserTypesAFollowUp) {
    ScreenHarness h;
    RecordingDesktop desktop;
    auto t = task(1, TaskState::reviewReady);
    t.worktree = "/srv/worktrees/1";
    t.turns = 1;
    t.result = ResultInfo{"a1", "b2", 2, 18, 3};
    h.put({t});
    // The user's own choice: its card takes the keys at once.
    h.model.select(t.id);
    TaskDetail view(h.model, desktop, t.id);
    ASSERT_TRUE(showScreen(view));

    auto* field = view.composer()->field();
    field->setFocus();
    QTest::keyClicks(field, "also the docs");
    QTest::keyClick(field, Qt::Key_Return, Qt::ControlModifier);
    settle();
    // The whole list is compared, so an accept sent together with the message would show up as a
    // second entry.
    EXPECT_EQ(h.sent(), (std::vector<CommandOp>{CommandOp{CommandOp::sendMessage{t.id, "also the docs"}}}))
        << "typing a follow-up, the key sends it and accepts nothing";

    field->clearFocus();
    QTest::keyClick(&view, Qt::Key_Return, Qt::ControlModifier);
    // The earlier message is still in the list, so only the last entry is looked at.
    EXPECT_EQ(h.sent().back(), CommandOp{CommandOp::accept{t.id}}) << "no field focused: the card's key";
}

} // namespace
} // namespace fb::testing_app
