// Renders the Mine setup sheet and the main window with a mining group and with a group waiting for the
// user's review, in the light and dark appearances and in Japanese, into PNG files under the build
// folder, for people to look at.
#include "../FernbrightMacCore/MineFixture.hpp"
#include "Golden.hpp"
#include "Settle.hpp"
#include "SnapshotStudio.hpp"
#include "WidgetChildren.hpp"

#include "FernbrightMac/Views/ApprovalCardWidget.hpp"
#include "FernbrightMac/Views/MainWindow.hpp"
#include "FernbrightMac/Views/MineGroupPage.hpp"
#include "FernbrightMac/Views/MineSetupSheet.hpp"
#include "FernbrightMac/Views/PromptEdit.hpp"
#include "FernbrightMac/Views/Pulse.hpp"
#include "FernbrightMac/Views/Theme.hpp"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QTest>

namespace fb::testing_app {
namespace {

using A = AgentKind;
// One fixed moment for the harness clock, the window and the records, so that ages and durations
// look the same in each run.
const Date mineShot = Date::fromUnixSeconds(1'800'000'000);

/// A group of four seats in `phase`, with its members' tasks and a few reports.
void fillGroup(MineHarness& h, MinePhase phase) {
    h.model.setMode(ViewMode::pro);
    // The group and its tasks start 3,000 seconds, or 50 minutes, before the pictured moment.
    const double started = mineShot.adding(-3000).sinceReference;
    auto g = group(7, phase, started);
    g.title = "Add a response cache to the API client";
    g.round = 2;
    g.reportMinutes = 30;
    g.branch = "fern/mine-add-a-response-cache";
    g.worktree = "/home/ann/.fernbright/worktrees/mine-7";
    g.seats = {mineSeat(MineRole::lead, 0, A::claude, "", "medium"),
               mineSeat(MineRole::foreman, 0, A::codex, "", "medium", 5),
               mineSeat(MineRole::miner, 1, A::dsh, "deepseek-account/deepseek-flash", "high", 5),
               mineSeat(MineRole::miner, 2, A::opencode, "openrouter/qwen/qwen3-coder", "medium", 2)};
    // One task per seat, in the order of the seats. The states suit a group in mid-round: the lead
    // and Miner 2 have finished a turn while the foreman and Miner 1 are still running.
    auto lead = task(1, TaskState::reviewReady, started), foreman = task(2, TaskState::running, started),
         one = task(3, TaskState::running, started), two = task(4, TaskState::reviewReady, started);
    // Titled as the engine titles its seats' tasks.
    lead.title = g.title;
    foreman.title = g.title + " \u00B7 Foreman";
    one.title = g.title + " \u00B7 Miner 1 \u00B7 round 2";
    two.title = g.title + " \u00B7 Miner 2 \u00B7 round 2";
    // Goes through pointers so that the four local records themselves are changed, not copies.
    for (auto* member : {&lead, &foreman, &one, &two}) {
        member->group = g.id;
        member->updatedAt = mineShot.adding(-120);
    }
    // Activities as the engine words them.
    g.activity = phase == MinePhase::mining ? "2 of 2 miners working" : "";
    foreman.activity = "Working";
    one.activity = "Running make test";
    // One miner gets an output budget and the other a spend, so the two kinds of usage both have
    // data in one picture.
    one.output = OutputBudget{};
    one.output->answer = 8192;
    one.output->used = 14000;
    two.spend = SpendBudget{};
    two.spend->spent = 0.42;
    // Links seats to tasks by position; a seat added above needs its own task here.
    g.seats[0].task = lead.id;
    g.seats[1].task = foreman.id;
    g.seats[2].task = one.id;
    g.seats[3].task = two.id;
    g.seats[3].note = "Added the cache layer and its tests.";
    g.seats[1].spent = 0.8;
    // Reports are dated from the start: the plan at once, then 300, 1,500 and 1,900 seconds later,
    // oldest first.
    auto at = mineShot.adding(-3000);
    g.reports = {
        MineReport::make(
            MineReport::Kind::plan, 1, "Lead",
            "## Plan\n- Add a `ResponseCache` keyed by URL and ETag.\n- Expire entries after five "
            "minutes.\n- Keep the client's public API as it is.\n- Cover hits, misses and expiry "
            "with tests.",
            at),
        MineReport::make(MineReport::Kind::system, 1, "",
                         "The foreman's assignments could not be read as one block per miner, so all of it "
                         "went to Miner 1.",
                         at.adding(300)),
        MineReport::make(MineReport::Kind::round, 1, "Foreman",
                         "Miner 2 added the cache; miner 1's tests fail on expiry.", at.adding(1500)),
        MineReport::make(MineReport::Kind::review, 1, "Lead",
                         "The expiry uses the wall clock. Use the injected clock and run again.",
                         at.adding(1900)),
    };
    // The records above describe a running group, so this branch brings them to the end of round
    // 2: no member is running, and a result, a passed check and a last review are added. That
    // review is dated 2,800 seconds after the start, 200 before the picture.
    if (phase == MinePhase::userReview) {
        g.round = 2;
        lead.state = TaskState::reviewReady;
        foreman.state = one.state = TaskState::reviewReady;
        g.seats[2].note = "Fixed the expiry test.";
        g.result = ResultInfo{"a1", "b2", 6, 214, 37};
        Verification check;
        check.state = VerificationState::passed;
        check.command = "make test";
        check.exitCode = 0;
        g.verification = check;
        g.reports.push_back(MineReport::make(MineReport::Kind::review, 2, "Lead",
                                             "All parts are in and the checks pass. Approved.",
                                             at.adding(2800)));
    }
    // Stored only now, when the changes for the phase are done, and before the group whose seats
    // name these tasks.
    h.put({lead, foreman, one, two});
    h.put({g});
    // The main window shows the page of the selected group, so the group has to be selected as
    // well as stored.
    h.model.selectGroup(g.id);
}

/// The main window at `size` on a group in `phase`, settled; cut off from the service when asked.
struct GroupWindow {
    // The harness and the desktop are declared before the window, so the window, which works on
    // both, is destroyed first.
    MineHarness h;
    RecordingDesktop desktop;
    std::unique_ptr<MainWindow> window;

    // Sets the clock, projects, group and link before building the window, so its first layout
    // already has the final state. The window is settled when the constructor returns.
    GroupWindow(MinePhase phase, QSize size, bool cutOff = false) {
        h.now = mineShot;
        h.model.projects.set({project(200, "fern-web", "make test")});
        fillGroup(h, phase);
        if (cutOff) h.cutOff(Localizer::shared());
        window = std::make_unique<MainWindow>(h.model, Localizer::shared(), desktop, [] { return mineShot; });
        window->resize(size);
        window->show();
        // gtest's fatal checks cannot be used in a constructor, so a window that fails to appear
        // is recorded and the caller goes on.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        settle();
    }
};

TEST(Snapshots, MineScreens) {
    // Theme and localizer are shared by the process: each look changes them before any widget is
    // built, and the end of the test sets them back.
    auto& theme = Theme::shared();
    auto& localizer = Localizer::shared();
    const QDir folder = snapshotStudio();
    for (const auto& look : looks) {
        localizer.setLanguage(look.language);
        theme.setAppearance(look.appearance);
        {
            // Kept in its own block, so the sheet and its model are gone before the group windows
            // open.
            MineHarness h;
            // Reports all six kinds at once. The order matters, because the model list below goes
            // to the third entry, gcode, by its index.
            std::vector<AgentStatus> agents;
            for (auto kind : {A::codex, A::claude, A::gcode, A::dsh, A::opencode, A::mock})
                agents.push_back(agentStatus(kind));
            agents[2].models = std::vector<std::string>{"ollama:qwen3-coder", "openrouter:qwen/qwen3-coder"};
            h.report(std::move(agents));
            auto web = project(200, "fern-web");
            h.model.projects.set({web});
            MineSetupSheet sheet(h.model, h.defaults);
            // The sheet is a local variable, so closing it must not delete it.
            sheet.setAttribute(Qt::WA_DeleteOnClose, false);
            sheet.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
            sheet.prompt()->setPlainText(
                "Add a response cache to the API client. Keep its public API as it is.");
            // Lets the layout take in the prompt before the picture is taken.
            settle();
            expectPicture(folder, QString("mine-setup-%1.png").arg(look.name), sheet);
        }
        for (auto [name, phase] : {std::pair{"mine-running", MinePhase::mining},
                                   std::pair{"mine-review", MinePhase::userReview}}) {
            // Each picture gets a fresh harness and window, so nothing from the running group
            // shows in the review.
            GroupWindow shown(phase, {1240, 860});
            auto& window = *shown.window;
            const auto pages = childrenOf<MineGroupPage>(window);
            // Exactly one page, since its cards are clicked next through pages[0].
            ASSERT_EQ(pages.size(), 1u) << name;
            // Pictured as the user sees the cards once they looked at them: their key hints shown.
            for (QWidget* card : {pages[0]->card(), static_cast<QWidget*>(pages[0]->approvalCard())})
                if (card && card->isVisible()) QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(2, 2));
            // The clicks arm the cards, and the hints need another turn of the event loop to
            // appear.
            settle();
            expectPicture(folder, QString("%1-%2.png").arg(name, look.name), window);
        }
    }
    // Later tests expect English and the system's appearance, whichever look came last.
    localizer.setLanguage(AppLanguage::english);
    theme.setAppearance(Appearance::system);
}

TEST(Snapshots, MineScreensWhileCutOffFromTheService) {
    const QDir folder = snapshotStudio();
    // Each look gets four pictures, two phases at two window sizes.
    inEachLook([&](const Look& look) {
        for (auto [name, phase] :
             {std::pair{"running", MinePhase::mining}, std::pair{"review", MinePhase::userReview}})
            for (auto size : {QSize(1180, 780), QSize(860, 540)}) {
                // A wide and a small window show whether the cut-off state still fits when room is
                // short.
                GroupWindow shown(phase, size, true);
                // Stops this look if the link does not count as cut off, as the picture would then
                // show an ordinary group.
                ASSERT_TRUE(shown.h.model.cutOff());
                // The window's width ends the name, 1180 or 860, so the two sizes do not overwrite
                // each other.
                expectPicture(folder,
                              QString("mine-cutoff-%1-%2-%3.png").arg(name, look.name).arg(size.width()),
                              *shown.window);
            }
    });
}

} // namespace
} // namespace fb::testing_app
