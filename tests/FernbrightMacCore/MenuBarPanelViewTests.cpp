/*
 * Checks what the menu bar panel shows for a given model: the status line and its dot, the tasks
 * that need the user, the running ones, and the wording of the queue and quit commands. The
 * harness's model is changed step by step and menuBarPanel is called again, since each view is a
 * value computed from the model at that moment.
 */
#include "ViewModelFixture.hpp"

#include "FernbrightMac/Core/MenuBarPanelView.hpp"

namespace fb::testing_app {
namespace {

TEST(MenuBarPanel, NoTasksOnTheBackgroundService) {
    ScreenHarness h;
    auto view = menuBarPanel(h.model);
    EXPECT_EQ(view.dot, Ink::accent);
    EXPECT_EQ(view.status, Loc("Background service on"));
    EXPECT_TRUE(view.nothing);
    EXPECT_EQ(view.queue, Loc("Pause Queue"));
    EXPECT_FALSE(view.stopAll);
    EXPECT_EQ(view.quit, Loc("Quit Fern Bright"));
    EXPECT_EQ(trayDescription(0), "Fern Bright");
}

TEST(MenuBarPanel, SixNeedingTheUserShowFourWithCardsForPendingApprovals) {
    ScreenHarness h;
    // Without a state the task waits for approval but carries no approval record, a case the panel
    // must handle without a card.
    auto waiting = [](int n, double since, std::optional<ApprovalState> state) {
        auto t = task(n, TaskState::waitingApproval, since);
        if (state) {
            t.approval = Approval{};
            t.approval->state = *state;
            t.approval->createdAt = Date{since};
        }
        return t;
    };
    auto hidden = task(9, TaskState::running);
    hidden.archived = true;
    h.put({task(1, TaskState::reviewReady, 1), task(2, TaskState::attention, 2),
           waiting(3, 5, ApprovalState::pending), waiting(4, 6, ApprovalState::approved),
           waiting(5, 7, std::nullopt), task(6, TaskState::reviewReady, 3), hidden});
    auto view = menuBarPanel(h.model);
    EXPECT_EQ(view.needsYouCount, 6);
    ASSERT_EQ(view.needsYou.size(), 4u);
    std::vector<std::pair<int, bool>> shown;
    for (const auto& entry : view.needsYou)
        shown.emplace_back(entry.task.id.bytes[15], entry.card);
    // Tasks waiting for approval come first, by time, then task 1 from the others. Tasks 2 and 6
    // are counted but fall past the fourth row. Only the pending approval gets a card.
    EXPECT_EQ(shown, (std::vector<std::pair<int, bool>>{{3, true}, {4, false}, {5, false}, {1, false}}));
    EXPECT_TRUE(view.active.empty()) << "an archived running task is not listed";
    EXPECT_TRUE(view.stopAll) << "but it counts as running";
    EXPECT_EQ(view.quit, Loc("Quit (agents keep running)"));
    EXPECT_EQ(trayDescription(6), "Fern Bright, 6 waiting for you");
}

TEST(MenuBarPanel, StatusAndQuitByConnectionQueueAndEngine) {
    // With the engine inside the app, the quit text stays plain although a task is running, unlike
    // on the background service.
    ScreenHarness h(AppHarness::embedded());
    h.model.link.set(Link{Link::ready{}});
    h.put({task(1, TaskState::running)});
    auto view = menuBarPanel(h.model);
    EXPECT_EQ(view.status, Loc("Running in the app"));
    EXPECT_EQ(view.quit, Loc("Quit Fern Bright"));
    EXPECT_EQ(view.active.size(), 1u);
    HostSettings paused;
    paused.queuePaused = true;
    h.model.settings.set(paused);
    EXPECT_EQ(menuBarPanel(h.model).status, Loc("Queue paused"));
    EXPECT_EQ(menuBarPanel(h.model).queue, Loc("Resume Queue"));
    // The queue is still paused here, so a lost connection takes precedence in the status.
    h.model.link.set(Link{Link::connecting{}});
    EXPECT_EQ(menuBarPanel(h.model).status, Loc("Not connected"));
    EXPECT_EQ(menuBarPanel(h.model).dot, Ink::rest);
}

} // namespace
} // namespace fb::testing_app
