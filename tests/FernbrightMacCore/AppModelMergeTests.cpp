/*
 * Checks how a sync reply is merged into the model: records, projects, the selected task's
 * timeline, the first automatic selection and the tray count. In the fixture, sync() stores a
 * reply, polls once and settles, so the merge and the work it starts are over when the checks run.
 * The reply stays in `next`, so a sync caused by a later select() receives the same one again.
 * Where a reply must depend on the request that asked for it, `byCursor` takes over. The tests of
 * the first merge build their own harness, because that choice is made once per model.
 */
#include "AppModelFixture.hpp"

#include "FernbrightMac/Core/MenuBarPanelView.hpp"

namespace fb::testing_app {
namespace {

/// A model on the in-app engine whose next sync reply the test sets.
struct MergeTest : testing::Test {
    AppHarness h;
    AppModel* model = nullptr;
    SyncReply next;
    /// When set, the reply to each sync is made from the cursor it asked with.
    std::function<SyncReply(const SyncCursor&)> byCursor;

    void SetUp() override {
        h.host->answer = [this](const Request& r) {
            if (auto* ask = std::get_if<Request::sync>(&r.value))
                return syncResponse(byCursor ? byCursor(ask->_0) : next);
            return receiptResponse(true);
        };
        model = &h.make(AppHarness::embedded());
        h.await(model->connect());
    }
    void sync(SyncReply value) {
        next = std::move(value);
        h.await(model->poll());
        // Polling may start further work, such as a load for a new selection; this runs it before
        // the test looks at the model.
        h.settle();
    }
};

TEST_F(MergeTest, AFullReplyReplacesEverythingAndClearsAVanishedSelection) {
    sync(reply({task(1, TaskState::running), task(2, TaskState::reviewReady)}, true));
    model->select(id(1));
    h.settle();
    // Task 1 is missing from a full reply, which means it is gone, so the selection that pointed
    // to it is cleared too. In a change reply its absence would mean nothing.
    sync(reply({task(2, TaskState::reviewReady)}, true, 5));
    EXPECT_EQ(model->tasks->size(), 1u);
    EXPECT_FALSE(model->selection());
    EXPECT_EQ(model->cursor().version, 5);
    EXPECT_EQ(model->cursor().epoch, id(250));
}

TEST_F(MergeTest, RemovedIdsAndProjectsKeepTheirPlace) {
    Project a, b, c;
    a.id = id(201), b.id = id(202), c.id = id(203);
    a.name = "a", b.name = "b", c.name = "c";
    auto first = reply({task(1, TaskState::running)}, true);
    first.projects = {a, b};
    sync(first);

    auto change = reply({}, false, 2);
    b.name = "b2";
    // The new project is listed ahead of the known one on purpose: b keeps its place and takes its
    // new name, and c goes to the end, giving a, b2, c.
    change.projects = {c, b};
    sync(change);
    ASSERT_EQ(model->projects->size(), 3u);
    EXPECT_EQ(model->projects()[1].name, "b2");
    EXPECT_EQ(model->projects()[2].id, id(203));

    auto removal = reply({}, false, 3);
    // One id of a project that has a task but isn't in the list, one known project and one unknown
    // id. Only project a goes, and the unknown ids do no harm.
    removal.removed = {id(200), id(201), id(99)};
    sync(removal);
    EXPECT_EQ(model->projects->size(), 2u);
    EXPECT_EQ(model->tasks->size(), 1u) << "a project's tasks stay until their own ids are removed";
}

TEST_F(MergeTest, AnUnchangedReplyNotifiesNoScreen) {
    auto full = reply({task(1, TaskState::reviewReady), task(2, TaskState::running)}, true);
    sync(full);
    // A second pass before observing starts, so that changes that follow from the first merge,
    // such as the first selection, are over and don't count as notifications.
    sync(full);
    std::vector<int> told;
    auto observing = model->observe([&](int property) { told.push_back(property); });
    sync(full);
    EXPECT_TRUE(told.empty()) << told.size() << " notifications";
}

TEST_F(MergeTest, TimelinePartsAreTakenOnlyForTheSelectionTheyWereAskedFor) {
    auto base = reply({task(1, TaskState::running), task(2, TaskState::running)}, true);
    sync(base);
    model->select(id(1));
    h.settle();

    auto withPart = [&](UUID forTask, std::vector<TimelineItem> items, bool reset, std::int64_t itemVersion,
                        bool hasEarlier = false, LiveState live = {}) {
        // The item version also serves as the reply's own version, so that both rise together from
        // step to step.
        auto r = reply({}, false, itemVersion);
        r.timeline =
            TimelineDelta{forTask, std::move(items), itemVersion, std::move(live), reset, hasEarlier};
        return r;
    };
    // A reset replaces the whole timeline and sets whether earlier items exist; this is the
    // starting point for the changes below.
    sync(withPart(id(1), {item(1), item(2), item(3)}, true, 10, true));
    EXPECT_EQ(model->items->size(), 3u);
    EXPECT_TRUE(model->hasEarlier());
    EXPECT_EQ(model->cursor().itemVersion, 10);
    EXPECT_EQ(h.host->sent<Request::sync>().back()._0.task, id(1));

    // Items are matched by number: 2 is replaced where it stands and 5 is added at the end, giving
    // 1, 2, 3, 5. This part says hasEarlier is false, but without a reset that is ignored.
    sync(withPart(id(1), {item(2, "changed"), item(5)}, false, 11, false, {"thinking", ""}));
    ASSERT_EQ(model->items->size(), 4u);
    EXPECT_EQ(model->items()[1].text, "changed");
    EXPECT_EQ(model->items()[3].seq, 5);
    EXPECT_TRUE(model->hasEarlier()) << "only a reset changes it";
    EXPECT_EQ(model->live().message, "thinking");

    // A part with no items still counts: it moves the item version on and replaces the live state
    // as a whole.
    sync(withPart(id(1), {}, false, 12, false, {"", "out"}));
    EXPECT_EQ(model->items->size(), 4u);
    EXPECT_EQ(model->cursor().itemVersion, 12);
    EXPECT_EQ(model->live().output, "out");

    sync(withPart(id(2), {item(9)}, true, 13));
    EXPECT_EQ(model->items->size(), 4u) << "a part for another task is dropped";
    // The version stays at 12 along with the items. Taking 13 from a dropped part would make the
    // next request skip changes to task 1.
    EXPECT_EQ(model->cursor().itemVersion, 12);

    // A reply to a request sent while task 1 was selected must not touch task 2's timeline.
    byCursor = [&](const SyncCursor& asked) {
        // The reply to task 1's request carries a part labelled task 2, so comparing the part with
        // the present selection would let it through. The model has to remember which selection
        // the request was sent for.
        return asked.task == id(1) ? withPart(id(2), {item(7)}, true, 14, true, {"stale", ""})
                                   : reply({}, false, 14);
    };
    h.host->hold = true;
    model->spawn(model->poll());
    h.settle();
    model->select(id(2));
    h.settle();
    h.host->hold = false;
    h.host->replies.open();
    h.settle();
    EXPECT_TRUE(model->items->empty());
    EXPECT_FALSE(model->hasEarlier());
    EXPECT_EQ(model->live(), LiveState{});
    // Selecting another task starts its timeline from 0, and the late reply's 14 must not replace
    // that.
    EXPECT_EQ(model->cursor().itemVersion, 0);

    // Goes back to answering from `next`, which sync() sets.
    byCursor = nullptr;
    sync(withPart(id(2), {}, true, 15, true));
    EXPECT_TRUE(model->items->empty());
    EXPECT_TRUE(model->hasEarlier()) << "an empty reset still copies hasEarlier";
}

TEST(AppModelFirstMerge, PicksOnceWithoutNotifying) {
    auto waiting = task(1, TaskState::reviewReady, 5);
    auto working = task(2, TaskState::running, 1);
    // Created between the two tasks and in need of the user, yet in the first two cases a task is
    // chosen before it.
    auto paused = group(10, MinePhase::mining, 3);
    paused.paused = true;
    struct Case {
        const char* name;
        std::vector<TaskRecord> tasks;
        std::vector<MineGroup> groups;
        std::optional<UUID> task, group;
    };
    const Case cases[] = {
        {"needs you first", {working, waiting}, {paused}, id(1), std::nullopt},
        {"then active", {working}, {paused}, id(2), std::nullopt},
        {"then an unfinished group",
         {task(3, TaskState::accepted)},
         {group(11, MinePhase::done), paused},
         std::nullopt,
         id(10)},
        {"nothing", {task(3, TaskState::accepted)}, {group(11, MinePhase::done)}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // A new harness for each case, since a model that has made its first choice does not make
        // another.
        AppHarness h;
        auto r = reply(c.tasks, true);
        r.groups = c.groups;
        h.host->answer = [&](const Request&) { return syncResponse(r); };
        auto& model = h.make(AppHarness::embedded());
        h.await(model.connect());
        h.await(model.poll());
        // At most one of the two selections is set: choosing a task leaves the group empty, and
        // the other way round.
        EXPECT_EQ(model.selection(), c.task) << c.name;
        EXPECT_EQ(model.groupSelection(), c.group) << c.name;
        EXPECT_TRUE(model.didPickInitial());
        // A task that was already waiting when the app started is selected but not announced.
        EXPECT_TRUE(h.platform.notes.empty()) << c.name;
        // Never again, even once nothing is selected.
        model.select(std::nullopt);
        model.selectGroup(std::nullopt);
        h.await(model.poll());
        EXPECT_FALSE(model.selection()) << c.name;
    }
}

TEST(AppModelFirstMerge, NothingIsPickedWhenSomethingWasSelectedBefore) {
    AppHarness h;
    auto r = reply({task(1, TaskState::reviewReady)}, true);
    r.groups = {group(77, MinePhase::mining)};
    h.host->answer = [&](const Request&) { return syncResponse(r); };
    auto& model = h.make(AppHarness::embedded());
    h.await(model.connect());
    // Selected after connecting but before the first merge. Task 1 is waiting for review and would
    // otherwise be picked, as in the first case above.
    model.selectGroup(id(77));
    h.settle();
    // The chance to pick is used up even though nothing was picked, so clearing the selection
    // later brings no surprise choice.
    EXPECT_TRUE(model.didPickInitial());
    EXPECT_FALSE(model.selection());
    EXPECT_EQ(model.groupSelection(), id(77));
}

TEST_F(MergeTest, TheTrayCountIsTheNeedsYouListTheTrayPanelHeadsSetOnEveryMerge) {
    auto paused = group(10, MinePhase::mining);
    paused.paused = true;
    auto archived = task(5, TaskState::reviewReady);
    archived.archived = true;
    auto r = reply({task(1, TaskState::reviewReady), task(2, TaskState::attention),
                    task(3, TaskState::waitingApproval), task(4, TaskState::running), archived},
                   true);
    r.groups = {paused, group(11, MinePhase::mining)};
    sync(r);
    ASSERT_TRUE(paused.needsYou());
    // Tasks 1, 2 and 3 wait for the user; 4 is running, 5 is archived, and the paused group is
    // left out although its own needsYou() is true.
    EXPECT_EQ(h.platform.badge, 3) << "a waiting group is not a task of the list";
    EXPECT_EQ(h.platform.badge, menuBarPanel(*model).needsYouCount);

    // Showing archived tasks changes no record; the next merge, which brings nothing, counts it.
    model->showArchived.set(true);
    // The reply holds no records, so the count must be worked out on each merge and not only when
    // a task changes. The archived task now counts, which makes 4.
    sync(reply({}, false, 2));
    EXPECT_EQ(h.platform.badge, 4);
    EXPECT_EQ(h.platform.badge, menuBarPanel(*model).needsYouCount);

    sync(reply({}, true, 3));
    // An empty full reply removes every task, and the badge is set to 0 and not left at its last
    // number.
    EXPECT_EQ(h.platform.badge, 0);
}

} // namespace
} // namespace fb::testing_app
