// Renders the Phone tab with paired phones in each state, and the pairing sheet in its four states, in the
// light and dark appearances and in Japanese, into PNG files for people to look at.
#include "../FernbrightMacCore/PhoneFixture.hpp"
#include "Golden.hpp"
#include "Settle.hpp"
#include "SnapshotStudio.hpp"

#include "FernbrightMac/Shell/SettingsWindow.hpp"
#include "FernbrightMac/Views/PairingSheet.hpp"
#include "FernbrightMac/Views/Theme.hpp"

#include <QApplication>
#include <QDir>
#include <QTest>

namespace fb::testing_app {
namespace {

/// Listening with the relay collecting, and three phones: one connected through the relay, one seen an
/// hour ago, one never seen.
RemoteStatus pairedPhones(Date now) {
    // The device ids tie the parts together: relayed names "a1", so the iPad is the device that
    // counts as connected through the relay, and a changed id must change in both places.
    RemoteStatus status;
    status.enabled = true;
    status.listening = true;
    status.port = 47800;
    status.addresses = {"ann-laptop.local", "192.168.1.20"};
    status.fingerprint = "7F3E 2A91 55C4 4D3B";
    status.relay = {true, true, ""};
    auto ipad = device("a1", "Ann's iPad", "iPad13,4");
    ipad.connected = true;
    ipad.lastSeen = now;
    auto phone = device("b2", "Ann's iPhone");
    // The time is in seconds, so -3600 puts this phone one hour before now. "Work phone" is left
    // without a lastSeen, which makes it the one never seen.
    phone.lastSeen = now.adding(-3600);
    status.devices = {ipad, phone, device("c3", "Work phone")};
    status.relayed = {"a1"};
    return status;
}

// Each look yields five pictures, one of the pane and one for each sheet state, named after the
// state and the look so that none overwrites another. Language and appearance are switched on the
// shared objects before any window of that look is built.
TEST(PhoneSnapshots, ThePaneAndTheSheetsFourStates) {
    auto& theme = Theme::shared();
    auto& localizer = Localizer::shared();
    const QDir folder = snapshotStudio();
    const PairingRequest asking{"dev-1", "Ann's iPhone", "iPhone15,2"};
    struct Sheet {
        const char* name;
        // Applied to a fresh PhoneHarness for every picture, so the note set for "outcome" can't
        // show up in another state.
        std::function<void(PhoneHarness&)> set;
    };
    // The second argument places the end of the pairing window against now: 163.5 still has time
    // left, while -2 has already passed and gives the expired sheet.
    const Sheet sheets[] = {
        {"waiting", [](PhoneHarness& h) { h.model.remote.set(waitingStatus(Date::now(), 163.5)); }},
        {"asking", [&](PhoneHarness& h) { h.model.remote.set(waitingStatus(Date::now(), 120, asking)); }},
        {"expired", [](PhoneHarness& h) { h.model.remote.set(waitingStatus(Date::now(), -2)); }},
        {"outcome",
         [](PhoneHarness& h) {
             h.model.remote.set(waitingStatus(Date::now(), 100));
             h.model.pairingNote.set("Those are not the digits of the device that asked. Nothing was paired. "
                                     "Show a new code and try again.");
         }},
    };
    RecordingDesktop desktop;
    for (const auto& look : looks) {
        localizer.setLanguage(look.language);
        theme.setAppearance(look.appearance);
        {
            // The block ends the pane's window and its harness before the sheets are drawn. The
            // window is declared after the harness whose model it uses, so it is destroyed first.
            PhoneHarness h;
            auto settings = h.model.settings();
            settings.remoteAccess = true;
            h.model.settings.set(settings);
            // Must be set before the window shows, because the tab loads the status as it appears.
            h.status = pairedPhones(Date::now());
            SettingsWindow window(h.model, localizer, desktop, 760);
            window.select(SettingsTab::phone);
            window.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
            settle(h);
            const auto name = QString("phone-pane-%1.png").arg(look.name);
            expectPicture(folder, name, window);
        }
        for (const auto& sheet : sheets) {
            PhoneHarness h;
            h.model.pairingOpen.set(true);
            sheet.set(h);
            PairingSheet view(h.model, localizer, desktop);
            view.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
            // The name is a C string, so it is compared as std::string, by content and not by
            // address. The typed "482 9" leaves the field part filled, with four of six digits.
            if (sheet.name == std::string("asking")) QTest::keyClicks(&view.field(), "482 9");
            settle(h);
            view.render();
            const auto name = QString("phone-sheet-%1-%2.png").arg(sheet.name, look.name);
            expectPicture(folder, name, view);
        }
    }
    // Theme and localizer are shared by the whole process, so they are put back for the tests that
    // run after this one.
    localizer.setLanguage(AppLanguage::english);
    theme.setAppearance(Appearance::light);
}

} // namespace
} // namespace fb::testing_app
