/*
 * Checks how AppModel deals with a background service of another build, how the user switches
 * between service and engine, and which changes raise desktop notes. A build that differs from the
 * app's sets a notice and, once nothing is running, leads to one restart; if the old build comes
 * back, the text asks the user to act. The banner repeats the notice only while it holds no other
 * message. Notes come from comparing a reply with the one before, so the first reply raises none.
 */
#include "AppModelFixture.hpp"

namespace fb::testing_app {
namespace {

// Expected when the service still reports the old build after its restart.
const std::string offAndOn =
    "The background service is version 1.2.0 and this app is 1.2.1. Turn the background "
    "service off and on in Settings › Host to use this copy's.";
// Expected from the first old reply on, while the restart is due or has just been made.
const std::string updated =
    "Fern Bright was updated to 1.2.1. The background service is still version 1.2.0; it "
    "restarts when the tasks that are running have finished.";

/// A model on the background service whose sync replies carry `build`.
struct ServiceTest : testing::Test {
    AppHarness h;
    AppModel* model = nullptr;
    SyncReply state = reply({}, true);

    void SetUp() override {
        // Reads `state` at each request, so sync() only has to change it before polling.
        h.host->answer = [this](const Request&) { return syncResponse(state); };
        model = &h.make();
        h.await(model->connect());
        model->didPickInitial.set(true);
    }
    // Replaces the build and the whole task list, then polls once; calling it without tasks means
    // an empty list.
    void sync(std::string build, std::vector<TaskRecord> tasks = {}) {
        state.host.build = std::move(build);
        state.tasks = std::move(tasks);
        h.await(model->poll());
    }
};

TEST_F(ServiceTest, AnOlderServiceIsRestartedOnceNothingRunsThenTheUserIsAsked) {
    sync("1.2.0", {task(1, TaskState::running)});
    EXPECT_EQ(model->staleNotice(), updated);
    EXPECT_EQ(model->banner(), updated);
    EXPECT_EQ(h.services.count("restart"), 0);

    // A queued task does not hold the restart back, unlike the running one above.
    sync("1.2.0", {task(1, TaskState::queued)});
    // The restart is not finished when the poll returns, so it has to settle before it is counted.
    h.settle();
    EXPECT_EQ(h.services.count("restart"), 1);
    EXPECT_TRUE(model->renewedService());
    EXPECT_EQ(model->staleNotice(), updated) << "the restart leaves the notice";
    // The restarted service is synced from the beginning.
    EXPECT_EQ(model->cursor(), SyncCursor{});

    // The one restart is used up, so an old build now changes the text instead of restarting
    // again.
    sync("1.2.0");
    EXPECT_EQ(model->staleNotice(), offAndOn);
    EXPECT_EQ(model->banner(), offAndOn);
    // A matching build removes the notice, and the banner too, because the banner still held the
    // notice's own text.
    sync("1.2.1");
    EXPECT_FALSE(model->staleNotice());
    EXPECT_FALSE(model->banner());
    EXPECT_EQ(h.services.count("restart"), 1);
}

TEST_F(ServiceTest, TheNoticeNeverHidesAnotherError) {
    // A message already in the banner stays through both changes: the notice neither replaces it
    // nor clears it on leaving.
    model->banner.set("Not now.");
    sync("1.2.0", {task(1, TaskState::waitingApproval)});
    EXPECT_EQ(model->banner(), "Not now.");
    EXPECT_EQ(model->staleNotice(), updated);
    sync("1.2.1");
    EXPECT_EQ(model->banner(), "Not now.");
    EXPECT_FALSE(model->staleNotice());
}

// The same build difference as in the service tests, but there is no service behind the engine to
// restart.
TEST(AppModelService, TheEmbeddedEngineNeverRaisesTheNotice) {
    AppHarness h;
    auto r = reply({}, true);
    r.host.build = "1.2.0";
    h.host->answer = [&](const Request&) { return syncResponse(r); };
    auto& model = h.make(AppHarness::embedded());
    h.await(model.connect());
    h.await(model.poll());
    EXPECT_FALSE(model.staleNotice());
    EXPECT_EQ(h.services.count("restart"), 0);
}

TEST(AppModelService, EnableUseAndDisable) {
    {
        AppHarness h;
        h.services.current = ServiceStatus::notRegistered;
        h.services.registerFailure = "Failed to connect to bus";
        auto& model = h.make();
        // Called without connect() before it: on success it connects by itself, on failure it
        // leaves the reason in the banner.
        h.await(model.enableService());
        EXPECT_EQ(model.banner(), "systemd did not enable the background service: Failed to connect to bus");
        EXPECT_EQ(model.link(), Link{Link::needsService{false}});
        // The second attempt succeeds and must also remove the message of the first.
        h.services.registerFailure.reset();
        h.await(model.enableService());
        EXPECT_FALSE(model.banner());
        EXPECT_EQ(model.link(), Link{Link::connecting{}});
        EXPECT_TRUE(model.api());

        h.await(model.disableService());
        EXPECT_EQ(h.host->disconnects, 1);
        EXPECT_FALSE(model.api());
        EXPECT_EQ(h.services.current, ServiceStatus::notRegistered);
        EXPECT_EQ(model.link(), Link{Link::needsService{false}});
    }
    {
        AppHarness h;
        h.defaults.strings["preferEmbedded"] = "true";
        auto& model = h.make();
        h.await(model.connect());
        ASSERT_TRUE(model.engine());
        // Shuts the engine down before the service's channel takes over, and stores the choice for
        // later starts.
        h.await(model.useService());
        EXPECT_EQ(h.host->shutdowns, 1);
        EXPECT_FALSE(model.engine());
        EXPECT_EQ(h.defaults.strings["preferEmbedded"], "false");
        EXPECT_EQ(model.link(), Link{Link::connecting{}});
        EXPECT_EQ(model.api(), std::static_pointer_cast<ServiceChannel>(h.host));
    }
    {
        AppHarness h;
        auto& model = h.make(AppHarness::embedded());
        h.await(model.connect());
        // The launch option outranks the request, so the engine keeps running and no preference is
        // written.
        h.await(model.useService());
        EXPECT_TRUE(model.engine()) << "an app started with --embedded keeps its engine";
        EXPECT_FALSE(h.defaults.strings.contains("preferEmbedded"));
    }
}

TEST(AppModelNotify, TellsOfChangesWorthTellingWhileInTheBackground) {
    AppHarness h;
    SyncReply state = reply({task(1, TaskState::reviewReady)}, true);
    h.host->answer = [&](const Request&) { return syncResponse(state); };
    auto& model = h.make(AppHarness::embedded());
    h.await(model.connect());
    h.await(model.poll());
    // Task 1 is already ready for review, but there is no earlier reply to compare it with.
    EXPECT_TRUE(h.platform.notes.empty()) << "nothing on the first reply";

    // An archived task in attention raises no note, and neither does the seat task below it.
    auto archived = task(3, TaskState::attention);
    archived.archived = true;
    auto seatWorking = task(4, TaskState::attention);
    seatWorking.group = id(10);
    auto paused = group(10, MinePhase::mining);
    paused.paused = true;
    MineReport report;
    report.id = id(120);
    report.kind = MineReport::Kind::progress;
    // Longer than a note's body may be: 300 characters are cut to 240.
    report.text = std::string(300, 'r');
    auto reporting = group(11, MinePhase::mining);
    state =
        reply({task(1, TaskState::reviewReady), task(2, TaskState::waitingApproval), archived, seatWorking},
              true, 2);
    state.groups = {paused, reporting};
    h.await(model.poll());
    // Only task 2 and the paused group 10 count, and the task's note comes first.
    ASSERT_EQ(h.platform.notes.size(), 2u);
    EXPECT_EQ(h.platform.notes[0], (FakePlatform::Note{id(2).string(), "Needs approval", "Task 2"}));
    EXPECT_EQ(h.platform.notes[1].identifier, id(10).string()) << "a group made already paused";
    EXPECT_EQ(h.platform.notes[1].body, "Group 10");

    h.platform.notes.clear();
    h.localizer.setLanguage(AppLanguage::japanese);
    // Index 1 is task 2, which goes from waiting for approval to attention.
    state.tasks[1].state = TaskState::attention;
    // Index 1 is group 11. Its note carries the report's own id, 120, and not the group's; group
    // 10 is still paused and is not told again.
    state.groups[1].reports = {report};
    h.await(model.poll());
    ASSERT_EQ(h.platform.notes.size(), 2u);
    EXPECT_EQ(h.platform.notes[0].identifier, id(2).string()) << "moved between states: told again";
    EXPECT_EQ(h.platform.notes[1].identifier, id(120).string());
    // Compared through the localizer, since the language has just changed; the check after it
    // makes sure the group's name was filled in.
    EXPECT_EQ(h.platform.notes[1].title, h.localizer.tr(Loc("Progress · %@", std::string("Group 11"))));
    EXPECT_NE(h.platform.notes[1].title.find("Group 11"), std::string::npos);
    EXPECT_EQ(h.platform.notes[1].body, std::string(240, 'r'));

    h.platform.notes.clear();
    h.platform.active = true;
    // This change would be worth a note in the background, so the empty list is due to the app
    // being active.
    state.tasks[0].state = TaskState::attention;
    h.await(model.poll());
    EXPECT_TRUE(h.platform.notes.empty()) << "nothing while in front";
}

} // namespace
} // namespace fb::testing_app
