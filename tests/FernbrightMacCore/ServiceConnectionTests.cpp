#include "AppModelFixture.hpp"

#include "FernbrightMac/Core/ActionRows.hpp"
#include "FernbrightMac/Core/Onboarding.hpp"
#include "FernbrightMac/Core/SettingsHost.hpp"
#include "FernbrightMac/Core/TaskHeaderView.hpp"
#include "FernbrightMac/Core/TaskMenu.hpp"
#include "FernbrightMac/Core/TaskRow.hpp"

// How the app finds, starts and loses the background service when systemd may not be there.

namespace fb::testing_app {
namespace {

const std::string lost = "The background service is not answering. What is shown is as it was last known.";
const std::string sessionOnly = "systemd is not available in this session, so the background service was "
                                "started for this session only. It will not start again at login.";

TEST(ServiceConnection, AServiceAnsweringOnTheSocketIsUsedHoweverItWasStarted) {
    struct Case {
        const char* name;
        ServiceStatus status;
        bool preferEmbedded;
        std::optional<std::string> note;
    };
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
        EXPECT_EQ(model.api(), std::static_pointer_cast<ServiceChannel>(h.host)) << c.name;
        EXPECT_FALSE(model.engine()) << c.name << ": the service holds the data directory";
        h.await(model.poll());
        ASSERT_EQ(model.link(), Link{Link::ready{}}) << c.name;
        EXPECT_EQ(whereTasksRun(model, h.localizer).note, c.note) << c.name;
    }
}

TEST(ServiceConnection, WithoutSystemdTurnOnStartsTheServiceForThisSessionOrSaysWhyNot) {
    AppHarness h;
    h.services.current = ServiceStatus::notFound;
    h.services.reachable = false;
    auto& model = h.make();
    h.await(model.connect());
    ASSERT_EQ(model.link(), Link{Link::needsService{false}});

    h.services.sessionFailure = "/opt/fb/FernbrightHost: Permission denied";
    h.await(model.enableService());
    EXPECT_EQ(model.banner(),
              "Fern Bright could not start the background service: /opt/fb/FernbrightHost: "
              "Permission denied Start FernbrightHost yourself, or choose to run tasks inside "
              "this app.");
    EXPECT_EQ(h.services.count("register"), 0) << "nothing is registered with a manager that is not there";

    h.services.sessionFailure.reset();
    h.await(model.enableService());
    EXPECT_EQ(h.services.sessionStarts, std::vector<std::filesystem::path>{"/standard/Host"});
    EXPECT_EQ(model.banner(), sessionOnly);
    EXPECT_EQ(onboarding(model, false).banner, sessionOnly);
    EXPECT_EQ(model.link(), Link{Link::needsService{false}}) << "not answering yet";

    // Once it answers on the socket, the next poll connects to it.
    h.listening = true;
    h.host->answer = [](const Request&) { return syncResponse(reply()); };
    h.await(model.poll());
    EXPECT_TRUE(model.api());
    h.await(model.poll());
    EXPECT_EQ(model.link(), Link{Link::ready{}});
    EXPECT_EQ(model.startsAtLogin(), false);
}

TEST(ServiceConnection, ChoosingTheAppClearsTheOnboardingsSystemdError) {
    AppHarness h;
    h.services.current = ServiceStatus::notRegistered;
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
    for (int i = 0; i < 10; ++i)
        h.await(model.poll());
    EXPECT_EQ(h.services.count("status"), 1) << "ten polls in a second ask once";
    h.now = h.now.adding(5);
    h.await(model.poll());
    EXPECT_EQ(h.services.count("status"), 2);
    EXPECT_EQ(model.link(), Link{Link::needsService{false}});
}

struct CutOffTest : testing::Test {
    AppHarness h;
    AppModel* model = nullptr;
    TaskRecord running = task(1, TaskState::running);

    void SetUp() override {
        h.listening = true;
        h.services.current = ServiceStatus::notFound;
        h.host->answer = [this](const Request&) { return syncResponse(reply({running}, true)); };
        model = &h.make();
        h.await(model->connect());
        h.await(model->poll());
        ASSERT_EQ(model->link(), Link{Link::ready{}});
        ASSERT_FALSE(model->cutOff());
    }
    void failPolls(int count) {
        for (int i = 0; i < count; ++i)
            h.await(model->poll());
    }
    bool stopOffered() {
        auto bar = actionBar(*model, running, {}, h.localizer);
        auto menu = taskMenu(*model, running, {});
        bool chip = bar[0].chips[0].action == ActionChip::Action::stop && bar[0].chips[0].enabled;
        bool item = std::any_of(menu.begin(), menu.end(), [](const TaskMenuItem& i) {
            return i.op && std::holds_alternative<CommandOp::stop>(i.op->value);
        });
        bool header = taskHeader(*model, running, h.localizer).stop.has_value();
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
    EXPECT_EQ(model->link(), Link{Link::failed{"The background service is not reachable."}});
    EXPECT_TRUE(model->api()) << "it keeps trying the same socket";
    EXPECT_TRUE(model->cutOff());
    EXPECT_EQ(model->banner(), lost);
    EXPECT_EQ(taskRow(*model, running, h.localizer).status.resolve(h.localizer), "Running (last known)");
    EXPECT_FALSE(stopOffered());
    EXPECT_EQ(h.services.count("status"), 1) << "only the first connect asked the service manager";

    model->banner.set(std::nullopt);
    failPolls(2);
    EXPECT_FALSE(model->banner()) << "a dismissed notice does not come back with every poll";
    model->banner.set(lost);

    h.host->answer = [this](const Request&) { return syncResponse(reply({running}, true)); };
    h.await(model->poll());
    EXPECT_EQ(model->link(), Link{Link::ready{}});
    EXPECT_FALSE(model->cutOff());
    EXPECT_FALSE(model->banner()) << "the notice goes once connected again";
    EXPECT_EQ(taskRow(*model, running, h.localizer).status.resolve(h.localizer), "Running");
    EXPECT_TRUE(stopOffered());
}

TEST_F(CutOffTest, AnotherErrorInTheBannerStaysThroughTheCutOffAndAfter) {
    model->banner.set("Not now.");
    h.host->answer = nullptr;
    failPolls(3);
    EXPECT_EQ(model->banner(), "Not now.");
    h.host->answer = [this](const Request&) { return syncResponse(reply({running}, true)); };
    h.await(model->poll());
    EXPECT_EQ(model->banner(), "Not now.");
}

TEST_F(CutOffTest, StartingTheServiceFromTheCutOffUsesTheWayThatWorksHere) {
    h.host->answer = nullptr;
    failPolls(3);
    ASSERT_TRUE(model->cutOff());
    h.services.reachable = false;
    h.await(model->enableService());
    EXPECT_EQ(h.services.count("startForSession"), 1);
    h.services.reachable = true;
    h.await(model->enableService());
    EXPECT_EQ(h.services.count("register"), 1);
}

} // namespace
} // namespace fb::testing_app
