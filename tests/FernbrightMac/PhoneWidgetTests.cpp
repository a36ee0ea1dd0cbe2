// The Phone tab and the pairing sheet offscreen: sections by status, the switches, removal asked first,
// the sheet opened and closed by the model, Return and Escape, and the QR tile read back by a scanner.
#include "../FernbrightMacCore/PhoneFixture.hpp"
#include "Settle.hpp"
#include "WidgetChildren.hpp"

#include "FernbrightMac/Shell/SettingsWindow.hpp"
#include "FernbrightMac/Views/KitButton.hpp"
#include "FernbrightMac/Views/PairingSheet.hpp"
#include "FernbrightMac/Views/PhoneSettingsPane.hpp"
#include "FernbrightMac/Views/QRTile.hpp"
#include "FernbrightMac/Views/Toggle.hpp"

#include "FBCore/Subprocess.hpp"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>

namespace fb::testing_app {
namespace {

// Works the settings window's phone tab and its pairing sheet with clicks and keys, then checks
// what shows and which commands reached the host. The fixture prepares settings and a status, a
// test adjusts them, and open() builds the window, which loads the status as the tab appears.
// Later changes to the status show after another load, brought on by opening the sleeper or by
// selecting the tab again, and settle() lets the widgets catch up before anything is checked. The
// QR test at the end needs no fixture: it saves drawn codes as pictures and compares what a
// scanner program reads with the original text.
struct PhoneTab : ::testing::Test {
    PhoneHarness h;
    RecordingDesktop desktop;
    std::unique_ptr<SettingsWindow> window;

    void SetUp() override {
        h.stored.remoteAccess = true;
        // The poll carries the stored settings into the model, so the access switch is already on
        // when a test opens the window.
        h.await(h.model.poll());
        h.status.enabled = true;
        h.status.listening = true;
        h.status.port = 47800;
        h.status.addresses = {"ann-laptop.local"};
        h.status.fingerprint = "AB12 CD34 EF56";
    }
    // Call this once the status is arranged as the first load should find it. pane() and the
    // finders below go through the window, so they can't be used before it.
    void open() {
        window = std::make_unique<SettingsWindow>(h.model, h.localizer, desktop);
        window->select(SettingsTab::phone);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        settle(h);
    }
    PhoneSettingsPane& pane() { return dynamic_cast<PhoneSettingsPane&>(window->pane(SettingsTab::phone)); }
    // Looks only at buttons that would show whenever the pane does, so one in a hidden section
    // counts as absent. Returns null when none matches, which the tests use to check that a button
    // is gone.
    KitButton* button(const QString& text) {
        for (auto* b : childrenOf<KitButton>(pane()))
            if (b->isVisibleTo(&pane()) && b->text() == text) return b;
        return nullptr;
    }
    // Keeps the order of childrenOf, and the access switch is expected at the front.
    std::vector<Toggle*> toggles() {
        std::vector<Toggle*> shown;
        for (auto* t : childrenOf<Toggle>(pane()))
            if (t->isVisibleTo(&pane())) shown.push_back(t);
        return shown;
    }
    // The label's whole text must match: "ann-laptop.local" alone would not find
    // "ann-laptop.local, port 47800".
    bool shows(const QString& text) {
        for (auto* label : childrenOf<QLabel>(pane()))
            if (label->isVisibleTo(&pane()) && label->text() == text) return true;
        return false;
    }
};

TEST_F(PhoneTab, ShowsTheStatusReloadedWhileOnScreen) {
    open();
    EXPECT_EQ(h.loads(), 1u) << "loaded as the tab appears";
    EXPECT_TRUE(shows("ann-laptop.local, port 47800"));
    EXPECT_TRUE(shows("AB12 CD34 EF56"));
    EXPECT_TRUE(shows("No phone is paired yet."));
    EXPECT_EQ(toggles().size(), 2u);
    ASSERT_TRUE(button("Pair a Phone…"));
    EXPECT_TRUE(button("Pair a Phone…")->isEnabled());

    h.status.devices = {device("d1", "Ann's iPhone")};
    // Opening the sleeper lets the wait between two loads end, so the test gets the next load
    // without spending a real second.
    h.sleeper.open();
    settle(h);
    EXPECT_EQ(h.loads(), 2u) << "a second later";
    EXPECT_TRUE(shows("Ann's iPhone"));
    EXPECT_FALSE(shows("No phone is paired yet."));

    // The wait is released here too, but with another tab in front it must not lead to a load, so
    // the count stays at 2.
    window->select(SettingsTab::general);
    h.sleeper.open();
    settle(h);
    EXPECT_EQ(h.loads(), 2u) << "not while another tab shows";

    // Changed while the tab is away. Selecting it again is enough to bring in the new status,
    // without the sleeper.
    h.status.enabled = false;
    window->select(SettingsTab::phone);
    settle(h);
    EXPECT_EQ(toggles().size(), 1u) << "phone access off: the first section alone";
    EXPECT_FALSE(button("Pair a Phone…"));
}

TEST_F(PhoneTab, TheSwitchAsksTheEngineAndWaitsForTheSettings) {
    open();
    auto* access = toggles().front();
    EXPECT_TRUE(access->isChecked());
    QTest::mouseClick(access, Qt::LeftButton);
    settle(h);
    // A click only sends the command. The switch follows the model's settings, which haven't
    // changed yet.
    EXPECT_TRUE(access->isChecked()) << "it moves when the settings come back";
    EXPECT_EQ(h.host->commands().back(), CommandOp{CommandOp::setRemoteAccess{false}});
    // The harness does not apply the command to its stored settings, so the test plays the
    // engine's part and polls for the result.
    h.stored.remoteAccess = false;
    h.await(h.model.poll());
    settle(h);
    EXPECT_FALSE(access->isChecked());
}

TEST_F(PhoneTab, RemovingAPhoneAsksFirst) {
    h.status.devices = {device("d1", "Ann's iPhone")};
    open();
    ASSERT_TRUE(button("Remove…"));
    button("Remove…")->click();
    settle(h);
    ASSERT_TRUE(pane().question());
    EXPECT_EQ(pane().question()->text(), "Remove “Ann's iPhone”?");
    // Escape stands for Cancel in the question, so the box goes away and no command may follow.
    QTest::keyClick(pane().question(), Qt::Key_Escape);
    settle(h);
    EXPECT_FALSE(pane().question());
    EXPECT_TRUE(h.host->commands().empty()) << "Cancel sends nothing";

    button("Remove…")->click();
    settle(h);
    // The button is picked by its text, so the check doesn't depend on the order in which the box
    // lists its buttons.
    for (auto* b : pane().question()->buttons())
        if (b->text() == "Remove") b->click();
    settle(h);
    EXPECT_EQ(h.host->commands().back(), CommandOp{CommandOp::removeDevice{"d1"}});
}

TEST_F(PhoneTab, TheSheetFollowsTheModelAndTakesSixDigits) {
    // Replaces the whole status from SetUp with one whose pairing window is already open and has
    // no request yet.
    h.status = waitingStatus(Date::now(), 170);
    open();
    button("Pair a Phone…")->click();
    settle(h);
    ASSERT_TRUE(pane().sheet()) << "the engine opened a window";
    auto* sheet = pane().sheet();
    EXPECT_EQ(sheet->width(), 580);
    EXPECT_EQ(sheet->tile().tile().kind, PairingTile::Kind::code);

    sheet->button(PairingAction::copyLink)->click();
    EXPECT_EQ(desktop.calls.back(), "copy " + h.status.pairing->link);

    // A request in the status is what turns the sheet from showing the code to showing the phone.
    // It arrives with the next load, as it would from the engine.
    h.status.pairing->request = PairingRequest{"dev-1", "Ann's iPhone", "iPhone15,2"};
    h.sleeper.open();
    settle(h);
    EXPECT_EQ(sheet->tile().tile().kind, PairingTile::Kind::phone);
    auto& field = sheet->field();
    EXPECT_TRUE(field.isVisible());
    EXPECT_TRUE(field.hasFocus()) << "the field takes the focus when a phone asks";
    // Five digits and a space: the space doesn't count, so Return must send nothing and
    // beginPairing stays the last command.
    QTest::keyClicks(&field, "123 45");
    QTest::keyClick(&field, Qt::Key_Return);
    settle(h);
    EXPECT_FALSE(sheet->button(PairingAction::pair)->isEnabled());
    EXPECT_EQ(h.host->commands().back(), CommandOp{CommandOp::beginPairing{}}) << "Return needs six digits";
    // The sixth digit completes the code. The answer then carries "123456", without the typed
    // space.
    QTest::keyClicks(&field, "6");
    EXPECT_TRUE(sheet->button(PairingAction::pair)->isEnabled());
    QTest::keyClick(&field, Qt::Key_Return);
    settle(h);
    EXPECT_EQ(h.host->commands().back(), (CommandOp{CommandOp::answerPairing{"dev-1", "123456", true}}));
    EXPECT_FALSE(pane().sheet()) << "paired: the sheet closed";
}

TEST_F(PhoneTab, EscapeDeclinesWhileAPhoneAsksAndTheWindowClosingCancels) {
    h.status = waitingStatus(Date::now(), 170, PairingRequest{"dev-1", "Ann's iPhone", "iPhone15,2"});
    open();
    button("Pair a Phone…")->click();
    settle(h);
    ASSERT_TRUE(pane().sheet());
    QTest::keyClick(pane().sheet(), Qt::Key_Escape);
    settle(h);
    // Declining is the same command as pairing, with no digits and false as its last value.
    EXPECT_EQ(h.host->commands().back(), (CommandOp{CommandOp::answerPairing{"dev-1", "", false}}));
    EXPECT_FALSE(pane().sheet());

    // With the request gone the pairing window is still open, so the same key now cancels the
    // pairing instead of answering a phone.
    h.status.pairing->request.reset();
    button("Pair a Phone…")->click();
    settle(h);
    ASSERT_TRUE(pane().sheet());
    QTest::keyClick(pane().sheet(), Qt::Key_Escape);
    settle(h);
    EXPECT_EQ(h.host->commands().back(), CommandOp{CommandOp::cancelPairing{}})
        << "Escape cancels while waiting";
    EXPECT_FALSE(pane().sheet());

    button("Pair a Phone…")->click();
    settle(h);
    ASSERT_TRUE(pane().sheet());
    // Closes the settings window while the sheet is open. The click before it began a new pairing,
    // so the cancelPairing found below can't be the one that Escape sent.
    window->close();
    settle(h);
    EXPECT_EQ(h.host->commands().back(), CommandOp{CommandOp::cancelPairing{}});
    EXPECT_FALSE(h.model.pairingOpen());
}

/// What a scanner reads from the picture, or what it said.
std::string scanned(const QString& file) {
    // With --raw the scanner prints the bare text without the kind of code in front, and -q keeps
    // its summary out, so the output can be compared directly.
    auto output = Subprocess::run("/usr/bin/zbarimg", {"--raw", "-q", file.toStdString()}, std::nullopt,
                                  std::nullopt, std::nullopt, 30);
    auto text = std::string(output.stdout.begin(), output.stdout.end());
    // Drops the single newline the scanner puts after the text. Empty output is left alone, since
    // back() needs at least one character.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

TEST(QRTile, TheDrawnCodeReadsBack) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    std::string link = "fernbright://pair?v=1&h=Ann%27s%20MacBook&a=192.168.1.20,ann-laptop.local&p=47800&k=";
    // Adds 38 characters at a time until there are at least 420, and resize then cuts to exactly
    // 420, whatever the length of the start. The short text has 25 characters, so the two files
    // are tile-25.png and tile-420.png.
    while (link.size() < 420)
        link += "AbCdEfGhIjKlMnOpQrStUvWxYz0123456789-_";
    link.resize(420);
    for (const auto& text : {std::string("fernbright://pair?k=short"), link}) {
        PairingTile tile;
        tile.kind = PairingTile::Kind::code;
        tile.code = QRCode::modules(text);
        ASSERT_TRUE(tile.code) << text.size();
        QRTile view;
        view.render(tile);
        const auto file = folder.filePath(QString("tile-%1.png").arg(text.size()));
        ASSERT_TRUE(view.grab().save(file));
        EXPECT_EQ(scanned(file), text) << text.size() << " characters at level M";
    }
}

} // namespace
} // namespace fb::testing_app
