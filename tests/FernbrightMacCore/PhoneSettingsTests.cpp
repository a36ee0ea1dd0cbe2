/*
 * Checks PhoneSettings at two levels: the device line and symbol are called directly, while the
 * pane is read through view at the harness's time. Many pane tests write a RemoteStatus straight
 * into the model, so the sections can be compared without a reply from the host. Actions are
 * judged by the commands sent and by loads, which counts status requests. The refresh loop waits
 * on h.sleeper, so a test lets a second pass by opening it and then settling.
 */
#include "PhoneFixture.hpp"

#include "FernbrightMac/Core/Format.hpp"
#include "FernbrightMac/Core/PhoneSettings.hpp"

// The Phone pane: device lines, sections by status, the pair button, removal and the refresh loop.

namespace fb::testing_app {
namespace {

TEST(PhoneSettings, DeviceLines) {
    MemoryStore store;
    Localizer localizer(store, Catalog::shared());
    const Date now = Date::fromUnixSeconds(1'800'000'000);
    const auto base = device("d1", "Ann's iPhone");
    // Taken from the same formatter that the line uses, so the cases check the words around the
    // date and not the date's own form.
    const auto paired = Format::skeleton(base.pairedAt, "MMMd", localizer);
    struct Case {
        const char* name;
        std::optional<double> seenAgo;
        bool connected, relayed;
        std::string line;
    };
    // A connection hides the last-seen age, and the relay matters only while the device is
    // connected. Ages under ten seconds, and times in the future, read "just now": 9.9 does and 10
    // gives "10s ago". Longer ages use a larger unit, so 600 seconds are 10m and 7,200 are 2h.
    const Case cases[] = {
        {"9.9 s ago", 9.9, false, false, "Paired " + paired + " · Last seen just now"},
        {"10 s ago", 10, false, false, "Paired " + paired + " · Last seen 10s ago"},
        {"two hours ago", 7200, false, false, "Paired " + paired + " · Last seen 2h ago"},
        {"in the future", -30, false, false, "Paired " + paired + " · Last seen just now"},
        {"connected through the relay", 600, true, true, "Paired " + paired + " · Connected through iCloud"},
        {"connected", 600, true, false, "Paired " + paired + " · Connected"},
        {"relayed but not connected", 600, false, true, "Paired " + paired + " · Last seen 10m ago"},
        {"never seen", std::nullopt, false, false, "Paired " + paired + " · Not seen yet"},
    };
    for (const auto& c : cases) {
        auto d = base;
        // The age is subtracted, so -30 puts the sighting half a minute ahead of now. Without an
        // age lastSeen stays unset, which gives "Not seen yet".
        if (c.seenAgo) d.lastSeen = now.adding(-*c.seenAgo);
        d.connected = c.connected;
        EXPECT_EQ(PhoneSettings::detail(d, c.relayed, now, localizer), c.line) << c.name;
    }
    localizer.setLanguage(AppLanguage::japanese);
    auto seen = base;
    seen.lastSeen = now.adding(-7200);
    EXPECT_EQ(PhoneSettings::detail(seen, false, now, localizer),
              Format::skeleton(base.pairedAt, "MMMd", localizer) + " にペアリング · 最終接続：2時間 前")
        << "the date in the language's order, the age translated";
}

// The iPad symbol is found whatever the case of the letters; the other models here, an empty one
// included, fall back to the iPhone.
TEST(PhoneSettings, DeviceSymbols) {
    EXPECT_EQ(deviceSymbol("iPad13,4"), "ipad");
    EXPECT_EQ(deviceSymbol("IPAD"), "ipad");
    EXPECT_EQ(deviceSymbol("iPhone15,2"), "iphone");
    EXPECT_EQ(deviceSymbol(""), "iphone");
    EXPECT_EQ(deviceSymbol("fb-phone"), "iphone");
}

struct PhonePane : testing::Test {
    PhoneHarness h;
    // Declared after h because it is built from h.model: members are constructed in order and
    // destroyed in reverse, so the pane goes before the model.
    PhoneSettings pane{h.model};
    PhoneView view() { return pane.view(h.now, h.localizer); }
};

TEST_F(PhonePane, BeforeTheFirstStatusTheSavedSwitchDecidesWhatShows) {
    EXPECT_FALSE(view().relay) << "phone access saved as off: only the first section";
    EXPECT_FALSE(view().thisMac);
    EXPECT_FALSE(view().devices);
    EXPECT_FALSE(view().limits);
    EXPECT_FALSE(view().access.on);

    // No status has been put into the model yet, so the saved setting alone brings up the other
    // sections. What depends on a listener stays held back: the line says "Starting…" and pairing
    // is not offered.
    auto settings = h.model.settings();
    settings.remoteAccess = true;
    h.model.settings.set(settings);
    const auto v = view();
    EXPECT_TRUE(v.access.on);
    ASSERT_TRUE(v.relay && v.thisMac && v.devices && v.limits);
    EXPECT_EQ(v.thisMac->line, (StatusLine{"", "Starting…", Ink::secondary}));
    EXPECT_TRUE(v.thisMac->rows.empty());
    EXPECT_EQ(v.devices->empty, "No phone is paired yet.");
    EXPECT_FALSE(v.devices->canPair) << "nothing listens yet";
    EXPECT_FALSE(v.relay->status) << "the relay is not on";
}

TEST_F(PhonePane, ThisMacShowsTheProblemTheFirstAddressOrNone) {
    RemoteStatus status;
    status.enabled = true;
    status.listening = true;
    status.port = 47800;
    status.fingerprint = "AB12 CD34";
    status.addresses = {"ann-laptop.local", "192.168.1.20"};
    h.model.remote.set(status);
    auto mac = *view().thisMac;
    // Without a problem there is no status line, just the rows, and of the two addresses the first
    // is shown, together with the port.
    EXPECT_EQ(mac.line, std::nullopt);
    EXPECT_EQ(mac.rows, (std::vector<ReachRow>{{"Reachable at", "ann-laptop.local, port 47800"},
                                               {"Key fingerprint", "AB12 CD34"}}));

    status.addresses.clear();
    h.model.remote.set(status);
    EXPECT_EQ(view().thisMac->rows.front().value, "No network address");

    // The status still says it is listening, but the problem text takes precedence and removes the
    // rows.
    status.problem = "Could not listen for phones: Address already in use";
    h.model.remote.set(status);
    mac = *view().thisMac;
    EXPECT_TRUE(mac.rows.empty()) << "a problem replaces the rows";
    EXPECT_EQ(mac.line, (StatusLine{"exclamationmark.triangle.fill",
                                    "Could not listen for phones: Address already in use", Ink::warn}));
}

TEST_F(PhonePane, TheRelayLineShowsOnlyWhileTheRelayIsOn) {
    struct Case {
        const char* name;
        RelayStatus relay;
        std::optional<StatusLine> line;
    };
    // The first flag decides whether there is a line at all, so a problem on a relay that is off
    // stays hidden. With the relay on, the problem text is shown if there is one; otherwise the
    // second flag chooses between collecting and "Starting…".
    const Case cases[] = {
        {"off, with a problem", {false, false, "iCloud is not available."}, std::nullopt},
        {"a problem",
         {true, false, "iCloud is not available."},
         StatusLine{"exclamationmark.triangle.fill", "iCloud is not available.", Ink::warn}},
        {"ready",
         {true, true, ""},
         StatusLine{"checkmark.icloud", "Collecting messages from iCloud", Ink::secondary}},
        {"starting", {true, false, ""}, StatusLine{"", "Starting…", Ink::secondary}},
    };
    for (const auto& c : cases) {
        RemoteStatus status;
        status.enabled = true;
        status.relay = c.relay;
        h.model.remote.set(status);
        EXPECT_EQ(view().relay->status, c.line) << c.name;
    }
}

TEST_F(PhonePane, PairingNeedsAListenerAndRoomForAnotherPhone) {
    RemoteStatus status;
    status.enabled = true;
    status.listening = true;
    // Four devices leave room for one more; the fifth reaches the limit and turns pairing off.
    for (int i = 0; i < 4; ++i)
        status.devices.push_back(device("d" + std::to_string(i), "Phone " + std::to_string(i)));
    h.model.remote.set(status);
    EXPECT_TRUE(view().devices->canPair) << "four devices";
    status.devices.push_back(device("d4", "iPad", "iPad13,4"));
    status.devices.back().connected = true;
    // The relay list names devices by id, and d4 is also marked as connected, so its row gets the
    // iCloud wording.
    status.relayed = {"d4"};
    h.model.remote.set(status);
    const auto devices = *view().devices;
    EXPECT_FALSE(devices.canPair) << "five devices";
    EXPECT_FALSE(devices.empty);
    ASSERT_EQ(devices.rows.size(), 5u);
    EXPECT_EQ(devices.rows[4].symbol, "ipad");
    EXPECT_EQ(devices.rows[4].ink, Ink::accent);
    EXPECT_NE(devices.rows[4].detail.find("Connected through iCloud"), std::string::npos);
    EXPECT_EQ(devices.rows[0].ink, Ink::secondary);
    // Back to four devices, so that the missing listener is the sole reason pairing is refused.
    status.devices.pop_back();
    status.listening = false;
    h.model.remote.set(status);
    EXPECT_FALSE(view().devices->canPair) << "not listening";

    status.listening = true;
    // The host gets the same status as the model, so a status request made while pairing does not
    // replace it with the harness's empty one.
    h.status = status;
    h.model.remote.set(status);
    pane.pair();
    h.settle();
    EXPECT_EQ(h.host->commands().back(), CommandOp{CommandOp::beginPairing{}});
    EXPECT_TRUE(h.model.pairingOpen());
    // Dismissing the sheet closes it in the model at once and also cancels the pairing that pair
    // began on the host.
    pane.sheetDismissed();
    EXPECT_FALSE(h.model.pairingOpen());
    h.settle();
    EXPECT_EQ(h.host->commands().back(), CommandOp{CommandOp::cancelPairing{}});
}

TEST_F(PhonePane, RemovingAPhoneAsksFirst) {
    RemoteStatus status;
    status.enabled = true;
    status.devices = {device("d1", "Ann's iPhone")};
    h.model.remote.set(status);
    int changes = 0;
    pane.changed = [&] { ++changes; };

    pane.askRemoval("d1");
    ASSERT_TRUE(view().removal);
    EXPECT_EQ(*view().removal, (RemovalView{"Remove “Ann's iPhone”?",
                                            "It is disconnected at once and cannot connect again until it is "
                                            "paired again.",
                                            "Remove", "Cancel"}));
    pane.dismissRemoval();
    EXPECT_FALSE(view().removal);
    EXPECT_TRUE(h.sent().empty()) << "Cancel sends nothing";
    // One change for the question appearing and one for it going away.
    EXPECT_EQ(changes, 2);

    // Counted beforehand so that the check below sees just the load caused by the confirmed
    // removal.
    const auto before = h.loads();
    pane.askRemoval("d1");
    pane.confirmRemoval();
    EXPECT_FALSE(view().removal);
    EXPECT_EQ(h.sent(), (std::vector<CommandOp>{CommandOp{CommandOp::removeDevice{"d1"}}}));
    EXPECT_EQ(h.loads(), before + 1) << "the status is reloaded";

    pane.askRemoval("gone");
    EXPECT_FALSE(view().removal) << "a device no longer listed";
}

// Both commands succeed, yet the access switch stays off, because the view reads it from the
// model's settings and the call does not alter them. Each switch also loads the status once, hence
// two loads.
TEST_F(PhonePane, TheSwitchesAskTheEngineAndMoveOnlyWhenTheSettingsComeBack) {
    pane.setAccess(true);
    EXPECT_FALSE(view().access.on);
    pane.setRelay(false);
    EXPECT_EQ(h.sent(), (std::vector<CommandOp>{CommandOp{CommandOp::setRemoteAccess{true}},
                                                CommandOp{CommandOp::setRemoteRelay{false}}}));
    EXPECT_EQ(h.loads(), 2u);
}

TEST_F(PhonePane, TheStatusIsReloadedEverySecondWhileThePaneShows) {
    int changes = 0;
    pane.changed = [&] { ++changes; };
    pane.appear();
    h.settle();
    EXPECT_EQ(h.loads(), 1u) << "the first load is immediate";
    EXPECT_EQ(h.pauses.back(), std::chrono::milliseconds(1000));
    // Ends the pause the loop is waiting in, so that the next load can run.
    h.sleeper.open();
    h.settle();
    EXPECT_EQ(h.loads(), 2u);
    // The host returned the same status twice, but each load still reports a change so that the
    // ages are drawn again.
    EXPECT_EQ(changes, 2) << "ages move on while the status stays";

    pane.disappear();
    EXPECT_FALSE(pane.refreshing());
    // The pause pending when the pane left is released here; the loop must stop then instead of
    // loading once more.
    h.sleeper.open();
    h.settle();
    EXPECT_EQ(h.loads(), 2u) << "no load once the pane is gone";

    // Two loads so far, one at once from the last appear and one after the pause make four. A loop
    // surviving from the first appear would push the count higher.
    pane.appear();
    pane.disappear();
    pane.appear();
    h.settle();
    h.sleeper.open();
    h.settle();
    EXPECT_EQ(h.loads(), 4u) << "one loop runs, however often the pane came and went";
    // Stops the loop and releases its last pause before the fixture is destroyed.
    pane.disappear();
    h.sleeper.open();
    h.settle();
}

} // namespace
} // namespace fb::testing_app
