/*
 * Drives a whole AppModel against a fake host, service manager, clock and sleeper, and checks how
 * it connects to the background service, starts it, loses it and recovers. connect() picks the
 * channel, and poll() brings the answers that move the link between ready, failed and
 * needsService. Setting the host's answer to nullptr makes exchanges fail, while the listening
 * flag says whether the socket is there at all; the two together decide between a cut-off and a
 * service that is off. The view functions are then called on the same model, so that the banner,
 * menus, bars and panes are seen to agree.
 */
#include "ViewModelFixture.hpp"

#include "FernbrightMac/Core/ActionRows.hpp"
#include "FernbrightMac/Core/BannerView.hpp"
#include "FernbrightMac/Core/ChecksPaneView.hpp"
#include "FernbrightMac/Core/FooterView.hpp"
#include "FernbrightMac/Core/InspectorTabs.hpp"
#include "FernbrightMac/Core/MenuBarPanelView.hpp"
#include "FernbrightMac/Core/MenuCommands.hpp"
#include "FernbrightMac/Core/MineRow.hpp"
#include "FernbrightMac/Core/Onboarding.hpp"
#include "FernbrightMac/Core/QueueBarView.hpp"
#include "FernbrightMac/Core/SettingsHost.hpp"
#include "FernbrightMac/Core/StatusBarView.hpp"
#include "FernbrightMac/Core/TaskHeaderView.hpp"
#include "FernbrightMac/Core/TaskMenu.hpp"
#include "FernbrightMac/Core/TaskRow.hpp"
#include "FernbrightMac/Core/TimelineRows.hpp"

// How the app finds, starts and loses the background service when systemd may not be there.

namespace fb::testing_app {
namespace {

// The banner of a cut-off. Several tests also set it by hand, to see whether a later event removes
// or replaces it.
const std::string lost = "The background service is not answering. What is shown is as it was last known.";
// The outcome of a start that went past systemd. It is shown only after the service has answered,
// never when the process has merely been launched.
const std::string sessionOnly = "systemd is not available in this session, so the background service was "
                                "started for this session only. It will not start again at login.";

/// Starts `enableService`; `ended` turns true once it has told its outcome.
void enableService(AppModel& model, bool& ended) {
    // The lambda captures nothing and takes its arguments as parameters, because a coroutine keeps
    // its parameters in its own frame while captures would go with the temporary lambda at the end
    // of this statement. Only the references are kept, so the model and the flag have to outlive
    // the coroutine.
    model.spawn([](AppModel& model, bool& ended) -> asio::awaitable<void> {
        co_await model.enableService();
        ended = true;
    }(model, ended));
}

TEST(ServiceConnection, AServiceAnsweringOnTheSocketIsUsedHoweverItWasStarted) {
    struct Case {
        const char* name;
        ServiceStatus status;
        bool preferEmbedded;
        std::optional<std::string> note;
    };
    // The first three rows differ in the manager's status and in the stored choice but expect the
    // same note: a listening socket wins over both. Only the enabled status changes the sentence,
    // since only then does systemd start the service again.
    const Case cases[] = {
        {"started by hand, systemd offline", ServiceStatus::notFound, false,
         "It was started outside systemd, by hand or for this session only, and will not start again at "
         "login."},
        {"started by hand, no unit", ServiceStatus::notRegistered, false,
         "It was started outside systemd, by hand or for this session only, and will not start again at "
         "login."},
        {"started by hand, the user had chosen the app", ServiceStatus::notRegistered, true,
         "It was started outside systemd, by hand or for this session only, and will not start again at "
         "login."},
        {"the systemd unit", ServiceStatus::enabled, false,
         "It runs as the systemd user unit local.fernbright.host.service and starts again at login."},
    };
    for (const auto& c : cases) {
        AppHarness h;
        h.listening = true;
        h.services.current = c.status;
        if (c.preferEmbedded) h.defaults.strings["preferEmbedded"] = "true";
        h.host->answer = [](const Request&) { return syncResponse(reply()); };
        auto& model = h.make();
        h.await(model.connect());
        // Compares the pointers, so the channel in use has to be the fake host itself and not
        // another one that happens to answer.
        EXPECT_EQ(model.api(), std::static_pointer_cast<ServiceChannel>(h.host)) << c.name;
        EXPECT_FALSE(model.engine()) << c.name << ": the service holds the data directory";
        // Connecting only chooses the channel. The link is looked at after a poll, when the
        // service has given its first answer.
        h.await(model.poll());
        ASSERT_EQ(model.link(), Link{Link::ready{}}) << c.name;
        EXPECT_EQ(whereTasksRun(model, h.localizer).note, c.note) << c.name;
    }
}

TEST(ServiceConnection, WithoutSystemdTurnOnStartsTheServiceForThisSessionOrSaysWhyNot) {
    AppHarness h;
    h.services.current = ServiceStatus::notFound;
    // An unreachable manager is what sends enableService down the session path. The socket does
    // not listen either, so the connect that follows finds nothing to use.
    h.services.reachable = false;
    auto& model = h.make();
    h.await(model.connect());
    ASSERT_EQ(model.link(), Link{Link::needsService{false}});

    // The failure's text must reach the banner word for word, path included, since it is all the
    // user has to go on when starting the service by hand.
    h.services.sessionFailure = "/opt/fb/FernbrightHost: Permission denied";
    h.await(model.enableService());
    EXPECT_EQ(model.banner(),
              "Fern Bright could not start the background service: /opt/fb/FernbrightHost: "
              "Permission denied Start FernbrightHost yourself, or choose to run tasks inside "
              "this app.");
    EXPECT_EQ(h.services.count("register"), 0) << "nothing is registered with a manager that is not there";

    h.services.sessionFailure.reset();
    // The old failure is cleared from the banner, so that the checks below see only what the
    // second attempt says.
    model.banner.set(std::nullopt);
    bool ended = false;
    // Spawned and not awaited: the call goes on until the service answers or its patience runs
    // out, and the test has to look at the state in between.
    enableService(model, ended);
    h.settle();
    EXPECT_EQ(h.services.sessionStarts, std::vector<std::filesystem::path>{"/standard/Host"});
    EXPECT_EQ(model.link(), Link{Link::needsService{false}}) << "not answering yet";
    EXPECT_FALSE(model.banner()) << "nothing is claimed before it answers";
    // A second request while the first still waits must not launch another process, which would
    // compete for the same data directory.
    model.spawn(model.enableService());
    h.settle();
    EXPECT_EQ(h.services.sessionStarts.size(), 1u) << "one start at a time";

    // Once it answers on the socket, a poll connects to it, and its first answer is the outcome.
    h.listening = true;
    h.host->answer = [](const Request&) { return syncResponse(reply()); };
    // Each round ends the pending pauses and lets the model try again. Four rounds are the limit,
    // so a start that never ends fails at the assertion below instead of looping on.
    for (int i = 0; i < 4 && !ended; ++i) {
        h.sleeper.open();
        h.settle();
    }
    ASSERT_TRUE(ended);
    EXPECT_EQ(model.link(), Link{Link::ready{}});
    EXPECT_EQ(model.banner(), sessionOnly);
    EXPECT_EQ(onboarding(model, false).banner, sessionOnly);
    EXPECT_EQ(model.startsAtLogin(), false);
}

TEST(ServiceConnection, AServiceStartedForTheSessionThatNeverAnswersIsToldWithItsLastWords) {
    struct Case {
        std::string log;
        std::string banner;
    };
    // An empty log drops the whole "Its log says" part, so the sentence does not end in a colon
    // with nothing after it.
    const Case cases[] = {
        {"[host] Another Fern Bright Host is already using this data directory.",
         "The background service was started but did not answer. Its log says: [host] Another Fern Bright "
         "Host is already using this data directory."},
        {"", "The background service was started but did not answer."},
    };
    for (const auto& c : cases) {
        AppHarness h;
        h.services.current = ServiceStatus::notFound;
        h.services.reachable = false;
        h.services.sessionLog = c.log;
        auto& model = h.make();
        h.await(model.connect());
        bool ended = false;
        enableService(model, ended);
        // The socket never listens in this test, so no attempt can succeed and the wait has to end
        // by itself.
        h.settle();
        int waits = 0;
        // The bound of 100 rounds keeps a wait without an end from hanging the test. Each round
        // first checks that no banner has come up early, while the start may still succeed.
        for (; waits < 100 && !ended; ++waits) {
            EXPECT_FALSE(model.banner()) << c.log;
            h.sleeper.open();
            h.settle();
        }
        ASSERT_TRUE(ended) << c.log;
        EXPECT_EQ(model.banner(), c.banner);
        // Only the pauses of 250 ms are counted, because the harness records every pause, among
        // them the longer ones that watch a sync. 10,250 ms are 41 such pauses, well within the
        // 100 rounds above.
        const auto pauses = std::count(h.pauses.begin(), h.pauses.end(), std::chrono::milliseconds(250));
        EXPECT_EQ(pauses * 250, 10'250) << "about ten seconds of patience";
        EXPECT_EQ(model.link(), Link{Link::needsService{false}});
    }
}

TEST(ServiceConnection, ChoosingTheAppClearsTheOnboardingsSystemdError) {
    AppHarness h;
    h.services.current = ServiceStatus::notRegistered;
    // Registering fails, so enableService leaves an error on the first page. The choice to run
    // inside the app has to remove it, since it speaks of a service that is no longer wanted.
    h.services.registerFailure = "Failed to connect to bus";
    auto& model = h.make();
    h.await(model.enableService());
    ASSERT_TRUE(onboarding(model, false).banner);
    h.await(model.runInside());
    EXPECT_TRUE(model.engine());
    EXPECT_FALSE(onboarding(model, false).banner);
    EXPECT_FALSE(model.banner());
}

TEST(ServiceConnection, TheServiceManagerIsAskedAtMostOncePerBackOff) {
    AppHarness h;
    h.services.current = ServiceStatus::notFound;
    auto& model = h.make();
    h.await(model.connect());
    // The harness clock stands still during these polls, so however many there are, they fall
    // within one back-off. The single question counted below is the one that connect() asked.
    for (int i = 0; i < 10; ++i)
        h.await(model.poll());
    EXPECT_EQ(h.services.count("status"), 1) << "ten polls in a second ask once";
    // The clock moves by 5, enough to end the back-off, and the next poll may ask once more.
    h.now = h.now.adding(5);
    h.await(model.poll());
    EXPECT_EQ(h.services.count("status"), 2);
    EXPECT_EQ(model.link(), Link{Link::needsService{false}});
}

TEST(ServiceConnection, TheBannerTellsTheServicesStateWhateverNoticeStoodBefore) {
    // What happens to the service, and what the banner says after it; none: no banner.
    enum class Step { turnOn, refused, frozen, killed, answers };
    // What is expected after one step: the exact banner, and whether the window has fallen back to
    // the first page, which is the case only after a kill.
    struct Then {
        Step step;
        std::optional<std::string> banner;
        bool firstPage = false;
    };
    struct Case {
        const char* name;
        std::vector<Then> steps;
    };
    const std::optional<std::string> none;
    // Each row is a history and not a single state. Its steps run on one model, so every expected
    // banner also shows what became of the one before: in the first row sessionOnly gives way to
    // lost, and lost to no banner.
    const Case cases[] = {
        {"turned on, frozen, answering again",
         {{Step::turnOn, sessionOnly}, {Step::frozen, lost}, {Step::answers, none}}},
        {"turned on, frozen, killed",
         {{Step::turnOn, sessionOnly}, {Step::frozen, lost}, {Step::killed, none, true}}},
        {"turned on, killed", {{Step::turnOn, sessionOnly}, {Step::killed, none, true}}},
        {"turned on, killed, turned on again",
         {{Step::turnOn, sessionOnly}, {Step::killed, none, true}, {Step::turnOn, sessionOnly}}},
        {"a refusal, frozen, answering again",
         {{Step::turnOn, sessionOnly},
          {Step::refused, "Not now."},
          {Step::frozen, lost},
          {Step::answers, none}}},
        {"a refusal, killed",
         {{Step::turnOn, sessionOnly}, {Step::refused, "Not now."}, {Step::killed, none, true}}},
    };
    for (const auto& c : cases) {
        AppHarness h;
        h.services.current = ServiceStatus::notFound;
        h.services.reachable = false;
        auto& model = h.make();
        h.await(model.connect());
        ASSERT_EQ(model.link(), Link{Link::needsService{false}}) << c.name;
        // Shared by the steps that bring the service back, so that a service turned on and one
        // that recovers give the same answer.
        const auto answer = [](const Request&) {
            return syncResponse(reply({task(1, TaskState::running)}, true));
        };
        for (const auto& then : c.steps) {
            switch (then.step) {
            case Step::turnOn: {
                // The socket is opened before the start, so the start can find the service within
                // the few rounds below. It has to be set each time, because a killed step closes
                // it.
                h.listening = true;
                h.host->answer = answer;
                bool ended = false;
                enableService(model, ended);
                for (int i = 0; i < 4 && !ended; ++i) {
                    h.sleeper.open();
                    h.settle();
                }
                ASSERT_TRUE(ended) << c.name;
                break;
            }
            // A refusal is played by writing its text to the banner. No request is made, so the
            // link stays as it was.
            case Step::refused:
                model.banner.set("Not now.");
                break;
            case Step::frozen:
                // A sync left unanswered past its watch; the exchanges withdrawn then fail.
                h.host->hold = true;
                // The poll is spawned because its reply is held back: awaiting it would wait for a
                // reply that only comes further down.
                model.spawn(model.poll());
                h.settle();
                // Ends the watch over the held sync, and this alone brings the cut-off; the sync
                // itself has not failed yet.
                h.sleeper.open();
                h.settle();
                ASSERT_TRUE(model.cutOff()) << c.name;
                // The answer is taken away before the held replies are let go. In the other order
                // the sync would end with a good answer and the model would recover at once.
                h.host->answer = nullptr;
                h.host->hold = false;
                h.host->replies.open();
                h.settle();
                break;
            case Step::killed:
                // With the socket gone and no unit to bring it back, one failed poll is enough to
                // leave the workbench for the first page. The notice goes too, since that page
                // already says that the service is needed.
                h.listening = false;
                h.host->answer = nullptr;
                h.await(model.poll());
                break;
            case Step::answers:
                h.host->answer = answer;
                h.await(model.poll());
                ASSERT_EQ(model.link(), Link{Link::ready{}}) << c.name;
                break;
            }
            EXPECT_EQ(model.banner(), then.banner) << c.name << ", step " << int(then.step);
            // Compares the kind of link only and leaves its flag aside.
            EXPECT_EQ(model.link().is<Link::needsService>(), then.firstPage)
                << c.name << ", step " << int(then.step);
        }
    }
}

// Starts each test connected to a listening service that systemd does not know, with one running
// task and a ready link. Tests then change the host's answer, the socket or the manager's status
// to bring about the loss they need. The asserts in SetUp make sure that a cut-off seen later was
// caused by the test.
struct CutOffTest : testing::Test {
    AppHarness h;
    AppModel* model = nullptr;
    TaskRecord running = task(1, TaskState::running);

    void SetUp() override {
        h.listening = true;
        h.services.current = ServiceStatus::notFound;
        // The record is read anew for each request, so a test that changes it sees the change in
        // the next answer.
        h.host->answer = [this](const Request&) { return syncResponse(reply({running}, true)); };
        model = &h.make();
        h.await(model->connect());
        h.await(model->poll());
        ASSERT_EQ(model->link(), Link{Link::ready{}});
        ASSERT_FALSE(model->cutOff());
    }
    // Only polls; the failing is up to the caller, who has to set the host's answer to nullptr
    // first. Three in a row bring the cut-off while the socket still listens.
    void failPolls(int count) {
        for (int i = 0; i < count; ++i)
            h.await(model->poll());
    }
    // Tells whether Stop can be used, and checks on the way that the action bar, the task's menu
    // and its header agree. They are separate functions, so a condition added to one of them alone
    // shows up here in whichever test is calling.
    bool stopOffered() {
        auto bar = actionBar(*model, running, {}, h.localizer);
        auto menu = taskMenu(*model, running, {});
        bool chip = bar[0].chips[0].action == ActionChip::Action::stop && bar[0].chips[0].enabled;
        // The menu keeps an item that cannot be used and gives it a reason, so finding Stop is not
        // enough: it counts as offered only without a reason.
        bool item = std::any_of(menu.begin(), menu.end(), [](const TaskMenuItem& i) {
            return i.op && std::holds_alternative<CommandOp::stop>(i.op->value) && !i.why;
        });
        auto stop = taskHeader(*model, running, h.localizer).stop;
        bool header = stop && stop->enabled;
        EXPECT_EQ(chip, item);
        EXPECT_EQ(chip, header);
        return chip;
    }
};

TEST_F(CutOffTest, TheWindowKeepsWhatItKnewMarksItAsLastKnownAndRecovers) {
    EXPECT_EQ(taskRow(*model, running, h.localizer).status.resolve(h.localizer), "Running");
    EXPECT_TRUE(stopOffered());

    h.host->answer = nullptr;
    failPolls(3);
    // The link has failed but the channel is kept, so later polls can recover on it without a new
    // connect and without asking the manager.
    EXPECT_EQ(model->link(), Link{Link::failed{"The background service is not reachable."}});
    EXPECT_TRUE(model->api()) << "it keeps trying the same socket";
    EXPECT_TRUE(model->cutOff());
    EXPECT_EQ(model->banner(), lost);
    EXPECT_EQ(taskRow(*model, running, h.localizer).status.resolve(h.localizer), "Running (last known)");
    EXPECT_FALSE(stopOffered());
    EXPECT_EQ(h.services.count("status"), 1) << "only the first connect asked the service manager";

    // Clearing the banner plays the user dismissing it. The notice belongs to the moment of the
    // cut-off, not to each failed poll, so two more failures leave the banner empty.
    model->banner.set(std::nullopt);
    failPolls(2);
    EXPECT_FALSE(model->banner()) << "a dismissed notice does not come back with every poll";
    // Put back so that its removal can be seen: after the dismissal the banner would be empty on
    // recovery in any case.
    model->banner.set(lost);

    h.host->answer = [this](const Request&) { return syncResponse(reply({running}, true)); };
    h.await(model->poll());
    EXPECT_EQ(model->link(), Link{Link::ready{}});
    EXPECT_FALSE(model->cutOff());
    EXPECT_FALSE(model->banner()) << "the notice goes once connected again";
    EXPECT_EQ(taskRow(*model, running, h.localizer).status.resolve(h.localizer), "Running");
    EXPECT_TRUE(stopOffered());
}

TEST_F(CutOffTest, StartingTheServiceFromTheCutOffUsesTheWayThatWorksHere) {
    h.host->answer = nullptr;
    failPolls(3);
    ASSERT_TRUE(model->cutOff());
    // The way is chosen when the service is started, not when the app first connected: an
    // unreachable manager leads to startForSession, a reachable one to register.
    h.services.reachable = false;
    // The started service answers at once.
    h.host->answer = [this](const Request&) { return syncResponse(reply({running}, true)); };
    // Awaiting is possible here because the host already answers, so the start ends without pauses
    // having to be released.
    h.await(model->enableService());
    EXPECT_EQ(h.services.count("startForSession"), 1);
    h.services.reachable = true;
    h.await(model->enableService());
    EXPECT_EQ(h.services.count("register"), 1);
}

// The one reason given wherever a command cannot be sent, in menus, bars, panes and the banner.
// The tests compare it whole, so a control with wording of its own would stand out.
const std::string cannotNow = "Not available while the background service is not answering.";

TEST_F(CutOffTest, StartIsOfferedOnlyWhereNoServiceHoldsTheDataDirectory) {
    // Frozen: it no longer answers, yet it still listens on its socket and holds the directory.
    h.host->answer = nullptr;
    failPolls(3);
    ASSERT_TRUE(model->cutOff());
    // Being held is a matter of the socket, not of answers: while something listens there, the
    // data directory counts as taken.
    EXPECT_TRUE(model->serviceHeld());
    EXPECT_FALSE(banner(*model).offersStart) << "a second service would find the directory taken";

    // Its process is gone while systemd still means to run it: starting it is the answer.
    h.services.current = ServiceStatus::enabled;
    h.listening = false;
    // Moves the clock past the back-off, so that the next poll may ask the manager again and learn
    // that the unit is enabled.
    h.now = h.now.adding(10);
    failPolls(1);
    ASSERT_TRUE(model->cutOff());
    EXPECT_FALSE(model->serviceHeld());
    EXPECT_TRUE(banner(*model).offersStart);

    // It came back frozen: Start goes again.
    h.listening = true;
    // One poll is enough to notice the socket again, although the poll itself still fails and the
    // window stays cut off.
    failPolls(1);
    EXPECT_FALSE(banner(*model).offersStart);
}

TEST_F(CutOffTest, TheGroupMenuTheChecksPaneAndTheTrayPanelWaitForTheServiceToo) {
    auto checked = task(2, TaskState::reviewReady, 2);
    checked.verification = Verification{};
    checked.verification->state = VerificationState::passed;
    auto asking = task(3, TaskState::waitingApproval, 3);
    asking.approval = Approval{};
    asking.approval->state = ApprovalState::pending;
    auto mining = group(5, MinePhase::mining);
    auto paused = group(6, MinePhase::mining);
    paused.paused = true;
    auto state = reply({running, checked, asking}, true);
    state.groups = {mining, paused};
    h.host->answer = [&](const Request&) { return syncResponse(state); };
    h.await(model->poll());

    // Lists the labels of the disabled items in both groups' menus, with the reason in brackets if
    // there is one. Dividers are skipped, since they cannot be used in any state.
    auto offItems = [&] {
        std::vector<std::string> off;
        for (const auto& g : {mining, paused})
            for (const auto& item : mineMenu(*model, g))
                if (item.action != MineMenuItem::Action::divider && !item.enabled)
                    off.push_back(item.label.key + (item.why ? " (" + h.localizer.tr(*item.why) + ")" : ""));
        return off;
    };
    auto checks = [&] { return checksView(*model, checked, false, h.localizer); };
    // Only the group at work contributes an item, and it comes without a reason in brackets:
    // Delete is off because of the group itself and not because of the service.
    EXPECT_EQ(offItems(), std::vector<std::string>{"Delete…"}) << "a running group is stopped first";
    EXPECT_TRUE(checks().runAgain);
    EXPECT_FALSE(checks().why);
    EXPECT_FALSE(menuBarPanel(*model).why);

    h.host->answer = nullptr;
    failPolls(3);
    ASSERT_TRUE(model->cutOff());
    const std::string off = " (" + cannotNow + ")";
    // Two items from each group: Stop and Delete from the one at work, Resume and Delete from the
    // paused one. The Delete that was off before now gives the service as its reason.
    EXPECT_EQ(offItems(),
              (std::vector<std::string>{"Stop" + off, "Delete…" + off, "Resume" + off, "Delete…" + off}));
    EXPECT_TRUE(checks().runAgain) << "Run Checks Again stays in its place";
    EXPECT_EQ(checks().why, cannotNow);
    const auto panel = menuBarPanel(*model);
    ASSERT_TRUE(panel.why) << "the queue's item and the approval's answers";
    EXPECT_EQ(h.localizer.tr(*panel.why), cannotNow);
    EXPECT_FALSE(panel.stopAll);

    RecordingDesktop desktop;
    // Performs the items although they are disabled, as a shortcut or a menu drawn a moment
    // earlier might. Neither the delete dialog nor a command may come of it.
    for (const auto& item : mineMenu(*model, paused))
        perform(item, paused, *model, desktop);
    h.settle();
    EXPECT_FALSE(model->deletingGroup()) << "an item that is off does nothing";
    EXPECT_TRUE(h.host->commands().empty());
}

TEST_F(CutOffTest, ACommandThatWasNotSentMovesNothing) {
    auto reviewed = task(2, TaskState::reviewReady, 2);
    auto asking = task(3, TaskState::waitingApproval, 3);
    asking.approval = Approval{};
    asking.approval->id = id(103);
    asking.approval->state = ApprovalState::pending;
    // A further task that wants attention, so that the selection would have somewhere to go if
    // accepting or answering moved it on.
    auto other = task(4, TaskState::attention, 4);
    h.host->answer = [&](const Request&) {
        return syncResponse(reply({running, reviewed, asking, other}, true));
    };
    h.await(model->poll());
    h.host->answer = nullptr;
    failPolls(3);
    ASSERT_TRUE(model->cutOff());

    // Selecting still works while cut off, because it only concerns the window; the menus then
    // describe the selected task as last known.
    model->select(reviewed.id);
    h.settle();
    const auto menus = menuCommands(*model);
    EXPECT_TRUE(menus.acceptResult) << "Accept Result stays in its place";
    EXPECT_FALSE(menus.canAccept);
    ASSERT_TRUE(menus.why);
    EXPECT_EQ(h.localizer.tr(*menus.why), cannotNow);

    // Called directly, past the disabled menu item, so the model itself has to hold the command
    // back and keep the selection.
    model->accept(reviewed);
    h.settle();
    EXPECT_EQ(model->selection(), reviewed.id) << "an accept that was not sent does not move on";
    model->select(asking.id);
    h.settle();
    model->decide(asking, true);
    h.settle();
    EXPECT_EQ(model->selection(), asking.id) << "nor does an answer that was not sent";
    EXPECT_TRUE(h.host->commands().empty());
    EXPECT_EQ(model->banner(), cannotNow);
}

TEST_F(CutOffTest, EveryControlThatNeedsTheServiceIsDisabledWithTheReason) {
    auto reviewed = task(2, TaskState::reviewReady);
    reviewed.turns = 1;
    reviewed.worktree = "/w/2";
    reviewed.branch = "fb/2";
    running.worktree = "/w/1";
    running.turns = 1;
    h.host->answer = [&](const Request&) { return syncResponse(reply({running, reviewed}, true)); };
    h.await(model->poll());
    model->setMode(ViewMode::expert);
    // The baseline: no reason and a working Pause before the cut-off, so that what is off below is
    // off because of it.
    ASSERT_EQ(queueBar(*model).why, std::nullopt);
    ASSERT_TRUE(queueBar(*model).canPause);

    h.host->answer = nullptr;
    failPolls(3);
    ASSERT_TRUE(model->cutOff());

    auto bar = queueBar(*model);
    EXPECT_FALSE(bar.canPause);
    EXPECT_FALSE(bar.canStopAll);
    EXPECT_FALSE(bar.canLower);
    EXPECT_FALSE(bar.canRaise);
    EXPECT_FALSE(bar.canCombine);
    ASSERT_TRUE(bar.why);
    EXPECT_EQ(h.localizer.tr(*bar.why), cannotNow);
    auto pause = footer(*model).pause;
    ASSERT_TRUE(pause);
    EXPECT_FALSE(pause->enabled);
    EXPECT_EQ(h.localizer.tr(pause->help), cannotNow);

    for (const auto& record : {running, reviewed}) {
        const std::vector<Editor> editors{{"Zed", "zed"}};
        for (const auto& item : taskMenu(*model, record, editors)) {
            // An item needs the service if it carries a command, or if it is Rename or Delete,
            // which are told by their action. The comparison below works both ways: such an item
            // must have a reason, and a purely local one must not.
            const bool needsService = item.op || item.action == TaskMenuItem::Action::rename ||
                                      item.action == TaskMenuItem::Action::remove;
            ASSERT_EQ(item.why.has_value(), needsService) << item.label.key;
            if (item.why) {
                EXPECT_EQ(h.localizer.tr(*item.why), cannotNow) << item.label.key;
            }
        }
        auto menu = taskMenu(*model, record, editors);
        // The loop above would also pass if these items were missing from the menu. This looks for
        // them by name, so that they have to be there, disabled.
        for (const char* label : {"Pin", "Rename…"})
            EXPECT_TRUE(std::any_of(menu.begin(), menu.end(),
                                    [&](const TaskMenuItem& i) { return i.label.key == label && i.why; }))
                << label << " is shown, disabled";
        for (const auto& row : actionBar(*model, record, editors, h.localizer))
            for (const auto& chip : row.chips) {
                using enum ActionChip::Action;
                // The chips that work without the service. A kind not named here counts as needing
                // it, so a new local chip has to be added to this list or the checks below will
                // fail on it.
                const bool local = chip.action == showFolder || chip.action == terminal ||
                                   chip.action == editor || chip.action == copyBranch ||
                                   chip.action == copyPath || chip.action == copyID;
                if (local) continue;
                EXPECT_FALSE(chip.enabled) << chip.key;
                EXPECT_EQ(chip.help, cannotNow) << chip.key;
            }
    }
    model->showInspector.set(false);
    auto header = taskHeader(*model, running, h.localizer);
    ASSERT_TRUE(header.stop) << "Stop stays in its place, disabled";
    EXPECT_FALSE(header.stop->enabled);
    EXPECT_EQ(header.stop->tooltip, cannotNow);

    h.host->answer = [&](const Request&) { return syncResponse(reply({running, reviewed}, true)); };
    h.await(model->poll());
    EXPECT_TRUE(queueBar(*model).canPause);
    EXPECT_EQ(queueBar(*model).why, std::nullopt);
    // After one good poll no item may keep its reason: the reasons are worked out from the model
    // on each call and not stored with the task.
    auto menu = taskMenu(*model, reviewed, {});
    EXPECT_TRUE(std::none_of(menu.begin(), menu.end(), [](const TaskMenuItem& i) { return i.why; }));
}

TEST_F(CutOffTest, ACommandWhileCutOffIsNotSentAndTheBannerSaysWhy) {
    auto unread = task(3, TaskState::reviewReady);
    unread.unread = true;
    h.host->answer = [&](const Request&) { return syncResponse(reply({running, unread}, true)); };
    h.await(model->poll());
    h.host->answer = nullptr;
    failPolls(3);
    ASSERT_TRUE(model->cutOff());
    // The number of requests is compared as well as the commands, so that an attempt of another
    // kind would be noticed too.
    const auto before = h.host->requests.size();
    h.await(model->stopAll());
    // Three ways to give a command: one that is awaited and two that return at once, which is why
    // settle() follows before anything is counted.
    model->setQueuePaused(true);
    model->run(CommandOp{CommandOp::flag{running.id, true, std::nullopt, std::nullopt}});
    h.settle();
    EXPECT_EQ(h.host->requests.size(), before) << "nothing waits in the socket for the service to wake";
    EXPECT_TRUE(h.host->commands().empty());
    EXPECT_EQ(model->banner(), cannotNow);

    // Selecting an unread task while cut off says nothing: its flag waits for the next selection.
    model->banner.set(lost);
    model->select(unread.id);
    h.settle();
    EXPECT_EQ(model->banner(), lost);

    // Once the service answers, the reason goes with the cut-off.
    h.host->answer = [&](const Request&) { return syncResponse(reply({running, unread}, true)); };
    // The reason is put on the banner by hand, because the step above left the other notice there.
    // The good poll below has to remove this sentence too, not only the notice of the cut-off.
    model->banner.set(cannotNow);
    model->run(CommandOp{CommandOp::flag{running.id, true, std::nullopt, std::nullopt}});
    h.settle();
    h.await(model->poll());
    EXPECT_FALSE(model->banner());
}

// Takes the place of the plain notice when a command of the user's was among the exchanges that
// were withdrawn, since that notice alone would leave its fate open.
const std::string withdrawn = "The background service stopped answering before it took your last action, so "
                              "it was not carried out. What is shown is as it was last known.";

TEST_F(CutOffTest, ASyncUnansweredForAFewSecondsCutsOffAndWithdrawsWhatWaits) {
    // A sync answered in time leaves the window as it is when its watch ends.
    h.await(model->poll());
    ASSERT_FALSE(h.pauses.empty());
    EXPECT_EQ(h.pauses.back(), std::chrono::seconds(3)) << "each sync is watched for a few seconds";
    // Ends a watch whose sync has long been answered. It must have no effect: no cut-off, and no
    // disconnect that would break the next exchange.
    h.sleeper.open();
    h.settle();
    EXPECT_FALSE(model->cutOff());
    EXPECT_EQ(h.host->disconnects, 0);

    // The service stops answering; the user stops the task before the app can tell.
    h.host->hold = true;
    // The stop goes out while the model still believes it is connected, so it is really sent, and
    // now waits in the socket together with the sync that follows.
    model->run(CommandOp{CommandOp::stop{running.id}});
    model->spawn(model->poll());
    h.settle();
    EXPECT_FALSE(model->cutOff()) << "not yet: the sync has been out for less than its watch";
    EXPECT_EQ(h.host->commands().size(), 1u);

    h.sleeper.open();
    h.settle();
    EXPECT_TRUE(model->cutOff()) << "noticed when the watch ends, not after three time-outs";
    // Disconnecting takes back the stop along with the sync. Otherwise a service that woke much
    // later could still carry out a stop the user has given up on.
    EXPECT_EQ(h.host->disconnects, 1) << "what waits in the socket is withdrawn";
    EXPECT_EQ(model->banner(), lost);
    EXPECT_EQ(taskRow(*model, running, h.localizer).status.resolve(h.localizer), "Running (last known)");

    // The withdrawn exchanges end as the client ends them: the service is not reachable.
    h.host->answer = nullptr;
    h.host->replies.open();
    h.settle();
    // The plain notice came up when the watch ended. It is replaced only now, when the stop's own
    // exchange has failed and the model knows what became of it.
    EXPECT_EQ(model->banner(), withdrawn) << "the user learns that the stop was not carried out";
    EXPECT_TRUE(model->cutOff());
    // The stop and the sync both ended in failure, but the loss is counted once.
    EXPECT_EQ(model->failures(), 1);

    // It answers again: the sentence gives way.
    h.host->hold = false;
    h.host->answer = [this](const Request&) { return syncResponse(reply({running}, true)); };
    h.await(model->poll());
    EXPECT_FALSE(model->cutOff());
    EXPECT_FALSE(model->banner());
    // Still the one command from before: the stop is not sent again by itself, which would
    // contradict the banner that said it was not carried out.
    EXPECT_EQ(h.host->commands().size(), 1u);
}

TEST_F(CutOffTest, ASocketThatIsGoneShowsTheServiceOffAtOnce) {
    h.host->answer = nullptr;
    h.listening = false;
    h.services.current = ServiceStatus::notRegistered;
    // No socket and no registered unit leave nothing to wait for, so a single failed poll is
    // enough, and there is no state of being cut off in between.
    failPolls(1);
    EXPECT_EQ(model->link(), Link{Link::needsService{false}}) << "the first failed poll tells";
    // The channel is dropped here, unlike in a cut-off, where it is kept for further tries.
    EXPECT_FALSE(model->api());
    EXPECT_FALSE(model->cutOff());
    EXPECT_FALSE(model->banner());

    // A unit that systemd still runs may come back: the window waits for it, cut off.
    AppHarness again;
    again.listening = true;
    again.services.current = ServiceStatus::enabled;
    again.host->answer = [this](const Request&) { return syncResponse(reply({running}, true)); };
    auto& other = again.make();
    again.await(other.connect());
    again.await(other.poll());
    again.host->answer = nullptr;
    again.listening = false;
    // The same loss of the socket, but with an enabled unit it ends in a cut-off with the channel
    // kept, so the model can pick the service up again when systemd restarts it.
    for (int i = 0; i < 3; ++i)
        again.await(other.poll());
    EXPECT_TRUE(other.cutOff());
    EXPECT_TRUE(other.api());
}

TEST_F(CutOffTest, TheMenusAndTheStatusBarTellWhatNeedsTheService) {
    auto reviewed = task(2, TaskState::reviewReady);
    h.host->answer = [&](const Request&) { return syncResponse(reply({running, reviewed}, true)); };
    h.await(model->poll());
    Project project;
    project.id = id(200);
    model->projects.set({project});
    auto menus = menuCommands(*model);
    ASSERT_TRUE(menus.combine && menus.stopAll && menus.canQueue);
    EXPECT_FALSE(menus.why);
    const auto counts = statusBar(*model, h.now, "/home/u", h.localizer).counts;
    // Only the part before the first separator is compared. Without a separator, find() gives npos
    // and substr() returns the whole text, so the check still holds for a line with a single part.
    EXPECT_EQ(counts.substr(0, counts.find(" · ")), "1/2 working");

    h.host->answer = nullptr;
    failPolls(3);
    ASSERT_TRUE(model->cutOff());
    menus = menuCommands(*model);
    EXPECT_FALSE(menus.combine);
    EXPECT_FALSE(menus.stopAll);
    EXPECT_FALSE(menus.canQueue);
    ASSERT_TRUE(menus.why);
    EXPECT_EQ(h.localizer.tr(*menus.why), cannotNow);
    const auto cut = statusBar(*model, h.now, "/home/u", h.localizer).counts;
    // The numbers stay as they were and only the mark is added, since the counts come from the
    // last answer.
    EXPECT_EQ(cut.substr(0, cut.find(" · ")), "1/2 working (last known)");
}

TEST_F(CutOffTest, ATaskOpenedWhileCutOffSaysItsActivityCouldNotBeLoaded) {
    auto other = task(2, TaskState::reviewReady);
    SyncReply state = reply({running, other}, true);
    // The reply carries the activity of one task only, the one named here, so the other task has
    // nothing loaded when it is opened later.
    state.timeline = TimelineDelta{running.id, {item(1)}, 1, {}, true};
    h.host->answer = [&](const Request&) { return syncResponse(state); };
    model->select(running.id);
    h.settle();
    h.await(model->poll());
    ASSERT_EQ(model->items().size(), 1u);

    h.host->answer = nullptr;
    failPolls(3);
    ASSERT_TRUE(model->cutOff());
    // The open task's activity is already loaded, so it gets no note although the model is cut
    // off. The note depends on the task as well as on the connection.
    EXPECT_FALSE(timelineContent(*model, TimelineFilter::all).note) << "what was loaded stays";
    model->select(other.id);
    h.settle();
    const auto unloaded = timelineContent(*model, TimelineFilter::all).note;
    ASSERT_TRUE(unloaded);
    EXPECT_EQ(h.localizer.tr(*unloaded),
              "This task's activity could not be loaded: the background service is not answering.");

    // The handler reads the state by reference, so the new activity goes out with the next sync.
    // The handler itself has to be set again because it was taken away for the cut-off.
    state.timeline = TimelineDelta{other.id, {item(1, "Done.")}, 2, {}, true};
    h.host->answer = [&](const Request&) { return syncResponse(state); };
    h.await(model->poll());
    EXPECT_FALSE(timelineContent(*model, TimelineFilter::all).note);
    EXPECT_EQ(model->items().size(), 1u);
}

TEST_F(CutOffTest, ATaskLookedAtBeforeShowsItsActivityAsLastKnownWhileCutOff) {
    // Tasks 1 to 6, each looked at in turn while the service answers, each with its own activity.
    std::vector<TaskRecord> tasks{running};
    for (int n = 2; n <= 6; ++n)
        tasks.push_back(task(n, TaskState::reviewReady));
    SyncReply state = reply(tasks, true);
    h.host->answer = [&](const Request&) { return syncResponse(state); };
    for (const auto& t : tasks) {
        // Replaced before each selection: the poll that follows then delivers the activity of the
        // task just opened. The title in the text tells later whose activity is shown.
        state.timeline = TimelineDelta{t.id, {item(1, "Looked at " + t.title), item(2)}, 3, {}, true};
        model->select(t.id);
        h.settle();
        h.await(model->poll());
        ASSERT_EQ(model->items().size(), 2u);
    }
    // Leaves the sixth task, so that its activity is put aside like the others. No poll follows,
    // so the second task is open with nothing loaded for it.
    model->select(tasks[1].id);
    h.settle();

    h.host->answer = nullptr;
    failPolls(3);
    ASSERT_TRUE(model->cutOff());
    const std::string lastKnown =
        "This task's activity as last known: the background service is not answering.";
    // The four looked at last are kept; the first ones went past the bound.
    for (std::size_t at = 0; at < tasks.size(); ++at) {
        model->select(tasks[at].id);
        h.settle();
        const auto note = timelineContent(*model, TimelineFilter::all).note;
        ASSERT_TRUE(note) << at;
        // Of six tasks looked at four are kept, so 6 - 4 = 2 are gone: places 0 and 1. They still
        // get a note, but not the one that speaks of known activity.
        if (at < 2) {
            EXPECT_TRUE(model->items().empty()) << at;
            EXPECT_NE(h.localizer.tr(*note), lastKnown) << at;
            continue;
        }
        ASSERT_EQ(model->items().size(), 2u) << at;
        // The number of items is the same for every task, so the text has to prove that this is
        // the task's own activity and not a neighbour's.
        EXPECT_EQ(model->items()[0].text, "Looked at " + tasks[at].title);
        EXPECT_EQ(h.localizer.tr(*note), lastKnown) << at;
    }

    // Once the service answers, the task's activity is its own again, without the mark.
    state.timeline = TimelineDelta{tasks.back().id, {item(7, "Done.")}, 4, {}, true};
    h.host->answer = [&](const Request&) { return syncResponse(state); };
    h.await(model->poll());
    EXPECT_FALSE(model->cutOff());
    EXPECT_FALSE(timelineContent(*model, TimelineFilter::all).note);
    ASSERT_EQ(model->items().size(), 1u);
    EXPECT_EQ(model->items()[0].text, "Done.");
}

TEST_F(CutOffTest, EveryPlaceTellsTheLastKnownStatusInTheSameWords) {
    struct Case {
        AppLanguage language;
        const char* live;
        const char* lastKnown;
    };
    const Case cases[] = {
        {AppLanguage::english, "Running", "Running (last known)"},
        {AppLanguage::japanese, "実行中", "実行中（最終確認時）"},
        {AppLanguage::korean, "실행 중", "실행 중 (마지막 확인 상태)"},
    };
    model->setMode(ViewMode::expert);
    // The row, the header and the first expert fold each build their own text. The lambda calls
    // them afresh every time, so it follows the language and the connection of the moment.
    auto places = [&] {
        return std::vector<std::string>{
            taskRow(*model, running, h.localizer).status.resolve(h.localizer),
            taskHeader(*model, running, h.localizer).status,
            expertFolds(*model, running, h.localizer)[0].note,
        };
    };
    for (const auto& c : cases) {
        h.localizer.setLanguage(c.language);
        for (const auto& text : places())
            EXPECT_EQ(text, c.live);
    }
    h.host->answer = nullptr;
    failPolls(3);
    // No poll happens between the languages: the mark is translated when the text is built, so a
    // change of language during a cut-off shows at once.
    for (const auto& c : cases) {
        h.localizer.setLanguage(c.language);
        for (const auto& text : places())
            EXPECT_EQ(text, c.lastKnown);
    }
}

TEST_F(CutOffTest, TheBannerTheHostPaneAndTheFooterTellOneStateThroughATurnOffThatCannotStopIt) {
    const std::string notAnswering = "Background service is not answering.";
    // The banner puts its own opening before the failure that the service manager reports, so the
    // second half has to match the stopFailure set below word for word.
    const std::string stillRunning =
        "The background service is still running: The background service (process "
        "4242) did not stop within 30 seconds.";
    // Takes all four places together, so that one comparison catches any of them telling another
    // story. A missing banner or button becomes an empty string.
    auto state = [&] {
        auto where = whereTasksRun(*model, h.localizer);
        return std::tuple{model->banner().value_or(""), where.text,
                          where.button ? where.button->title : std::string(),
                          h.localizer.tr(statusLine(*model))};
    };
    // The process to be stopped. The same number must turn up in the list of stops below.
    h.host->pid = 4242;
    h.host->answer = nullptr;
    failPolls(3);
    ASSERT_TRUE(model->cutOff());
    EXPECT_EQ(state(), std::tuple(lost, notAnswering, std::string("Turn Off Background Service"),
                                  std::string("Background service not answering")));

    // The process does not end on its signal: it is still there, and still silent.
    h.services.stopFailure = "The background service (process 4242) did not stop within 30 seconds.";
    h.await(model->disableService());
    // Exactly one stop, sent to the host's own process. A failed attempt is not repeated by
    // itself.
    EXPECT_EQ(h.services.stops, std::vector<pid_t>{4242});
    // A turn-off that failed must not look like one that worked: the link stays cut off, and the
    // button still offers to turn the service off.
    EXPECT_TRUE(model->cutOff());
    EXPECT_EQ(state(), std::tuple(stillRunning, notAnswering, std::string("Turn Off Background Service"),
                                  std::string("Background service not answering")));
    EXPECT_FALSE(banner(*model).offersStart) << "it still runs: starting it is no answer";
    // More failed polls must not put the plain notice back over the more exact sentence about the
    // process.
    failPolls(2);
    EXPECT_EQ(state(), std::tuple(stillRunning, notAnswering, std::string("Turn Off Background Service"),
                                  std::string("Background service not answering")))
        << "while it is there, nothing changes its story";

    // Its process ended later: the service is off, and every place says so.
    h.listening = false;
    // With the socket gone and no unit behind it, one poll is enough. The sentence about the
    // running process is now untrue and has to go, and the button changes to turning the service
    // on.
    failPolls(1);
    EXPECT_EQ(model->link(), Link{Link::needsService{false}});
    EXPECT_FALSE(model->api());
    EXPECT_EQ(state(),
              std::tuple(std::string(), std::string("Background service is off."),
                         std::string("Turn On Background Service"), std::string("Background service off")));
}

} // namespace
} // namespace fb::testing_app
