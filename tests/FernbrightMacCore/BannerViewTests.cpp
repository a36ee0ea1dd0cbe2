/*
 * Checks that the banner repeats the model's sentence and offers to start the service in one
 * situation only: the app is not embedded, its link failed, a host is known and no service holds
 * the data. Each later row changes one of these conditions of the first row.
 */
#include "ViewModelFixture.hpp"

#include "FernbrightMac/Core/BannerView.hpp"

namespace fb::testing_app {
namespace {

TEST(BannerView, TheSentenceAndStartingTheServiceOnlyWhenCutOffFromIt) {
    struct Case {
        const char* name;
        bool embedded;
        Link link;
        bool host;
        bool held;
        bool offersStart;
    };
    const Link failed{Link::failed{"gone"}};
    const Case cases[] = {
        {"cut off", false, failed, true, false, true},
        {"cut off, a service still holding the data", false, failed, true, true, false},
        {"never reached", false, failed, false, false, false},
        {"connected", false, Link{Link::ready{}}, true, false, false},
        {"the engine inside the app", true, failed, true, false, false},
    };
    for (const auto& c : cases) {
        ScreenHarness h(c.embedded ? AppHarness::embedded() : LaunchOptions{});
        h.model.link.set(c.link);
        h.model.serviceHeld.set(c.held);
        // Even an empty HostInfo counts as a host once reached; without it a failed link offers no
        // start.
        if (c.host) h.model.host.set(HostInfo{});
        h.model.banner.set("The service stopped.");
        EXPECT_EQ(banner(h.model), (BannerView{"The service stopped.", c.offersStart})) << c.name;
        h.model.banner.set(std::nullopt);
        EXPECT_EQ(banner(h.model).text, std::nullopt) << c.name;
    }
}

} // namespace
} // namespace fb::testing_app
