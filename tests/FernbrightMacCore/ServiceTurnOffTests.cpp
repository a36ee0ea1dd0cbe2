// "Turn Off Background Service" stops the service the app is connected to however it was started: its
// systemd unit, else the process its socket names; then the first page shows. Where it cannot, the banner
// says why and the app stays with the service.

#include "AppModelFixture.hpp"

#include "FernbrightMac/Core/RootView.hpp"

namespace fb::testing_app {
namespace {

// Each case brings a fresh harness to a ready connection, turns the service off, and then checks
// one of two endings, depending on whether the socket still answers.
TEST(ServiceTurnOff, StopsTheServiceHoweverItWasStartedOrSaysWhyNot) {
    struct Case {
        const char* name;
        bool unit;                // systemd stops it with its unit
        std::optional<pid_t> pid; // what the connection's socket named
        std::optional<std::string> stopFailure;
        std::optional<std::string> unregisterFailure;
        // Whether a stop of the process is asked for, not whether it works: the case with a
        // stopFailure has true here and still ends with the service running.
        bool stopsProcess;
        std::optional<std::string> banner;
    };
    const Case cases[] = {
        {"a systemd unit", true, 4242, {}, {}, false, {}},
        {"started for the session", false, 4242, {}, {}, true, {}},
        {"started by hand, systemd complaining",
         false,
         4242,
         {},
         "Failed to connect to bus",
         true,
         "The background service is off, but systemd reported a problem: Failed to connect to bus"},
        {"a process that may not be stopped",
         false,
         4242,
         "The background service's socket is served by process 4242 (python3), not by FernbrightHost, so "
         "Fern Bright does not stop it.",
         {},
         true,
         "The background service is still running: The background service's socket is served by process "
         "4242 (python3), not by FernbrightHost, so Fern Bright does not stop it."},
        {"no process named",
         false,
         std::nullopt,
         {},
         {},
         false,
         "The background service is still running: Fern Bright could not tell which process serves the "
         "background service."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppHarness h;
        h.services.current = c.unit ? ServiceStatus::enabled : ServiceStatus::notRegistered;
        h.services.stopFailure = c.stopFailure;
        h.services.unregisterFailure = c.unregisterFailure;
        h.host->pid = c.pid;
        h.host->answer = [](const Request&) { return syncResponse(reply({}, true)); };
        h.listening = true;
        auto& model = h.make();
        h.await(model.connect());
        h.await(model.poll());
        ASSERT_TRUE(model.link->is<Link::ready>());
        // A banner already shows before the service is turned off, so the cases that expect none
        // prove that an old one is cleared.
        model.banner.set("systemd is not available in this session, so the background service was started "
                         "for this session only. It will not start again at login.");
        // systemd's stop, or the process's, ends the service: its socket no longer answers.
        h.services.stopped = [&h] { h.listening = false; };
        // No process stop is expected for a unit, so the socket goes quiet here without relying on
        // the hook above.
        if (c.unit) h.listening = false;

        h.await(model.disableService());
        EXPECT_EQ(h.host->disconnects, 1);
        EXPECT_EQ(h.services.count("unregister"), 1);
        // Comparing the list checks both the number of stops and their target: a second attempt or
        // another pid would fail.
        EXPECT_EQ(h.services.stops, c.stopsProcess ? std::vector<pid_t>{4242} : std::vector<pid_t>{});
        EXPECT_EQ(model.banner(), c.banner);
        // Two cases get here with the socket still answering: the refused stop and the missing
        // pid. The connection was dropped once, so the link is back to connecting while the api
        // object stays.
        if (h.listening) {
            EXPECT_EQ(model.link(), Link{Link::connecting{}}) << "it stays with the service still running";
            EXPECT_TRUE(model.api());
        } else {
            EXPECT_EQ(rootPage(model).kind, RootPage::Kind::onboarding) << "the first page";
            EXPECT_FALSE(model.api());
            // One more poll gives the model a chance to connect again, which it must not take.
            h.await(model.poll());
            EXPECT_EQ(rootPage(model).kind, RootPage::Kind::onboarding) << "and it does not reconnect";
        }
    }
}

// Both calls are spawned before settle(), so they overlap. The flags say just that each coroutine
// finished, by return or by exception; the counts show that a single unregister and a single
// process stop came of the two.
TEST(ServiceTurnOff, ASecondPressWhileTheFirstStopsDoesNothing) {
    AppHarness h;
    h.services.current = ServiceStatus::notRegistered;
    h.host->pid = 4242;
    h.host->answer = [](const Request&) { return syncResponse(reply({}, true)); };
    h.listening = true;
    auto& model = h.make();
    h.await(model.connect());
    h.await(model.poll());
    h.services.stopped = [&h] { h.listening = false; };
    bool first = false, second = false;
    asio::co_spawn(h.context, model.disableService(), [&](std::exception_ptr) { first = true; });
    asio::co_spawn(h.context, model.disableService(), [&](std::exception_ptr) { second = true; });
    h.settle();
    EXPECT_TRUE(first && second);
    EXPECT_EQ(h.services.count("unregister"), 1);
    EXPECT_EQ(h.services.count("stopProcess"), 1);
    EXPECT_EQ(model.link(), Link{Link::needsService{false}});
}

} // namespace
} // namespace fb::testing_app
