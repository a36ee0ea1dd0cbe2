/*
 * Checks the model's on-demand loads: earlier timeline pages, the diff, the check log, repository
 * details and remote status. The fixture answers syncs from `state` and passes other requests to
 * `other`, which each test replaces to script and count replies. Overlapping loads and late
 * replies are made by setting `hold`, starting work, changing the selection or the clock, and then
 * opening the gate. The order matters: hold is cleared before open(), so that follow-up requests
 * pass straight through, and settle() then lets the replies land.
 */
#include "AppModelFixture.hpp"

namespace fb::testing_app {
namespace {

// Items with consecutive numbers starting at `from`, oldest first: page(990, 10) covers 990 to
// 999. A count of 0 gives an empty page.
std::vector<TimelineItem> page(std::int64_t from, std::int64_t count) {
    std::vector<TimelineItem> items;
    for (std::int64_t i = 0; i < count; ++i)
        items.push_back(item(from + i));
    return items;
}

/// A model on the in-app engine with task 1 and task 2 in review, task 1 selected.
struct LoaderTest : testing::Test {
    AppHarness h;
    AppModel* model = nullptr;
    SyncReply state;
    // Answers whatever is not a sync. The default is an error reply, so a load that a test did not
    // script brings no data.
    std::function<Response(const Request&)> other = [](const Request&) {
        return Response{Response::error{"no"}};
    };

    void SetUp() override {
        auto reviewed = [](int n, std::string head) {
            auto t = task(n, TaskState::reviewReady);
            t.result = ResultInfo{};
            // The head is what the diff's stamp is made from for a task with a result, so a test
            // can ask for a fresh diff by changing this string.
            t.result->head = std::move(head);
            return t;
        };
        state = reply({reviewed(1, "aaa"), reviewed(2, "bbb"), task(3, TaskState::running)}, true);
        h.host->answer = [this](const Request& r) {
            if (std::holds_alternative<Request::sync>(r.value)) return syncResponse(state);
            return other(r);
        };
        model = &h.make(AppHarness::embedded());
        h.await(model->connect());
        // Marks the first automatic choice as already made, so that a merge does not pick a task
        // and the selection below is the test's own.
        model->didPickInitial.set(true);
        model->select(id(1));
        h.settle();
    }
};

TEST_F(LoaderTest, EarlierPagesArePrependedOnceAndOnlyForTheSameSelection) {
    h.await(model->loadEarlier());
    EXPECT_TRUE(h.host->sent<Request::timeline>().empty()) << "an empty timeline asks for nothing";

    struct Case {
        std::int64_t count;
        bool hasEarlier;
    };
    // A page of the full 300 items means there may be more before it; a shorter one is the last.
    // With 300, items 700 to 999 go in front of 1000 and 1001, which makes 302.
    for (auto c : {Case{300, true}, Case{299, false}, Case{0, false}}) {
        model->items.set(page(1000, 2));
        other = [&](const Request&) { return Response{Response::timeline{page(1000 - c.count, c.count)}}; };
        h.await(model->loadEarlier());
        EXPECT_EQ(model->items->size(), static_cast<std::size_t>(c.count + 2));
        EXPECT_EQ(model->hasEarlier(), c.hasEarlier) << c.count;
        auto asked = h.host->sent<Request::timeline>().back();
        EXPECT_EQ(asked.task, id(1));
        // The limit is exclusive: the request names the oldest item already shown, and the
        // scripted page ends one before it.
        EXPECT_EQ(asked.beforeSeq, 1000);
        EXPECT_EQ(asked.limit, 300);
    }

    // Two presses before the first page arrives put it in front once.
    model->items.set(page(1000, 2));
    other = [&](const Request&) { return Response{Response::timeline{page(990, 10)}}; };
    h.host->hold = true;
    model->spawn(model->loadEarlier());
    model->spawn(model->loadEarlier());
    h.settle();
    h.host->hold = false;
    h.host->replies.open();
    h.settle();
    // Ten earlier items and the two already there; adding the page twice would give 22.
    EXPECT_EQ(model->items->size(), 12u);

    // A page that arrives after another task was selected is dropped.
    h.host->hold = true;
    model->spawn(model->loadEarlier());
    h.settle();
    model->select(id(2));
    // Two items are put in the new task's timeline so that a wrongly added page would show: it
    // would make 12 instead of 2.
    model->items.set(page(1000, 2));
    h.host->hold = false;
    h.host->replies.open();
    h.settle();
    EXPECT_EQ(model->items->size(), 2u);
}

TEST_F(LoaderTest, TheDiffLoadsOncePerStampAndNeverWhileOneRuns) {
    int diffs = 0;
    DiffReply answer;
    answer.head = "aaa";
    other = [&](const Request& r) {
        if (std::holds_alternative<Request::diff>(r.value)) {
            ++diffs;
            return Response{Response::diff{answer}};
        }
        return Response{Response::error{"no"}};
    };
    // Even a forced call asks for nothing here, as the inspector must be visible first.
    model->refreshDiffIfNeeded(true);
    h.settle();
    EXPECT_EQ(diffs, 0) << "the inspector is hidden";

    model->showInspector.set(true);
    model->refreshDiffIfNeeded(false);
    model->refreshDiffIfNeeded(true);
    h.settle();
    EXPECT_EQ(diffs, 1) << "a forced call while loading does nothing";
    EXPECT_EQ(model->diffStamp(), id(1).string() + "-aaa");
    EXPECT_FALSE(model->diffLoading());
    model->refreshDiffIfNeeded(false);
    h.settle();
    EXPECT_EQ(diffs, 1) << "a settled task with the same result loads once";
    state.tasks[0].result->head = "ccc";
    // No refreshDiffIfNeeded() call follows the changed head: merging the sync reply is enough to
    // start the new load.
    h.await(model->poll());
    h.settle();
    EXPECT_EQ(diffs, 2) << "a new result commit loads again";

    model->select(id(3));
    h.settle();
    // Selecting the running task has already loaded a diff, so the count is taken afterwards and
    // the checks below look only at the growth.
    const int atStart = diffs;
    model->refreshDiffIfNeeded(false);
    model->refreshDiffIfNeeded(false);
    h.settle();
    EXPECT_EQ(diffs, atStart) << "the sync after selecting already loaded this 4-second step";
    // A running task's stamp changes with each 4-second step of the clock, so adding 4 lands in
    // the next step whatever the starting time.
    h.now = h.now.adding(4);
    model->refreshDiffIfNeeded(false);
    h.settle();
    EXPECT_EQ(diffs, atStart + 1);
    EXPECT_EQ(model->diffStamp().find("-live-") != std::string::npos, true);
}

TEST_F(LoaderTest, ALiveDiffIsAskedAgainNoSoonerThanItTookToAnswer) {
    int diffs = 0;
    other = [&](const Request& r) {
        if (!std::holds_alternative<Request::diff>(r.value)) return Response{Response::error{"no"}};
        ++diffs;
        DiffReply live;
        live.live = true;
        return Response{Response::diff{live}};
    };
    model->showInspector.set(true);
    model->select(id(3));
    h.settle();
    // The running task's next live diff takes 30 seconds to answer.
    h.host->hold = true;
    // Moves to a new step, since the first live diff already covered the present one and an
    // unforced call would be skipped.
    h.now = h.now.adding(4);
    model->refreshDiffIfNeeded(false);
    h.settle();
    ASSERT_TRUE(model->diffLoading());
    // The clock moves while the reply is held, so the model measures this load as taking 30
    // seconds.
    h.now = h.now.adding(30);
    h.host->hold = false;
    h.host->replies.open();
    h.settle();
    ASSERT_FALSE(model->diffLoading());
    // Read after the release, because the host calls `other` only once the hold ends and the held
    // request was not counted before that.
    const int answered = diffs;
    ASSERT_GE(answered, 1);

    // Eight seconds is two steps on, so the stamp alone would allow a load; the wait of 30 seconds
    // since the last answer is what prevents it.
    h.now = h.now.adding(8);
    model->refreshDiffIfNeeded(false);
    h.settle();
    EXPECT_EQ(diffs, answered) << "asked again as soon as the slow one answered";
    // 8 + 23 = 31 seconds since the slow answer, just past the 30 it took.
    h.now = h.now.adding(23);
    model->refreshDiffIfNeeded(false);
    h.settle();
    EXPECT_EQ(diffs, answered + 1) << "asked no more once as long again has passed";
    model->refreshDiffIfNeeded(true);
    h.settle();
    EXPECT_EQ(diffs, answered + 2) << "a forced ask waits for nothing";
}

TEST_F(LoaderTest, RepliesForAnotherTaskAreDroppedAndFailuresAreNotRetried) {
    model->showInspector.set(true);
    h.host->hold = true;
    int answered = 0;
    other = [&](const Request& r) {
        DiffReply d;
        // Numbers the answers in order. Task 1's diff was the first request held, so it gets "1",
        // and any other head must come from a later request.
        d.head = std::to_string(++answered);
        if (std::holds_alternative<Request::diff>(r.value)) return Response{Response::diff{d}};
        return Response{Response::log{"the log"}};
    };
    model->refreshDiffIfNeeded(true);
    model->spawn(model->loadCheckLog());
    h.settle();
    model->select(id(2));
    h.host->hold = false;
    h.host->replies.open();
    h.settle();
    // Either no diff is shown yet or it is the one that task 2 loaded for itself.
    EXPECT_TRUE(!model->diff() || model->diff()->head != "1") << "task 1's diff never shows for task 2";
    EXPECT_EQ(model->checkLog(), "");
    EXPECT_FALSE(model->diffLoading());

    int diffs = 0;
    // The return type is written out because the body only throws, and the compiler would
    // otherwise deduce void.
    other = [&](const Request&) -> Response {
        ++diffs;
        throw HostError("The background service did not answer in time.");
    };
    model->refreshDiffIfNeeded(true);
    h.settle();
    // The failed load has used up its stamp, so an unforced call skips it. Without that rule a
    // service that fails would be asked again on each refresh.
    model->refreshDiffIfNeeded(false);
    h.settle();
    EXPECT_EQ(diffs, 1) << "the same stamp is not retried";
    EXPECT_FALSE(model->diffLoading());
}

TEST_F(LoaderTest, RepoAndRemoteStoreOnlyNewValues) {
    RepoInfo info;
    info.current = "main";
    RemoteStatus status;
    status.port = 4321;
    other = [&](const Request& r) {
        if (std::holds_alternative<Request::repo>(r.value)) return Response{Response::repo{info}};
        return Response{Response::remote{status}};
    };
    h.await(model->loadRepo(id(200)));
    EXPECT_EQ(model->repos->at(id(200)).current, "main");
    h.await(model->loadRemote());
    std::vector<int> told;
    // Observing starts after both values have been loaded once, since those first loads do change
    // properties. The repeats bring equal values and must leave the list empty.
    auto observing = model->observe([&](int property) { told.push_back(property); });
    h.await(model->loadRemote());
    h.await(model->loadRepo(id(200)));
    EXPECT_TRUE(told.empty());
    EXPECT_EQ(model->remote()->port, 4321);
}

} // namespace
} // namespace fb::testing_app
