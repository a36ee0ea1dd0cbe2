// While the window is cut off from the service, the cards' buttons, the approval's answers, Start, the
// follow-up's Send and the Mine group's commands are off and say why; what the desktop does alone stays on.
#include "MineFixture.hpp"

#include "FernbrightMac/Core/MinePageView.hpp"
#include "FernbrightMac/Core/MineReview.hpp"
#include "FernbrightMac/Core/MineSetupView.hpp"
#include "FernbrightMac/Core/StateCards.hpp"
#include "FernbrightMac/Core/TaskComposerView.hpp"

namespace fb::testing_app {
namespace {

// The one sentence expected wherever the cut-off is given as a reason, so cards, sheets and pages
// must word it alike.
const std::string cannotNow = "Not available while the background service is not answering.";

// Collects a card's buttons, leading before trailing for a problem card. A problem card without
// buttons, and any other kind of card, gives an empty list. The approval card is among these, so
// its answers are checked separately.
std::vector<CardButton> buttonsOf(const StateCardView& view) {
    if (auto* queued = std::get_if<QueuedCardView>(&view.card)) return queued->buttons;
    if (auto* review = std::get_if<ReviewCardView>(&view.card)) return review->buttons;
    if (auto* problem = std::get_if<ProblemCardView>(&view.card); problem && problem->buttons) {
        auto all = problem->buttons->leading;
        all.insert(all.end(), problem->buttons->trailing.begin(), problem->buttons->trailing.end());
        return all;
    }
    return {};
}

// Uses four tasks to bring up the queued, approval, review and problem cards, and adds the
// composer, the Mine sheet and two groups. The same objects are checked before, during and after
// the cut-off, so a difference can come only from the link.
TEST(CutOffCards, WhatNeedsTheServiceIsOffWithTheReasonAndComesBackWithIt) {
    MineHarness h;
    h.usable({AgentKind::codex, AgentKind::claude});
    h.settings([](HostSettings& s) { s.queuePaused = true; });

    auto queued = task(1, TaskState::queued);
    auto asking = task(2, TaskState::waitingApproval);
    asking.approval = Approval{};
    asking.approval->state = ApprovalState::pending;
    auto review = task(3, TaskState::reviewReady);
    review.result = ResultInfo{};
    review.result->base = "a";
    review.result->head = "b";
    auto failed = task(4, TaskState::attention);
    failed.kind = TaskKind::agent;
    failed.turns = 1;
    failed.worktree = "/w/4";
    const std::vector<TaskRecord> tasks{queued, asking, review, failed};

    h.state.prompt = "Fix the build";
    auto setup = std::make_unique<MineSetup>(h.model, h.defaults);
    setup->fresh();
    setup->setPrompt("Add a cache");
    // Both groups are in the mining phase, but the second is paused, and its card must give a
    // reason of its own.
    auto mining = group(5, MinePhase::mining);
    auto paused = group(6, MinePhase::mining);
    paused.paused = true;

    const auto check = [&](bool cutOff) {
        // Comparing with value_or("") covers both directions in one line: the reason must be there
        // while cut off, and absent or empty otherwise.
        const std::string why = cutOff ? cannotNow : "";
        for (const auto& record : tasks) {
            const auto view = stateCardView(h.model, record, h.now, h.home, h.localizer);
            for (const auto& button : buttonsOf(view)) {
                // These three actions need no service and must stay enabled throughout. While
                // connected, every button has to be enabled.
                const bool local = button.action == CardAction::viewChanges ||
                                   button.action == CardAction::showFolder ||
                                   button.action == CardAction::openTerminal;
                EXPECT_EQ(button.enabled, local || !cutOff) << record.title << " " << button.title;
                if (cutOff && !local) {
                    EXPECT_EQ(button.help, cannotNow) << record.title << " " << button.title;
                }
            }
            if (auto* approval = std::get_if<ApprovalCardView>(&view.card)) {
                EXPECT_EQ(approval->unavailable.value_or(""), why);
            }
        }
        // Guards the loop above, which would pass without checking anything if the failed task's
        // card had no buttons.
        EXPECT_FALSE(buttonsOf(stateCardView(h.model, failed, h.now, h.home, h.localizer)).empty());
        EXPECT_TRUE(std::holds_alternative<ApprovalCardView>(
            stateCardView(h.model, asking, h.now, h.home, h.localizer).card));

        TaskDetailState followUp;
        followUp.draft = "Add a test";
        const auto field = taskComposer(h.model, review, followUp, h.localizer);
        EXPECT_EQ(field.canSend, !cutOff);
        EXPECT_EQ(field.unavailable.value_or(""), why);
        // Sending is tried only while cut off, where it must report false and keep the draft. In
        // the connected passes it is left out, so no follow-up changes what a later pass sees.
        if (cutOff) {
            EXPECT_FALSE(send(followUp, h.model, review));
            EXPECT_EQ(followUp.draft, "Add a test") << "a follow-up the service cannot take stays";
        }

        const auto composer = h.view();
        EXPECT_EQ(composer.canStart, !cutOff);
        // Checks both ways: the notice has to be the first one while cut off, and must not stand
        // there otherwise.
        EXPECT_EQ(!composer.notices.empty() && composer.notices.front().id == "cutOff", cutOff);
        const auto sheet = mineSetupView(*setup, h.localizer);
        EXPECT_EQ(sheet.canStart, !cutOff);
        EXPECT_EQ(sheet.problem.value_or(""), why);

        const auto page = minePage(h.model, mining, {}, h.now, h.localizer);
        EXPECT_EQ(page.unavailable.value_or(""), why);
        // Of the menu, the report needs the service and copying the branch does not. Other entries
        // are not checked here.
        for (const auto& entry : page.menu)
            if (entry.action == MineMenuEntry::Action::progressReport) {
                EXPECT_EQ(entry.enabled, !cutOff);
            } else if (entry.action == MineMenuEntry::Action::copyBranch) {
                EXPECT_TRUE(entry.enabled);
            }
        EXPECT_EQ(minePage(h.model, paused, {}, h.now, h.localizer).card.unavailable.value_or(""), why);
        EXPECT_EQ(mineReview(h.model, mining, "Split it", h.localizer).unavailable.value_or(""), why);
    };

    check(false);
    h.model.link.set(Link{Link::failed{"The background service is not reachable."}});
    // Confirms that a failed link counts as cut off, as the next pass means nothing without it.
    ASSERT_TRUE(h.model.cutOff());
    check(true);
    h.model.link.set(Link{Link::ready{}});
    // The third pass shows that nothing stays disabled once the link is ready again.
    check(false);
}

} // namespace
} // namespace fb::testing_app
