/*
 * Checks what AppModel derives from synced tasks and groups: the selection, the lists, the order
 * of groups, the inspected task and the fallback target. load() fills `state`, connects, polls
 * once and then forgets the requests so far, so each test begins with merged data and an empty
 * request log. Selecting takes effect at once in the model, while the flags and syncs it causes
 * run later and need settle(). A test that edits `state` has to poll again before the model sees
 * the change.
 */
#include "AppModelFixture.hpp"

namespace fb::testing_app {
namespace {

/// A model on the in-app engine that holds these tasks and groups.
struct SelectionTest : testing::Test {
    AppHarness h;
    AppModel* model = nullptr;
    SyncReply state = reply({}, true);

    void load(std::vector<TaskRecord> tasks, std::vector<MineGroup> groups = {}) {
        state = reply(std::move(tasks), true);
        state.groups = std::move(groups);
        // Later edits to `state` reach the following polls, which the fallback test depends on.
        answerWith(h, state);
        model = &h.make(AppHarness::embedded());
        h.await(model->connect());
        model->didPickInitial.set(true);
        h.await(model->poll());
        // Drops the sync from loading, so counts of requests cover only what the test itself
        // causes.
        h.host->requests.clear();
    }
};

TEST_F(SelectionTest, SelectingASeatTaskSelectsItsGroupAndAnOrdinaryTaskClearsIt) {
    auto seatTask = task(1, TaskState::running);
    seatTask.group = id(10);
    load({seatTask, task(2, TaskState::running)}, {group(10, MinePhase::mining)});
    model->select(id(1));
    EXPECT_EQ(model->groupSelection(), id(10));
    model->select(id(2));
    EXPECT_FALSE(model->groupSelection());
    // An unknown task does not bring a group selection either; below, it does not remove one.
    model->select(id(55));
    EXPECT_FALSE(model->groupSelection());
    model->selectGroup(id(10));
    model->select(id(56));
    EXPECT_EQ(model->groupSelection(), id(10)) << "an unknown task leaves the group selection";
}

TEST_F(SelectionTest, ReselectingTheSameTaskDoesNothingAndANewOneLoadsAfresh) {
    auto unread = task(1, TaskState::reviewReady);
    unread.unread = true;
    load({unread, task(2, TaskState::running)});
    model->select(id(1));
    h.settle();
    // Selecting an unread task sends one flag command that sets unread to false and leaves the
    // other two fields unset.
    EXPECT_EQ(h.host->commands(),
              (std::vector{CommandOp{CommandOp::flag{id(1), std::nullopt, std::nullopt, false}}}));
    const auto polls = h.host->sent<Request::sync>().size();
    EXPECT_GE(polls, 1u);

    // The item and the version 9 are planted as markers: a reload of the same task would wipe
    // both.
    model->items.set({item(1)});
    // std::exchange gives back the old version, so the callback returns true only if the value
    // really changes, as from 0 to 9.
    model->cursor.mutate([](SyncCursor& c) { return std::exchange(c.itemVersion, 9) != 9; });
    model->select(id(1));
    h.settle();
    EXPECT_EQ(model->items->size(), 1u);
    EXPECT_EQ(h.host->sent<Request::sync>().size(), polls);

    // The old task's items go before any reply arrives, and version 0 makes the next sync load the
    // new task's items from the start.
    model->select(id(2));
    EXPECT_TRUE(model->items->empty());
    EXPECT_EQ(model->cursor().itemVersion, 0);
    h.settle();
    EXPECT_EQ(h.host->commands().size(), 1u) << "a read task sends no flag";
    EXPECT_GT(h.host->sent<Request::sync>().size(), polls);
}

TEST_F(SelectionTest, AnUnreadGroupIsFlaggedAndEmptiesTheDetailOnlyWithoutATask) {
    auto unread = group(10, MinePhase::mining);
    unread.unread = true;
    load({task(1, TaskState::running)}, {unread});
    model->select(id(1));
    h.settle();
    // Planted after the sync has settled; it must survive because a task is still selected and
    // owns the detail.
    model->items.set({item(1)});
    model->selectGroup(id(10));
    h.settle();
    EXPECT_EQ(model->items->size(), 1u);
    EXPECT_EQ(h.host->commands(), (std::vector{CommandOp{CommandOp::groupFlag{id(10), false}}}));

    // Both selections are cleared, so choosing the group again is a change and no task holds the
    // detail.
    model->selectGroup(std::nullopt);
    model->select(std::nullopt);
    model->items.set({item(1)});
    model->selectGroup(id(10));
    EXPECT_TRUE(model->items->empty());
}

TEST_F(SelectionTest, TheListsDivideTheVisibleTasks) {
    auto archivedRunning = task(1, TaskState::running);
    archivedRunning.archived = true;
    // A seat task is left out of the active list while it works, but the next one shows that it is
    // listed once it needs an answer.
    auto seatWorking = task(2, TaskState::running);
    seatWorking.group = id(10);
    auto seatAsking = task(3, TaskState::waitingApproval, 50);
    seatAsking.group = id(10);
    seatAsking.endedAt = Date{50};
    auto review = task(4, TaskState::reviewReady, 1);
    review.endedAt = Date{9 * 3600};
    auto asking = task(5, TaskState::waitingApproval, 2);
    asking.approval = Approval{};
    asking.approval->createdAt = Date{10 * 3600 + 5 * 60};
    auto stopped = task(6, TaskState::stopped, 3);
    stopped.updatedAt = Date{500};
    auto failed = task(7, TaskState::failed, 4);
    failed.endedAt = Date{400};
    load({archivedRunning, seatWorking, seatAsking, review, asking, stopped, failed,
          task(8, TaskState::queued, 7), task(9, TaskState::running, 6)});

    auto ids = [](const std::vector<TaskRecord>& list) {
        std::vector<UUID> out;
        for (const auto& t : list)
            out.push_back(t.id);
        return out;
    };
    // The times set above are 50, 36300 and 32400 s. Both approvals come before the review,
    // although the review ended earlier than the second approval was raised.
    EXPECT_EQ(ids(model->needsYou()), (std::vector{id(3), id(5), id(4)}));
    EXPECT_EQ(ids(model->active()), (std::vector{id(9), id(8)}));
    // Task 6 is placed by its update at 500 and task 7 by its end at 400, the later one first.
    EXPECT_EQ(ids(model->done()), (std::vector{id(6), id(7)}));
    // Tasks 1, 2 and 9 are running, and 3 and 5 wait for approval, which makes 5.
    EXPECT_EQ(model->runningCount(), 5) << "archived and seat tasks count; queued does not";

    model->select(id(1));
    EXPECT_EQ(model->selected()->id, id(1)) << "selected even while not listed";
    model->showArchived.set(true);
    EXPECT_EQ(ids(model->active()).front(), id(1));
}

TEST_F(SelectionTest, GroupsRankByWhatTheyNeed) {
    auto pausedMining = group(10, MinePhase::mining, 5);
    pausedMining.paused = true;
    // Paused but finished, so the pause must not lift it to the top as it does for group 10.
    auto pausedDone = group(11, MinePhase::done, 1);
    pausedDone.paused = true;
    pausedDone.endedAt = Date{100};
    auto review = group(12, MinePhase::userReview, 6);
    auto done = group(13, MinePhase::done, 2);
    done.updatedAt = Date{200};
    load({}, {pausedMining, pausedDone, review, done, group(14, MinePhase::design, 0)});
    std::vector<UUID> order;
    for (const auto& g : model->mineGroups())
        order.push_back(g.id);
    // Paused mining and the user's review lead, then the design at work, then the finished groups
    // with the later time first: 200 before 100.
    EXPECT_EQ(order, (std::vector{id(10), id(12), id(14), id(13), id(11)}));
}

TEST_F(SelectionTest, TheInspectedTaskOfAGroupIsItsLeadWithTheGroupsCheck) {
    MineSeat lead;
    lead.id = id(30);
    lead.role = MineRole::lead;
    lead.task = id(1);
    auto withLead = group(10, MinePhase::mining);
    // The seat is copied here, so clearing `lead.task` further down affects only the group built
    // after it.
    withLead.seats = {lead};
    withLead.verification = Verification{};
    withLead.verification->command = "make check";
    auto leadless = group(11, MinePhase::mining);
    lead.task.reset();
    auto idle = group(12, MinePhase::mining);
    idle.seats = {lead};
    auto leadTask = task(1, TaskState::running);
    leadTask.group = id(10);
    leadTask.seat = id(30);
    load({leadTask}, {withLead, leadless, idle});

    model->selectGroup(id(10));
    ASSERT_TRUE(model->inspected());
    // The check was set on the group and not on the task, so it must have been carried over.
    EXPECT_EQ(model->inspected()->verification->command, "make check");
    // The seat is found through the task's group 10 and seat 30 together.
    ASSERT_TRUE(model->seat(leadTask));
    EXPECT_EQ(model->seat(leadTask)->seat.id, id(30));
    // Neither a group without a lead nor one whose lead has no task gives anything to inspect.
    model->selectGroup(id(11));
    EXPECT_FALSE(model->inspected());
    model->selectGroup(id(12));
    EXPECT_FALSE(model->inspected());
}

TEST_F(SelectionTest, FallbackTargetAndCombineProject) {
    load({});
    EXPECT_FALSE(model->combineProject()) << "nothing selected, chosen or added";
    // With no selection, the project chosen in the composer is used.
    model->draftProject.set(id(201));
    EXPECT_EQ(model->combineProject(), id(201));

    state.settings.fallback = true;
    state.settings.fallbackAgent = AgentKind::codex;
    state.settings.fallbackModel = "gpt-5";
    h.await(model->poll());
    const auto& settings = state.settings;
    // The settings alone name a choice; a target also needs the host to report that agent without
    // a problem.
    ASSERT_TRUE(settings.fallbackChoice());
    EXPECT_FALSE(model->fallbackTarget()) << "the Host has not reported the agent";
    AgentStatus status;
    status.kind = settings.fallbackAgent;
    status.problem = "not installed";
    state.host.agents = {status};
    h.await(model->poll());
    EXPECT_FALSE(model->fallbackTarget());
    state.host.agents[0].problem.reset();
    h.await(model->poll());
    ASSERT_TRUE(model->fallbackTarget());
    EXPECT_EQ(model->fallbackTarget()->agent, settings.fallbackAgent);
}

} // namespace
} // namespace fb::testing_app
