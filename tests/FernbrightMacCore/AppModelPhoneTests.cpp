/*
 * Checks phone pairing in an AppModel against a scripted host. The fixture connects the model to
 * the in-app engine and routes each request through one answer function: a sync gets an empty
 * reply, a remote request gets `status`, and the rest get whatever `receipt` returns at that
 * moment. Tests swap `receipt` to choose acceptance, refusal or a thrown error, then compare the
 * sheet, its note, the banner and the number of status requests.
 */
#include "AppModelFixture.hpp"

namespace fb::testing_app {
namespace {

/// A model on the in-app engine; commands get `receipt`, status requests a fixed status.
struct PhoneTest : testing::Test {
    AppHarness h;
    AppModel* model = nullptr;
    // Called through `this` for each command, so a function assigned in mid-test answers the next
    // command.
    std::function<Response()> receipt = [] { return receiptResponse(true); };
    RemoteStatus status;

    void SetUp() override {
        status.enabled = true;
        h.host->answer = [this](const Request& r) {
            if (std::holds_alternative<Request::sync>(r.value)) return syncResponse(reply({}, true));
            if (std::holds_alternative<Request::remote>(r.value)) return Response{Response::remote{status}};
            return receipt();
        };
        model = &h.make(AppHarness::embedded());
        h.await(model->connect());
    }
    // Counts from the start of the test, so a loop over cases has to compare differences.
    std::size_t reloads() const { return h.host->sent<Request::remote>().size(); }
};

TEST_F(PhoneTest, BeginningOpensTheSheetOnlyWhenTheHostOpenedAWindow) {
    // A note left from an earlier attempt has to go even when the host refuses the new one.
    model->pairingNote.set("old");
    receipt = [] { return receiptResponse(false, "Turn on phone access first."); };
    h.await(model->beginPairing());
    EXPECT_FALSE(model->pairingOpen());
    EXPECT_EQ(model->banner(), "Turn on phone access first.");
    EXPECT_EQ(model->pairingNote(), std::nullopt);
    EXPECT_EQ(reloads(), 0u);

    receipt = [] { return receiptResponse(true); };
    h.await(model->beginPairing());
    EXPECT_TRUE(model->pairingOpen());
    EXPECT_EQ(model->remote(), status) << "the new window is loaded before the sheet opens";
}

TEST_F(PhoneTest, AnAnswerClosesTheSheetUnlessAnAllowedPairingDidNotGoThrough) {
    struct Case {
        const char* name;
        bool allow;
        std::function<Response()> answer;
        bool open;
        std::optional<std::string> note;
    };
    const Case cases[] = {
        {"accepted", true, [] { return receiptResponse(true); }, false, std::nullopt},
        {"wrong digits", true, [] { return receiptResponse(false, "The code does not match."); }, true,
         "The code does not match."},
        {"exchange failed", true,
         []() -> Response { throw HostError("The background service is not reachable."); }, true,
         "The background service is not reachable."},
        {"declined, refused", false, [] { return receiptResponse(false, "No such request."); }, false,
         std::nullopt},
    };
    for (const auto& c : cases) {
        // Each case starts with an open sheet and no note, since the one before may have closed it
        // or left its reason there.
        model->pairingOpen.set(true);
        model->pairingNote.set(std::nullopt);
        receipt = c.answer;
        const auto before = reloads();
        h.await(model->answerPairing(PairingRequest{"phone-1", "Phone", "iPhone"}, "123456", c.allow));
        EXPECT_EQ(model->pairingOpen(), c.open) << c.name;
        EXPECT_EQ(model->pairingNote(), c.note) << c.name;
        if (c.open) {
            EXPECT_EQ(model->banner(), std::nullopt) << c.name << ": the reason shows once, in the sheet";
        }
        // Status requests are answered apart from `receipt`, so the reload also succeeds in the
        // case where the command throws.
        EXPECT_EQ(reloads() - before, 1u) << c.name;
    }
    // The last case declines, and the digits are still passed on with the false answer.
    EXPECT_EQ(h.host->commands().back(), (CommandOp{CommandOp::answerPairing{"phone-1", "123456", false}}));
}

// Without connect() no request can go out, so the model itself has to supply the reason and keep
// the sheet open.
TEST(AppModelPhone, AnAllowedAnswerWithoutAConnectionSaysNothingWasPaired) {
    AppHarness h;
    auto& model = h.make(AppHarness::embedded());
    model.pairingOpen.set(true);
    h.await(model.answerPairing(PairingRequest{"phone-1", "Phone", "iPhone"}, "1", true));
    EXPECT_TRUE(model.pairingOpen());
    EXPECT_EQ(model.pairingNote(), "Nothing was paired.");
    EXPECT_TRUE(h.host->requests.empty());
}

TEST_F(PhoneTest, SwitchesAndCancellingReloadTheStatusAlsoAfterARefusal) {
    // Stays in force to the end of the test, so cancelling is refused as well and still brings the
    // fourth reload.
    receipt = [] { return receiptResponse(false, "Phone access could not start."); };
    model->setRemoteAccess(true);
    model->setRemoteRelay(false);
    PairedDevice phone;
    phone.id = "phone-2";
    model->removeDevice(phone);
    // The three calls above are not awaited; settle() lets their commands and reloads finish
    // before the counts are read.
    h.settle();
    EXPECT_EQ(reloads(), 3u);
    EXPECT_EQ(model->banner(), "Phone access could not start.");

    model->pairingOpen.set(true);
    model->pairingNote.set("The code does not match.");
    model->cancelPairing();
    EXPECT_FALSE(model->pairingOpen()) << "closed before the Host answers";
    EXPECT_EQ(model->pairingNote(), std::nullopt);
    h.settle();
    EXPECT_EQ(h.host->commands(), (std::vector<CommandOp>{CommandOp{CommandOp::setRemoteAccess{true}},
                                                          CommandOp{CommandOp::setRemoteRelay{false}},
                                                          CommandOp{CommandOp::removeDevice{"phone-2"}},
                                                          CommandOp{CommandOp::cancelPairing{}}}));
    EXPECT_EQ(reloads(), 4u);
}

} // namespace
} // namespace fb::testing_app
