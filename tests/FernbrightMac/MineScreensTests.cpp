// The Mine screens offscreen: the setup sheet's rows and Start, and the group page's parts by state,
// its review card and its report log.
#include "../FernbrightMacCore/MineFixture.hpp"
#include "WidgetChildren.hpp"

#include "FernbrightMac/Views/ApprovalCardView.hpp"
#include "FernbrightMac/Views/Buttons.hpp"
#include "FernbrightMac/Views/ComposerFields.hpp"
#include "FernbrightMac/Views/LinkButton.hpp"
#include "FernbrightMac/Views/MainWindow.hpp"
#include "FernbrightMac/Views/MineGroupCards.hpp"
#include "FernbrightMac/Views/MineGroupPage.hpp"
#include "FernbrightMac/Views/MineGroupRows.hpp"
#include "FernbrightMac/Views/MineSetupSheet.hpp"
#include "FernbrightMac/Views/TaskDetailNowView.hpp"

#include <QApplication>
#include <QTest>

namespace fb::testing_app {
namespace {

using A = AgentKind;

struct MineScreensTest : testing::Test {
    MineHarness h;
    RecordingDesktop desktop;

    void settle() {
        h.settle();
        for (int i = 0; i < 3; ++i)
            QApplication::processEvents();
    }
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
    h.model.miningSetup.set(true);
    MineSetupSheet sheet(h.model, h.defaults);
    sheet.setAttribute(Qt::WA_DeleteOnClose, false);
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    settle();
    EXPECT_EQ(sheet.width(), 760);
    EXPECT_EQ(sheet.rows().keys().size(), 4u);
    EXPECT_FALSE(sheet.startButton()->isEnabled());
    EXPECT_EQ(sheet.problem(), "");
    // Without a problem line the buttons still stand together at the right.
    EXPECT_EQ(sheet.startButton()->geometry().right(), sheet.width() - 21);
    const auto buttons = sheet.findChildren<KitButton*>();
    const auto cancel = std::ranges::find(buttons, QString("Cancel"), &KitButton::text);
    ASSERT_NE(cancel, buttons.end());
    EXPECT_EQ(sheet.startButton()->x() - (*cancel)->geometry().right() - 1, 10);
    sheet.addMinerButton()->click();
    settle();
    EXPECT_EQ(sheet.rows().keys().size(), 5u);
    sheet.prompt()->setPlainText("Add a cache");
    settle();
    EXPECT_TRUE(sheet.startButton()->isEnabled());
    sheet.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));
    QTest::keyClick(sheet.prompt(), Qt::Key_Return, Qt::ControlModifier);
    settle();
    EXPECT_FALSE(h.model.miningSetup());
    ASSERT_EQ(h.sent().size(), 1u);
}

TEST_F(MineScreensTest, EscapeClosesTheSheetWithoutSaving) {
    h.usable({A::codex, A::claude});
    h.model.miningSetup.set(true);
    MineSetupSheet sheet(h.model, h.defaults);
    sheet.setAttribute(Qt::WA_DeleteOnClose, false);
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    QTest::keyClick(&sheet, Qt::Key_Escape);
    settle();
    EXPECT_FALSE(h.model.miningSetup());
    EXPECT_FALSE(h.defaults.strings.contains(MineSetup::storedKey));
}

TEST_F(MineScreensTest, TheGroupPageFollowsTheGroupsState) {
    h.put({team(MinePhase::mining)});
    MineGroupPage page(h.model, desktop, id(7), [this] { return h.now; });
    page.resize(900, 800);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    settle();
    EXPECT_TRUE(page.stopButton()->isVisible());
    EXPECT_TRUE(page.nowBox()->isVisible());
    EXPECT_EQ(page.card(), nullptr);
    EXPECT_EQ(page.seats().keys().size(), 3u);

    auto paused = team(MinePhase::mining);
    paused.paused = true;
    paused.note = "Stopped by you.";
    h.put({paused});
    settle();
    EXPECT_FALSE(page.stopButton()->isVisible());
    EXPECT_FALSE(page.nowBox()->isVisible());
    ASSERT_NE(page.card(), nullptr);
    auto buttons = childrenOf<KitButton>(*page.card());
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
    settle();
    auto* card = dynamic_cast<MineReviewCard*>(page.card());
    ASSERT_NE(card, nullptr);
    EXPECT_FALSE(card->sendBackButton()->isEnabled());
    EXPECT_FALSE(card->startOverButton()->isEnabled());
    EXPECT_TRUE(card->passButton()->isEnabled());
    card->feedback()->setPlainText("  \n ");
    settle();
    EXPECT_FALSE(card->sendBackButton()->isEnabled());
    card->feedback()->setPlainText("Smaller, please");
    settle();
    EXPECT_TRUE(card->sendBackButton()->isEnabled());
    card->sendBackButton()->click();
    settle();
    auto sent = h.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(std::get<CommandOp::groupDecide>(sent[0].value).feedback, "Smaller, please");
    EXPECT_EQ(card->feedback()->toPlainText(), "");
}

TEST_F(MineScreensTest, ReportsFoldAndTheLatestStaysOpen) {
    h.model.setMode(ViewMode::pro);
    auto g = team(MinePhase::mining);
    g.reports = {MineReport::make(MineReport::Kind::plan, 1, "Lead", std::string(400, 'x'), h.now),
                 MineReport::make(MineReport::Kind::round, 1, "Foreman", std::string(400, 'y'), h.now)};
    h.put({g});
    MineGroupPage page(h.model, desktop, id(7), [this] { return h.now; });
    page.resize(900, 800);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    settle();
    auto* first = dynamic_cast<MineReportRow*>(page.reports().find(g.reports[0].id.string()));
    auto* last = dynamic_cast<MineReportRow*>(page.reports().find(g.reports[1].id.string()));
    ASSERT_TRUE(first && last);
    EXPECT_TRUE(last->view().open);
    EXPECT_TRUE(last->foldButton()->isHidden());
    EXPECT_FALSE(first->view().open);
    first->foldButton()->click();
    settle();
    EXPECT_TRUE(first->view().open);
    EXPECT_EQ(first->foldButton()->text(), "Show less");
}

TEST_F(MineScreensTest, TheMainWindowShowsTheSelectedGroupsPage) {
    h.put({team(MinePhase::design)});
    h.model.selectGroup(id(7));
    MainWindow window(h.model, h.localizer, desktop, [this] { return h.now; });
    window.resize(1200, 800);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    settle();
    EXPECT_EQ(childrenOf<MineGroupPage>(window).size(), 1u);
    h.model.miningSetup.set(true);
    settle();
    EXPECT_EQ(childrenOf<MineSetupSheet>(window).size(), 1u);
    h.model.miningSetup.set(false);
    settle();
}

} // namespace
} // namespace fb::testing_app
