/*
 * Drives a PairingController over the harness model with no window on screen. A test puts a
 * RemoteStatus into the model, calls follow so that the controller notices the change, and then
 * compares the PairingView computed for a chosen time. User input goes in through setDigits,
 * submit, perform and escape; its effects are read from the commands sent, the desktop's recorded
 * calls, and the model's pairingOpen and pairingNote. The model's status and h.status are separate
 * copies: the second is what the host answers when the status is next requested.
 */
#include "PhoneFixture.hpp"

#include "FernbrightMac/Core/PairingController.hpp"

// The pairing sheet: its four states, the digits it takes, the countdown, Escape, and the field's reset.

namespace fb::testing_app {
namespace {

// Two steps are checked apart: enteredDigits drops everything but digits and stops at six, keeping
// each digit in its own script, and pairingCode then turns that text into 0 to 9. So "1234567"
// loses its 7, and full-width digits stay full-width in the field but not in the code.
TEST(PairingSheetDigits, EnteredTakesTheFirstSixNumbers) {
    struct Case {
        const char* typed;
        std::string entered;
        std::string code;
    };
    const Case cases[] = {
        {"123 456", "123456", "123456"},
        {"123-456", "123456", "123456"},
        {"12345", "12345", "12345"},
        {"1234567", "123456", "123456"},
        {"１２３ ４５６", "１２３４５６", "123456"},
        {"١٢٣٤٥٦", "١٢٣٤٥٦", "123456"},
        {"a1b2c3d4e5f6", "123456", "123456"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(enteredDigits(c.typed), c.entered) << c.typed;
        EXPECT_EQ(pairingCode(c.entered), c.code) << c.typed << ": digits of any script are sent as 0 to 9";
    }
}

struct PairingSheetTest : testing::Test {
    PhoneHarness h;
    std::optional<PairingController> sheet;
    RecordingDesktop desktop;
    const PairingRequest phone{"dev-1", "Ann's iPhone", "iPhone15,2"};

    // An accepted answer and Escape both set pairingOpen to false, so it has to start as true for
    // those checks to mean something.
    void SetUp() override { h.model.pairingOpen.set(true); }
    // Sets the host's answer and the model's copy together, so a status request made later returns
    // the same status instead of undoing the one under test.
    void show(RemoteStatus status) {
        h.status = status;
        h.model.remote.set(status);
        // Built once, after the model holds its first status. A request already present then is
        // the starting point and not a change, which is why a test that expects the focus to move
        // shows a status without a request first.
        if (!sheet) sheet.emplace(h.model);
        sheet->follow();
    }
    // The time is passed in, so a test moves the countdown by `later` seconds without waiting or
    // touching the model.
    PairingView view(double later = 0) { return sheet->view(h.now.adding(later), h.localizer); }
    // Keeps the order of the buttons, so comparing the result also checks their order, which the
    // tests rely on when they index v.buttons.
    static std::vector<PairingAction> actions(const PairingView& v) {
        std::vector<PairingAction> out;
        for (const auto& b : v.buttons)
            out.push_back(b.action);
        return out;
    }
};

TEST_F(PairingSheetTest, Waiting) {
    show(waitingStatus(h.now, 179.4));
    const auto v = view();
    EXPECT_EQ(v.state, PairingState::waiting);
    EXPECT_EQ(v.title, "Pair a Phone");
    // 179.4 seconds are cut to 179, which is 2 × 60 + 59.
    EXPECT_EQ(v.countdown, "Works once · expires in 2:59");
    EXPECT_EQ(actions(v), (std::vector{PairingAction::copyLink, PairingAction::cancel}));
    EXPECT_EQ(v.buttons[0].tooltip,
              "For a device that cannot scan: paste the link into Fern Bright on the phone.");
    EXPECT_EQ(v.tile.kind, PairingTile::Kind::code);
    EXPECT_EQ(v.tile.label, "Pairing code");
    EXPECT_EQ(v.tile.code, QRCode::modules(h.status.pairing->link));

    sheet->perform(PairingAction::copyLink, desktop);
    EXPECT_EQ(desktop.calls, (std::vector<std::string>{"copy " + h.status.pairing->link}));
}

TEST_F(PairingSheetTest, TheCountdownTruncatesAndTheCodeExpiresAtItsEnd) {
    show(waitingStatus(h.now, 179.4));
    EXPECT_EQ(view(179.4 - 60).countdown, "Works once · expires in 1:00");
    // With 0.4 seconds left the text already reads 0:00, yet the countdown is still there. The
    // state changes when nothing is left, at exactly 179.4.
    EXPECT_EQ(view(179).countdown, "Works once · expires in 0:00");
    const auto expired = view(179.4);
    EXPECT_EQ(expired.state, PairingState::expired);
    EXPECT_EQ(expired.title, "The code expired");
    EXPECT_EQ(expired.detail, "A pairing code works once and for three minutes.");
    EXPECT_EQ(expired.countdown, std::nullopt);
    EXPECT_EQ(actions(expired), (std::vector{PairingAction::close, PairingAction::newCode}));
    EXPECT_EQ(expired.tile.kind, PairingTile::Kind::code) << "the code stays while the status carries it";

    // A status without a pairing window also reads as expired, but now there is no link to draw,
    // so the tile falls back to the placeholder.
    RemoteStatus closed;
    closed.enabled = true;
    show(closed);
    EXPECT_EQ(view().state, PairingState::expired);
    EXPECT_EQ(view().tile.kind, PairingTile::Kind::placeholder);
}

TEST_F(PairingSheetTest, AskingTakesSixDigitsFromTheField) {
    // The request has to arrive after the controller exists; shown first, it would not count as a
    // change and typing would stay false.
    show(waitingStatus(h.now, 100));
    show(waitingStatus(h.now, 100, phone));
    EXPECT_TRUE(sheet->typing()) << "the field takes the focus when a phone asks";
    auto v = view();
    EXPECT_EQ(v.state, PairingState::asking);
    EXPECT_EQ(v.title, "“Ann's iPhone” wants to pair");
    EXPECT_EQ(v.field, (PairingField{"000 000", "Digits shown on the device"}));
    EXPECT_EQ(actions(v), (std::vector{PairingAction::decline, PairingAction::pair}));
    EXPECT_EQ(v.tile.kind, PairingTile::Kind::phone);
    EXPECT_EQ(v.tile.symbol, "iphone");
    EXPECT_EQ(v.tile.caption, "iPhone15,2");

    sheet->setDigits("12345");
    EXPECT_FALSE(view().buttons[1].enabled);
    sheet->submit();
    EXPECT_TRUE(h.sent().empty()) << "Return does nothing with five digits";

    // The seventh digit and the space are dropped, which leaves 123456, so the pair button is
    // enabled and Return sends the answer.
    sheet->setDigits("123 4567");
    EXPECT_TRUE(view().buttons[1].enabled);
    sheet->submit();
    EXPECT_EQ(h.sent().back(), (CommandOp{CommandOp::answerPairing{"dev-1", "123456", true}}));
    // The harness's default receipt reports success, and that closes the sheet.
    EXPECT_FALSE(h.model.pairingOpen()) << "paired";

    // The accepted answer closed the sheet, so it is opened again before the button is tried.
    // Button and Return must send the same command.
    h.model.pairingOpen.set(true);
    sheet->setDigits("１２３４５６");
    sheet->perform(PairingAction::pair, desktop);
    EXPECT_EQ(h.sent().back(), (CommandOp{CommandOp::answerPairing{"dev-1", "123456", true}}));

    sheet->setDigits("123456");
    sheet->perform(PairingAction::decline, desktop);
    EXPECT_EQ(h.sent().back(), (CommandOp{CommandOp::answerPairing{"dev-1", "", false}}))
        << "a decline does not read the field";
}

TEST_F(PairingSheetTest, TheTileNamesThePhone) {
    // With an empty model name the tile falls back to the iPhone symbol and the caption "Device".
    show(waitingStatus(h.now, 100, PairingRequest{"dev-2", "Tablet", ""}));
    EXPECT_EQ(view().tile.symbol, "iphone");
    EXPECT_EQ(view().tile.caption, "Device");
    show(waitingStatus(h.now, 100, PairingRequest{"dev-3", "Tablet", "iPad13,4"}));
    EXPECT_EQ(view().tile.symbol, "ipad");
}

TEST_F(PairingSheetTest, ARefusalShowsTheEnginesSentenceUntilANewCode) {
    show(waitingStatus(h.now, 100, phone));
    const std::string refusal = "Those are not the digits of the device that asked. Nothing was paired. Show "
                                "a new code and try again.";
    h.receipt = [&] { return receiptResponse(false, refusal); };
    // Changes the host's answer alone. The model still holds the request while the digits are
    // submitted and loses it when the status is loaded again.
    h.status.pairing.reset();
    sheet->setDigits("654321");
    sheet->submit();
    h.settle();
    // A refusal leaves the sheet open and is told there, not in the banner.
    EXPECT_TRUE(h.model.pairingOpen());
    EXPECT_EQ(h.model.banner(), std::nullopt);
    auto v = view();
    EXPECT_EQ(v.state, PairingState::outcome);
    EXPECT_EQ(v.title, "Nothing was paired");
    EXPECT_EQ(v.detail, refusal);
    EXPECT_EQ(actions(v), (std::vector{PairingAction::close, PairingAction::newCode}));
    EXPECT_EQ(v.tile.kind, PairingTile::Kind::placeholder);
    // No new command is sent between the two readings, so the sentence is translated when the view
    // is built and not when the reply arrives.
    h.localizer.setLanguage(AppLanguage::japanese);
    EXPECT_NE(view().detail, refusal) << "the engine's sentence is translated";
    h.localizer.setLanguage(AppLanguage::english);

    h.receipt = [] { return receiptResponse(true); };
    // Set on the host without show, so the new window can reach the model only through the status
    // load that follows the newCode command.
    h.status = waitingStatus(h.now, 180);
    sheet->perform(PairingAction::newCode, desktop);
    h.settle();
    EXPECT_EQ(h.model.pairingNote(), std::nullopt);
    EXPECT_EQ(view().state, PairingState::waiting);
    EXPECT_EQ(view().countdown, "Works once · expires in 3:00");
}

// Escape sends what the state calls for: a decline naming the device while a phone asks, and
// cancelPairing in the other three states. It needs the time because waiting and expired differ by
// nothing else.
TEST_F(PairingSheetTest, EscapeCancelsDeclinesOrCloses) {
    struct Case {
        const char* name;
        std::function<void()> setUp;
        PairingState state;
        CommandOp sent;
    };
    const Case cases[] = {
        {"waiting", [&] { show(waitingStatus(h.now, 100)); }, PairingState::waiting,
         CommandOp{CommandOp::cancelPairing{}}},
        {"asking", [&] { show(waitingStatus(h.now, 100, phone)); }, PairingState::asking,
         CommandOp{CommandOp::answerPairing{"dev-1", "", false}}},
        {"expired", [&] { show(waitingStatus(h.now, -1)); }, PairingState::expired,
         CommandOp{CommandOp::cancelPairing{}}},
        {"outcome",
         [&] {
             show(waitingStatus(h.now, 100));
             // The window has 100 seconds left, yet the note wins and the state is outcome.
             h.model.pairingNote.set("Nothing was paired.");
         },
         PairingState::outcome, CommandOp{CommandOp::cancelPairing{}}},
    };
    for (const auto& c : cases) {
        // One controller serves all the cases, and each Escape closes the sheet and clears the
        // note, so both are put back to a known start before the case's own setup runs.
        h.model.pairingOpen.set(true);
        h.model.pairingNote.set(std::nullopt);
        c.setUp();
        EXPECT_EQ(view().state, c.state) << c.name;
        sheet->escape(h.now);
        EXPECT_EQ(h.sent().back(), c.sent) << c.name;
        EXPECT_FALSE(h.model.pairingOpen()) << c.name;
        EXPECT_EQ(h.model.pairingNote(), std::nullopt) << c.name;
    }
}

TEST_F(PairingSheetTest, ANewRequestClearsTheField) {
    show(waitingStatus(h.now, 100, phone));
    EXPECT_FALSE(sheet->typing()) << "the first appearance is no change";
    sheet->setDigits("123");
    // follow returns whether the request changed. An unchanged one must keep the digits, or a
    // repeated status would wipe them while the user types.
    EXPECT_FALSE(sheet->follow()) << "the same request";
    EXPECT_EQ(sheet->digits(), "123");

    show(waitingStatus(h.now, 100, PairingRequest{"dev-2", "Other", "iPhone"}));
    EXPECT_EQ(sheet->digits(), "");
    EXPECT_TRUE(sheet->typing());

    sheet->setDigits("99");
    show(waitingStatus(h.now, 100));
    EXPECT_EQ(sheet->digits(), "");
    EXPECT_FALSE(sheet->typing()) << "the request went away";

    show(waitingStatus(h.now, 100, phone));
    sheet->setDigits("12");
    // The request is still in the status, but the sheet no longer shows it, so follow treats this
    // like a request that went away.
    h.model.pairingNote.set("Nothing was paired.");
    EXPECT_TRUE(sheet->follow()) << "a note hides the request";
    EXPECT_EQ(sheet->digits(), "");
}

TEST_F(PairingSheetTest, ALinkTooLongForACodeLeavesThePlaceholderAndTheLink) {
    auto status = waitingStatus(h.now, 100);
    // The prefix is 20 characters long, so the link comes to exactly 2,331 bytes, the most a QR
    // code holds in byte mode at level M. One byte more leaves no code to draw, while copying the
    // link still works.
    status.pairing->link = "fernbright://pair?x=" + std::string(2331 - 20, 'a');
    show(status);
    EXPECT_EQ(view().tile.kind, PairingTile::Kind::code) << "2,331 bytes still fit at level M";
    status.pairing->link += "b";
    show(status);
    const auto v = view();
    EXPECT_EQ(v.tile.kind, PairingTile::Kind::placeholder);
    EXPECT_EQ(v.state, PairingState::waiting);
    EXPECT_EQ(actions(v), (std::vector{PairingAction::copyLink, PairingAction::cancel}));
}

} // namespace
} // namespace fb::testing_app
