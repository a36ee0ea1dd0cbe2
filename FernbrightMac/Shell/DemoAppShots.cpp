#include "DemoAppShots.hpp"

namespace fb::Demo {

std::vector<std::string> appShotNames(bool pairingRequest) {
    std::vector<std::string> names = {
        "a-menu-bar",   "b-settings", "b2-settings-agents", "b3-settings-agents-pro",
        "c-onboarding", "d-combine",  "p1-phone-settings",  "p2-pairing-code"};
    if (pairingRequest) names.push_back("p3-pairing-request");
    names.insert(names.end(), {"8-light-simple-approval",  "9-light-pro-review",    "f1-simple-took-over",
                               "f2-pro-took-over",         "f3-expert-took-over",   "7d-pro-new-task-spend",
                               "e5-expert-new-task-spend", "b4-settings-usage",     "m1-mine-setup",
                               "m2-mine-mining-pro",       "m3-mine-mining-simple", "m4-mine-member",
                               "m5-mine-review-simple",    "m6-mine-review-pro",    "m7-mine-review-expert",
                               "m8-light-mine-review",     "m9-mine-done",          "g1-pro-connect",
                               "g2-simple-connect",        "g3-light-pro-connect"});
    return names;
}

// A stand-in until the shots themselves land: it takes none.
asio::awaitable<void> appShots(AppModel&, const Workspace&, const std::filesystem::path&) {
    co_return;
}

} // namespace fb::Demo
