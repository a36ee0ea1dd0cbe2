/*
 * Drives AppModel's connection and polling by hand and checks how the link state follows
 * successes, failures and the service's registration. Connecting picks the in-app engine or the
 * background service and sends no sync itself; a later poll does that and moves the link to ready.
 * Failed polls add up in one counter, and from the third on the model shows an error, asks for the
 * user's help or restarts the service. Time and pauses are faked, so a test has to move `h.now` or
 * open `h.sleeper` for waiting to end.
 */
#include "AppModelFixture.hpp"

namespace fb::testing_app {
namespace {

// Expected once the service has answered in this run, or after the model has already restarted it.
const std::string unreachable = "The background service is not reachable.";
// Expected while the service is enabled but has not answered once and has not been restarted.
const std::string silent =
    "The background service is running but does not answer this copy of Fern Bright, as happens right after "
    "an "
    "update. Agents are still at work under it: restarting it stops them, and their tasks can be resumed "
    "afterwards.";

struct PollTest : testing::Test {
    AppHarness h;
    AppModel* model = nullptr;

    // No answer is set on the host, and the tests rely on polls failing in that state until they
    // assign one.
    void SetUp() override {
        model = &h.make();
        h.await(model->connect());
        ASSERT_EQ(model->api(), std::static_pointer_cast<ServiceChannel>(h.host));
    }
    void failPolls(int count) {
        for (int i = 0; i < count; ++i)
            h.await(model->poll());
    }
};

TEST_F(PollTest, TheFirstTwoFailuresAreSilentAndAMergedReplyResetsTheCount) {
    failPolls(2);
    EXPECT_EQ(model->failures(), 2);
    EXPECT_EQ(model->link(), Link{Link::connecting{}});
    h.host->answer = [](const Request&) { return syncResponse(reply()); };
    h.await(model->poll());
    EXPECT_EQ(model->failures(), 0);
    EXPECT_EQ(model->link(), Link{Link::ready{}});
}

TEST_F(PollTest, AServiceTurnedOffMeanwhileNeedsTheUserAndTheNextPollReconnects) {
    failPolls(2);
    h.services.current = ServiceStatus::notRegistered;
    // The status the first connect read holds for a few seconds.
    h.now = h.now.adding(5);
    // The third failure is the first that looks at the registration again; finding the service
    // off, the model drops its channel.
    failPolls(1);
    EXPECT_EQ(model->link(), Link{Link::needsService{false}});
    EXPECT_FALSE(model->api());

    h.services.current = ServiceStatus::enabled;
    h.now = h.now.adding(5);
    // Taken before the poll that only reconnects, to show that the sync waits for the poll after
    // it.
    const auto sent = h.host->requests.size();
    h.await(model->poll());
    EXPECT_TRUE(model->api());
    EXPECT_EQ(h.host->requests.size(), sent) << "reconnecting sends nothing";
    h.await(model->poll());
    // Two failures, a third that found the service off, none for the reconnecting poll, then this
    // one: 2 + 1 + 0 + 1 = 4. That is past the limit of two silent failures, so the error shows at
    // once.
    EXPECT_EQ(model->failures(), 4) << "the count survives the reconnect";
    EXPECT_EQ(model->link(), Link{Link::failed{silent}});
}

TEST_F(PollTest, AfterAnAnswerTheThirdFailureShowsTheErrorAndRestartsNothing) {
    h.host->answer = [](const Request&) { return syncResponse(reply()); };
    h.await(model->poll());
    // Without an answer function the polls fail again; the counter starts from 0 here because the
    // reply above was merged.
    h.host->answer = nullptr;
    failPolls(3);
    EXPECT_EQ(model->link(), Link{Link::failed{unreachable}});
    EXPECT_EQ(h.services.count("restart"), 0);
    // One earlier answer is enough to rule out a restart, so the model does not even ask whether
    // the service is idle.
    EXPECT_EQ(h.services.count("isIdle"), 0);
}

TEST_F(PollTest, AServiceThatNeverAnsweredIsRestartedOnlyWhenIdle) {
    // One failed poll and the totals expected after it; the two counts run over the whole test,
    // not per step.
    struct Step {
        bool idle;
        int failuresAfter;
        Link link;
        int idleChecks, restarts;
    };
    h.services.idle = false;
    // Two failures come before the first step, so the steps are failures 3 to 7. Idleness is asked
    // at failure 3, not at 4, 5 or 6, and again at 7, where the idle service is restarted and the
    // counter returns to 0.
    const Step steps[] = {
        {false, 3, Link{Link::failed{silent}}, 1, 0}, {false, 4, Link{Link::failed{silent}}, 1, 0},
        {false, 5, Link{Link::failed{silent}}, 1, 0}, {false, 6, Link{Link::failed{silent}}, 1, 0},
        {true, 0, Link{Link::connecting{}}, 2, 1},
    };
    failPolls(2);
    for (const auto& step : steps) {
        h.services.idle = step.idle;
        failPolls(1);
        EXPECT_EQ(model->failures(), step.failuresAfter);
        EXPECT_EQ(model->link(), step.link) << step.failuresAfter;
        EXPECT_EQ(h.services.count("isIdle"), step.idleChecks);
        EXPECT_EQ(h.services.count("restart"), step.restarts);
    }
    EXPECT_TRUE(model->renewedService());
    EXPECT_EQ(h.host->disconnects, 1);
    // A restarted service is synced from the beginning, so the old position must not survive.
    EXPECT_EQ(model->cursor(), SyncCursor{});
    // The counter began again at 0, so three failures are needed to reach the error, now with the
    // other text.
    failPolls(3);
    EXPECT_EQ(model->link(), Link{Link::failed{unreachable}}) << "one restart per run";
    EXPECT_EQ(h.services.count("restart"), 1);
}

// An error reply still counts as contact: it adds no failure, but it is not merged, so the link
// does not become ready.
TEST_F(PollTest, AReplyOfAnotherKindChangesNothing) {
    h.host->answer = [](const Request&) { return Response{Response::error{"nope"}}; };
    h.await(model->poll());
    EXPECT_EQ(model->failures(), 0);
    EXPECT_EQ(model->link(), Link{Link::connecting{}});
    EXPECT_FALSE(model->host());
}

TEST(AppModelConnect, ChoosesTheEngineOrTheService) {
    struct Case {
        const char* name;
        LaunchOptions options;
        std::optional<std::string> team;
        bool preferEmbedded;
        ServiceStatus status;
        Link link;
        bool embedded;
        // Stays 0 where the engine is chosen, because the service's registration does not matter
        // then.
        int statusQueries;
    };
    const Case cases[] = {
        {"service", {}, "ABCDE12345", false, ServiceStatus::enabled, Link{Link::connecting{}}, false, 1},
        {"prefers embedded",
         {},
         "ABCDE12345",
         true,
         ServiceStatus::enabled,
         Link{Link::connecting{}},
         true,
         0},
        {"--embedded", AppHarness::embedded(), "ABCDE12345", false, ServiceStatus::enabled,
         Link{Link::connecting{}}, true, 0},
        {"no team", {}, std::nullopt, false, ServiceStatus::enabled, Link{Link::connecting{}}, true, 0},
        {"not registered",
         {},
         "ABCDE12345",
         false,
         ServiceStatus::notRegistered,
         Link{Link::needsService{false}},
         false,
         1},
        {"not found",
         {},
         "ABCDE12345",
         false,
         ServiceStatus::notFound,
         Link{Link::needsService{false}},
         false,
         1},
        {"approval",
         {},
         "ABCDE12345",
         false,
         ServiceStatus::requiresApproval,
         Link{Link::needsService{true}},
         false,
         1},
    };
    for (const auto& c : cases) {
        // A new harness for each case keeps the start and status counts from carrying over.
        AppHarness h;
        h.team = c.team;
        h.services.current = c.status;
        if (c.preferEmbedded) h.defaults.strings["preferEmbedded"] = "true";
        auto& model = h.make(c.options);
        h.await(model.connect());
        EXPECT_EQ(model.link(), c.link) << c.name;
        EXPECT_EQ(model.engine() != nullptr, c.embedded) << c.name;
        EXPECT_EQ(h.host->starts, c.embedded ? 1 : 0) << c.name;
        EXPECT_EQ(h.services.count("status"), c.statusQueries) << c.name;
    }
}

TEST(AppModelConnect, TheEngineUsesTheGivenDataDirectoryAndAFailureStopsPolling) {
    AppHarness h;
    h.engineFailure = "Another Fern Bright Host is already using this data directory";
    auto& model = h.make(AppHarness::embedded([](LaunchOptions& o) { o.data = "/data/here"; }));
    h.await(model.connect());
    EXPECT_EQ(h.engineDirectories, std::vector<std::filesystem::path>{"/data/here"});
    EXPECT_EQ(model.link(), Link{Link::failed{*h.engineFailure}});
    EXPECT_FALSE(model.api());
    // After a failed engine start a poll neither sends a sync nor tries another start, so the
    // error stays visible.
    h.await(model.poll());
    EXPECT_TRUE(h.host->requests.empty());

    // Without a directory in the options the engine gets the standard one.
    AppHarness standard;
    auto& other = standard.make(AppHarness::embedded());
    standard.await(other.connect());
    EXPECT_EQ(standard.engineDirectories, std::vector<std::filesystem::path>{"/standard/Host"});
}

TEST(AppModelConnect, WhileTheServiceAwaitsApprovalEveryPollAsksAgain) {
    AppHarness h;
    h.services.current = ServiceStatus::requiresApproval;
    h.host->answer = [](const Request&) { return syncResponse(reply()); };
    auto& model = h.make();
    h.await(model.connect());
    // No time has passed since connect(), so this poll reuses the status already read.
    h.await(model.poll());
    EXPECT_EQ(h.services.count("status"), 1) << "asked again only after the back-off";
    h.now = h.now.adding(5);
    h.await(model.poll());
    EXPECT_EQ(h.services.count("status"), 2);
    h.services.current = ServiceStatus::enabled;
    h.now = h.now.adding(5);
    // This poll sees the approval and connects, but sends nothing; the next one syncs and makes
    // the link ready.
    h.await(model.poll());
    EXPECT_TRUE(model.api());
    EXPECT_TRUE(h.host->requests.empty());
    h.await(model.poll());
    EXPECT_EQ(model.link(), Link{Link::ready{}});
}

TEST(AppModelLoop, OneLoopWhosePauseFollowsTheWork) {
    AppHarness h;
    // Captured by reference below, so assigning `next` changes what the loop receives in its
    // following round.
    SyncReply next = reply({task(1, TaskState::verifying)}, true);
    h.host->answer = [&](const Request&) { return syncResponse(next); };
    auto& model = h.make(AppHarness::embedded());
    model.start();
    // The second call must not begin another loop; a single engine start and a single waiting
    // sleeper show that.
    model.start();
    h.settle();
    EXPECT_EQ(h.host->starts, 1);
    EXPECT_EQ(h.pauses, std::vector{std::chrono::milliseconds(300)});

    // Tasks that wait for the user are not work in progress, so the pause grows from 300 to 900
    // ms.
    next = reply({task(1, TaskState::waitingApproval), task(2, TaskState::reviewReady)}, true, 2);
    // Ends the current pause; settle() then runs one round, up to the next pause.
    h.sleeper.open();
    h.settle();
    EXPECT_EQ(h.pauses.back(), std::chrono::milliseconds(900));

    auto archived = task(3, TaskState::queued);
    archived.archived = true;
    next = reply({archived}, true, 3);
    h.sleeper.open();
    h.settle();
    EXPECT_EQ(h.pauses.back(), std::chrono::milliseconds(300)) << "archived tasks count too";
    EXPECT_EQ(h.sleeper.waiting(), 1u) << "one loop";
}

} // namespace
} // namespace fb::testing_app
