// The Mine screens offscreen: the setup sheet's rows and Start, and the group page's parts by state,
// its review card and its report log.
#include "../FernbrightMacCore/MineFixture.hpp"
#include "Settle.hpp"
#include "WidgetChildren.hpp"

#include "FBCore/Coding.hpp"
#include "FernbrightMac/Core/SettingsStore.hpp"
#include "FernbrightMac/Views/ApprovalCardWidget.hpp"
#include "FernbrightMac/Views/Chip.hpp"
#include "FernbrightMac/Views/KitButton.hpp"
#include "FernbrightMac/Views/LinkButton.hpp"
#include "FernbrightMac/Views/MainWindow.hpp"
#include "FernbrightMac/Views/MineGroupPage.hpp"
#include "FernbrightMac/Views/MineReportRow.hpp"
#include "FernbrightMac/Views/MineReviewCard.hpp"
#include "FernbrightMac/Views/MineSetupSheet.hpp"
#include "FernbrightMac/Views/NowBoxWidget.hpp"
#include "FernbrightMac/Views/PromptEdit.hpp"
#include "FernbrightMac/Views/SetupMenuButton.hpp"
#include "FernbrightMac/Views/StageTrack.hpp"
#include "FernbrightMac/Views/SymbolButton.hpp"

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QTest>

#include <set>

namespace fb::testing_app {
namespace {

using A = AgentKind;

// Gives each test its own model, stored defaults and desktop. A test puts groups or tasks into the
// harness, lets the widgets settle, then reads the widgets and the commands collected in h.sent().
// That list grows through a test, so a count covers everything sent so far. Pages read their time
// from h.now, which moves only when a test changes it.
struct MineScreensTest : testing::Test {
    MineHarness h;
    RecordingDesktop desktop;

    // Builds group 7 in the given phase with a lead, a foreman and one miner, in that order; tests
    // reach the miner as seats[2] and expect three seats on the page. Nothing is in the model
    // until the caller puts the group there.
    static MineGroup team(MinePhase phase) {
        auto g = group(7, phase);
        g.seats = {mineSeat(MineRole::lead, 0, A::claude, "", "medium"),
                   mineSeat(MineRole::foreman, 0, A::codex, "", "medium"),
                   mineSeat(MineRole::miner, 1, A::mock)};
        g.branch = "fern/group-7";
        return g;
    }
};

TEST_F(MineScreensTest, TheSetupSheetShowsARowPerSeatAndStartsOnceThePromptIsWritten) {
    h.usable({A::codex, A::claude});
    // The model's flag says whether the setup sheet is wanted. It is raised by hand here because
    // the test builds the sheet itself, and it must be down again once the sheet is done.
    h.model.miningSetup.set(true);
    MineSetupSheet sheet(h.model, h.defaults);
    // The sheet lives on the stack, so Qt must not delete it when it closes.
    sheet.setAttribute(Qt::WA_DeleteOnClose, false);
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    settle(h);
    EXPECT_EQ(sheet.width(), 760);
    EXPECT_EQ(sheet.rows().keys().size(), 4u);
    // Without a prompt the button stays off, yet no problem is reported: an unwritten prompt is
    // not an error.
    EXPECT_FALSE(sheet.startButton()->isEnabled());
    EXPECT_EQ(sheet.problem(), "");
    // Maps the button's left edge into the sheet and adds its width: the right edge must lie at
    // 740, a margin of 20 inside the 760 wide sheet.
    EXPECT_EQ(sheet.startButton()->mapTo(&sheet, QPoint()).x() + sheet.startButton()->width(), 760 - 20)
        << "at the trailing edge without a problem line";
    sheet.addMinerButton()->click();
    settle(h);
    EXPECT_EQ(sheet.rows().keys().size(), 5u);
    sheet.prompt()->setPlainText("Add a cache");
    settle(h);
    EXPECT_TRUE(sheet.startButton()->isEnabled());
    // Qt matches shortcuts only in the active window, so the sheet has to be active before
    // Ctrl+Return is sent to its prompt.
    sheet.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));
    QTest::keyClick(sheet.prompt(), Qt::Key_Return, Qt::ControlModifier);
    settle(h);
    // Starting lowers the flag and sends exactly one command, so the key neither starts twice nor
    // leaves the sheet wanted.
    EXPECT_FALSE(h.model.miningSetup());
    ASSERT_EQ(h.sent().size(), 1u);
}

TEST_F(MineScreensTest, TheSetupSheetShrinksAgainWhenAMinerIsRemoved) {
    h.usable({A::codex, A::claude});
    h.model.miningSetup.set(true);
    MineSetupSheet sheet(h.model, h.defaults);
    sheet.setAttribute(Qt::WA_DeleteOnClose, false);
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    settle(h);
    // Measured after settling, so it is the finished height for four rows and can be compared
    // exactly at the end.
    const int before = sheet.height();
    sheet.addMinerButton()->click();
    settle(h);
    ASSERT_GT(sheet.height(), before);

    // Hidden buttons are left out, and the last visible one is taken as the remover of the newest
    // miner. The row count going from five back to four confirms the choice.
    std::vector<SymbolButton*> removers;
    for (auto* button : childrenOf<SymbolButton>(sheet))
        if (button->isVisibleTo(&sheet)) removers.push_back(button);
    ASSERT_FALSE(removers.empty());
    removers.back()->click();
    settle(h);
    EXPECT_EQ(sheet.rows().keys().size(), 4u);
    EXPECT_EQ(sheet.height(), before);
}

TEST_F(MineScreensTest, OnlyASeatCellThatOpensAMenuDrawsAChevron) {
    // The cell's far end, inside its border, where a menu's chevron goes.
    const auto endColours = [](bool fixed) {
        // The cell is drawn alone with a callback that does nothing, since only its pixels matter.
        SetupMenuButton cell([](const SetupItem&) {});
        SetupCell shown;
        shown.fixed = fixed;
        cell.render(shown);
        cell.resize(112, 28);
        const QImage image = cell.grab().toImage();
        std::set<QRgb> colours;
        // Looks at 16 rows by 20 columns, 320 pixels, from x 88 to 107 and y 6 to 21. Image pixels
        // match widget coordinates at a device pixel ratio of 1.
        for (int y = 6; y < 22; ++y)
            for (int x = 112 - 24; x < 112 - 4; ++x)
                colours.insert(image.pixel(x, y));
        // One colour means a bare, flat end; a chevron adds at least one more. Counting colours
        // keeps the check free of the theme's actual values.
        return colours.size();
    };
    EXPECT_GT(endColours(false), 1u) << "a menu shows its chevron";
    EXPECT_EQ(endColours(true), 1u) << "a fixed value is no menu";
}

TEST_F(MineScreensTest, EscapeClosesTheSheetWithoutSaving) {
    h.usable({A::codex, A::claude});
    h.model.miningSetup.set(true);
    MineSetupSheet sheet(h.model, h.defaults);
    sheet.setAttribute(Qt::WA_DeleteOnClose, false);
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    QTest::keyClick(&sheet, Qt::Key_Escape);
    settle(h);
    EXPECT_FALSE(h.model.miningSetup());
    // Leaving with Escape must not write the setup; starting is what stores it, as the next test
    // shows.
    EXPECT_FALSE(h.defaults.bytes.contains(MineSetup::storedKey));
}

TEST_F(MineScreensTest, TheStartedSetupIsRememberedInTheSettingsAsData) {
    h.usable({A::codex, A::claude});
    // Uses the real settings instead of the harness's defaults, to see the type that ends up in
    // QSettings.
    SettingsStore store;
    MineSetup setup(h.model, store);
    setup.shown();
    setup.setPrompt("Add a cache");
    setup.start();
    settle(h);
    const auto value = QSettings().value(MineSetup::storedKey);
    // The value must come back as a byte array, because the next step parses its bytes as JSON.
    ASSERT_EQ(value.typeId(), QMetaType::QByteArray);
    const auto saved = fromJsonText<NewGroup>(value.toByteArray().toStdString(), DateChannel::store);
    // The prompt belongs to one group and is stored empty, while the seats are kept for the next
    // setup.
    EXPECT_EQ(saved.prompt, "");
    EXPECT_EQ(saved.seats, setup.state().seats);
    MineSetup again(h.model, store);
    // Sets a value other than the stored one before shown() loads the settings. Ending at 30
    // therefore proves that the stored setup was read and replaced the 60.
    again.setMinutes(60);
    again.shown();
    EXPECT_EQ(again.state().minutes, 30) << "restored";
    // The settings outlast this fixture, so the key is removed to keep the setup from reaching
    // later tests.
    QSettings().remove(MineSetup::storedKey);
}

TEST_F(MineScreensTest, TheGroupPageFollowsTheGroupsState) {
    h.put({team(MinePhase::mining)});
    MineGroupPage page(h.model, desktop, id(7), [this] { return h.now; });
    page.resize(900, 800);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    settle(h);
    EXPECT_TRUE(page.stopButton()->isVisible());
    EXPECT_TRUE(page.nowBox()->isVisible());
    EXPECT_EQ(page.card(), nullptr);
    EXPECT_EQ(page.seats().keys().size(), 3u);

    // The phase stays at mining; the paused flag alone swaps Stop and the now box for a card. The
    // group has the same id, so the open page follows it.
    auto paused = team(MinePhase::mining);
    paused.paused = true;
    paused.note = "Stopped by you.";
    h.put({paused});
    settle(h);
    EXPECT_FALSE(page.stopButton()->isVisible());
    EXPECT_FALSE(page.nowBox()->isVisible());
    ASSERT_NE(page.card(), nullptr);
    auto buttons = childrenOf<KitButton>(*page.card());
    // The click below goes by position, so the number of buttons is checked first.
    ASSERT_EQ(buttons.size(), 2u);
    buttons[1]->click(); // Resume
    auto sent = h.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<CommandOp::groupResume>(sent[0].value));
}

TEST_F(MineScreensTest, TheReviewCardEnablesSendBackOnlyWithSomethingToSay) {
    h.put({team(MinePhase::userReview)});
    MineGroupPage page(h.model, desktop, id(7), [this] { return h.now; });
    page.resize(900, 800);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    settle(h);
    // The page hands out its card as a general widget; the cast fails, and the test stops, if
    // another kind of card is showing.
    auto* card = dynamic_cast<MineReviewCard*>(page.card());
    ASSERT_NE(card, nullptr);
    EXPECT_FALSE(card->sendBackButton()->isEnabled());
    // Starting over needs feedback just as sending back does, while passing needs none.
    EXPECT_FALSE(card->startOverButton()->isEnabled());
    EXPECT_TRUE(card->passButton()->isEnabled());
    // Spaces and line breaks alone do not count as feedback.
    card->feedback()->setPlainText("  \n ");
    settle(h);
    EXPECT_FALSE(card->sendBackButton()->isEnabled());
    card->feedback()->setPlainText("Smaller, please");
    settle(h);
    EXPECT_TRUE(card->sendBackButton()->isEnabled());
    card->sendBackButton()->click();
    settle(h);
    auto sent = h.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(std::get<CommandOp::groupDecide>(sent[0].value).feedback, "Smaller, please");
    // The field is emptied once its text is sent, so the same feedback cannot go out twice.
    EXPECT_EQ(card->feedback()->toPlainText(), "");
}

TEST_F(MineScreensTest, ItsCardsKeysWaitToBeSeenAndAClickOnACardArmsItAtOnce) {
    auto paused = team(MinePhase::mining);
    paused.paused = true;
    paused.note = "Stopped by you.";
    h.put({paused});
    MineGroupPage page(h.model, desktop, id(7), [this] { return h.now; });
    page.resize(900, 800);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    page.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&page));
    settle(h);
    // Presses Ctrl+Return on the page and returns all commands sent so far, so an unchanged count
    // means that the press did nothing.
    const auto press = [&] {
        QTest::keyClick(&page, Qt::Key_Return, Qt::ControlModifier);
        settle(h);
        return h.sent();
    };
    // Asks for the card anew at each call, because the page may have replaced it since.
    const auto hint = [&] {
        auto buttons = childrenOf<KitButton>(*page.card());
        return std::any_of(buttons.begin(), buttons.end(), [](KitButton* b) { return b->keysShown(); });
    };
    ASSERT_NE(page.card(), nullptr);
    EXPECT_TRUE(press().empty()) << "the paused card came on screen just now";
    EXPECT_FALSE(hint()) << "its hint waits with its key";
    // Moves the page's clock just past the time a card must be on screen; no real time goes by.
    h.now = h.now.adding(cardSightSeconds + 0.1);
    auto sent = press();
    ASSERT_EQ(sent.size(), 1u) << "after a second on screen";
    EXPECT_TRUE(std::holds_alternative<CommandOp::groupResume>(sent[0].value));
    // The hint is not redrawn by the press itself, so the event loop gets up to a real second to
    // show it.
    EXPECT_TRUE(QTest::qWaitFor(hint, 1000)) << "the hint shows once the key acts";

    // The review card that follows waits afresh; a click on it counts as seeing it.
    h.put({team(MinePhase::userReview)});
    settle(h);
    ASSERT_NE(dynamic_cast<MineReviewCard*>(page.card()), nullptr);
    EXPECT_EQ(press().size(), 1u) << "a key right after the card changed passes nothing";
    // A point near the corner, meant to hit the card and not a button. The clock stands still, so
    // only the click can have armed the key.
    QTest::mouseClick(page.card(), Qt::LeftButton, {}, QPoint(4, 4));
    sent = press();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_TRUE(std::get<CommandOp::groupDecide>(sent[1].value).pass);

    // A member's request on the page waits too, and a new request waits afresh.
    auto asking = task(30, TaskState::waitingApproval);
    asking.approval = Approval{};
    asking.approval->id = id(31);
    // Far enough ahead that the request is still open after the clock moves on below.
    asking.approval->expiresAt = h.now.adding(300);
    asking.group = id(7);
    auto mining = team(MinePhase::mining);
    // Task and group point at each other: the task names its group, and the miner's seat names the
    // task.
    mining.seats[2].task = asking.id;
    // The task goes in first, so the seat refers to a task the model already has.
    h.put({asking});
    h.put({mining});
    settle(h);
    ASSERT_TRUE(page.approvalCard()->isVisible());
    EXPECT_EQ(press().size(), 2u) << "the request came on screen just now";
    h.now = h.now.adding(cardSightSeconds + 0.1);
    EXPECT_EQ(press().size(), 3u);
}

TEST_F(MineScreensTest, ReportsFoldAndTheLatestStaysOpen) {
    h.model.setMode(ViewMode::pro);
    auto g = team(MinePhase::mining);
    // Bodies of 400 characters are long enough to need folding.
    g.reports = {MineReport::make(MineReport::Kind::plan, 1, "Lead", std::string(400, 'x'), h.now),
                 MineReport::make(MineReport::Kind::round, 1, "Foreman", std::string(400, 'y'), h.now)};
    h.put({g});
    MineGroupPage page(h.model, desktop, id(7), [this] { return h.now; });
    page.resize(900, 800);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    settle(h);
    auto* first = dynamic_cast<MineReportRow*>(page.reports().find(g.reports[0].id.string()));
    auto* last = dynamic_cast<MineReportRow*>(page.reports().find(g.reports[1].id.string()));
    ASSERT_TRUE(first && last);
    EXPECT_TRUE(last->view().open);
    // The newest report offers no button to fold it, whereas the older one starts folded and can
    // be opened.
    EXPECT_TRUE(last->foldButton()->isHidden());
    EXPECT_FALSE(first->view().open);
    first->foldButton()->click();
    settle(h);
    EXPECT_TRUE(first->view().open);
    EXPECT_EQ(first->foldButton()->text(), "Show less");
}

TEST_F(MineScreensTest, TheTeamCardLinesUpWithTheUpperAreaWhileTheLogScrolls) {
    auto g = team(MinePhase::mining);
    // Thirty reports overflow the lower area, so its scroll bar takes up room that the upper area
    // does not lose.
    for (int i = 0; i < 30; ++i)
        g.reports.push_back(
            MineReport::make(MineReport::Kind::progress, 1, "Foreman", "Report " + std::to_string(i), h.now));
    h.put({g});
    MineGroupPage page(h.model, desktop, id(7), [this] { return h.now; });
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    for (int width : {1000, 700}) {
        SCOPED_TRACE(width);
        page.resize(width, 700);
        settle(h);
        // Without a visible scroll bar the two areas would line up trivially.
        ASSERT_TRUE(page.lower()->verticalScrollBar()->isVisible());
        // Both rectangles are mapped into the page, since the two widgets sit in different
        // parents.
        const auto upper = QRect(page.nowBox()->mapTo(&page, QPoint()), page.nowBox()->size());
        const auto lower = QRect(page.team()->mapTo(&page, QPoint()), page.team()->size());
        EXPECT_EQ(lower.left(), upper.left());
        EXPECT_EQ(lower.width(), upper.width());
    }
}

TEST_F(MineScreensTest, TheStageTrackKeepsItsPlaceWhateverCardShows) {
    auto g = team(MinePhase::mining);
    h.put({g});
    MineGroupPage page(h.model, desktop, id(7), [this] { return h.now; });
    page.resize(900, 700);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    settle(h);
    // The same track widget is measured before and after, so a page that rebuilt it would not fit
    // this test.
    auto* track = childrenOf<StageTrack>(page).front();
    const int mining = track->mapTo(&page, QPoint()).y();
    g.phase = MinePhase::done;
    g.result = ResultInfo{"a1", "b2", 2, 2, 0};
    h.put({g});
    settle(h);
    // The mining page has no card and the finished one does; the track must not move to make room
    // for it.
    ASSERT_NE(page.card(), nullptr);
    EXPECT_EQ(track->mapTo(&page, QPoint()).y(), mining);
}

TEST_F(MineScreensTest, TheMainWindowShowsTheSelectedGroupsPage) {
    h.put({team(MinePhase::design)});
    h.model.selectGroup(id(7));
    MainWindow window(h.model, h.localizer, desktop, [this] { return h.now; });
    window.resize(1200, 800);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    settle(h);
    EXPECT_EQ(childrenOf<MineGroupPage>(window).size(), 1u);
    h.model.miningSetup.set(true);
    settle(h);
    EXPECT_EQ(childrenOf<MineSetupSheet>(window).size(), 1u);
    // Lowering the flag takes the sheet away before the window and the model go.
    h.model.miningSetup.set(false);
    settle(h);
}

} // namespace
} // namespace fb::testing_app
