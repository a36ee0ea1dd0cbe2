// Phones through the relay's mailbox (kept in memory): hellos dropped unanswered, pairing refused before
// the engine is asked, a paired phone's commands, closed with the relay alone, and the time a welcomed
// phone has for its first request.

#include "RemoteFixture.hpp"

#include "tests/FBLink/MemoryMailbox.hpp"

#include <chrono>

namespace fb::test {
namespace {

class RemoteRelayTests : public RemoteFixture {
protected:
    void SetUp() override {
        RemoteFixture::SetUp();
        mailbox = letters;
        open();
        port = listen();
        Receipt relay = command(CommandOp{CommandOp::setRemoteRelay{true}});
        EXPECT_TRUE(relay.ok) << relay.message;
        EXPECT_TRUE(status().relay.ready);
    }

    /// How many letters were ever posted to the box; only the first letters of channels when asked.
    std::size_t postedTo(const std::string& box, bool firstOnly = false) {
        std::vector<Letter> posted = letters->posted.current();
        return std::size_t(std::count_if(posted.begin(), posted.end(), [&](const Letter& letter) {
            return letter.box == box && (!firstOnly || letter.seq == 1);
        }));
    }
    int readsOf(const std::string& box) {
        return letters->boxesAsked.withLock([&](auto& asked) { return asked[box]; });
    }
    /// Waits until the Mac took the phone's hello, the `opened`th channel to it, accepted its connection
    /// and ended it; then nothing went to the phone's box.
    void droppedUnanswered(std::size_t opened, const std::string& phoneBox) {
        const std::string macBox = MailboxName::host(hostKey());
        eventually([&] { return postedTo(macBox, true) == opened && letters->in(macBox).empty(); });
        // The Mac's postman hands a letter on in the pass that took it, before it reads again; the
        // connection is then on its way to the engine, ahead of this.
        int reads = readsOf(macBox);
        eventually([&] { return readsOf(macBox) > reads; });
        on([] { return 0; });
        eventually([&] { return connections() == 0; });
        EXPECT_EQ(postedTo(phoneBox), 0u) << "the Mac answered";
    }

    std::shared_ptr<MemoryMailbox> letters = std::make_shared<MemoryMailbox>(bootClock());
};

TEST_F(RemoteRelayTests, HellosFromAnotherDevicesBoxOrOfAnotherVersionAreDroppedUnanswered) {
    auto pairedPhone = paired();
    eventually([&] { return connections() == 0; });
    const std::string strangerBox = MailboxName::device(LinkIdentity::generate().publicKey());
    struct Case {
        std::string name;
        std::string box;
        std::uint8_t version;
    };
    // Each phone stays until the end, so that no goodbye of an earlier one is under way.
    std::vector<std::unique_ptr<RemotePhone>> phones;
    for (const Case& c : std::vector<Case>{
             {"a paired device's hello from another device's box", strangerBox, 1},
             {"a hello of another version", MailboxName::device(pairedPhone->identity.publicKey()), 2},
         }) {
        SCOPED_TRACE(c.name);
        auto& made = phones.emplace_back(sameDevice(*pairedPhone));
        made->relayThrough(letters, c.box);
        made->prepare(LinkPurpose::session);
        made->sent->frame[1] = c.version;
        made->post(made->sent->frame);
        droppedUnanswered(phones.size(), c.box);
    }
    // Over TCP, another version is told so.
    auto made = sameDevice(*pairedPhone);
    made->prepare(LinkPurpose::session);
    made->sent->frame[1] = 2;
    EXPECT_EQ(made->refusalOfSent(), Refusal::version);
}

TEST_F(RemoteRelayTests, ARelayThatKeepsFailingToReadItsBoxSaysSoUntilItReadsItAgain) {
    letters->failLetters = true;
    eventually([&] { return status().relay.problem == "unreadable"; });
    EXPECT_FALSE(status().relay.ready);
    EXPECT_TRUE(status().relay.enabled);
    letters->failLetters = false;
    eventually([&] {
        RelayStatus now = status().relay;
        return now.ready && now.problem.empty();
    });
}

TEST_F(RemoteRelayTests, PairingIsRefusedBeforeTheEngineIsAskedAndTheWindowStaysFree) {
    Bytes secret = offer();
    auto made = phone();
    made->relayThrough(letters);
    EXPECT_EQ(made->refusal(LinkPurpose::pair, secret), Refusal::pairingClosed);
    // The same hello over TCP still holds the window: its nonce was never seen.
    made->overTCP();
    EXPECT_EQ(made->refusalOfSent(), std::nullopt);
}

TEST_F(RemoteRelayTests, APairedPhoneCommandsThroughTheRelayAndOnlyThatConnectionEndsWithTheRelay) {
    auto first = paired();
    auto direct = sameDevice(*first);
    direct->open();
    ASSERT_TRUE(
        std::holds_alternative<Response::sync>(direct->ask(1, Request{Request::sync{SyncCursor{}}}).value));
    auto relayed = sameDevice(*first);
    relayed->relayThrough(letters);
    relayed->open();
    Response done = relayed->ask(1, commandRequest(CommandOp{CommandOp::setQueuePaused{false}}));
    ASSERT_TRUE(std::holds_alternative<Response::receipt>(done.value)) << errorOf(done);
    EXPECT_TRUE(std::get<Response::receipt>(done.value)._0.ok);
    EXPECT_FALSE(settings().queuePaused);

    RemoteStatus both = status();
    EXPECT_EQ(both.relayed, std::vector<std::string>{first->device()});
    EXPECT_TRUE(both.devices.at(0).connected);
    RemoteBrief brief = sync(SyncCursor{}).host.remote;
    EXPECT_EQ(brief.connected, 1) << "TCP and relayed, one device";
    EXPECT_TRUE(brief.relay);

    EXPECT_TRUE(command(CommandOp{CommandOp::setRemoteRelay{false}}).ok);
    EXPECT_TRUE(relayed->closedByMac());
    EXPECT_TRUE(
        std::holds_alternative<Response::sync>(direct->ask(2, Request{Request::sync{SyncCursor{}}}).value));
    EXPECT_TRUE(status().relayed.empty());
}

TEST_F(RemoteRelayTests, RelayedConnectionsAndTheWindowsHolderAreNotClosedToMakeRoom) {
    auto first = paired();
    // The relayed sessions wait for their first request all along.
    letters->patienceSeconds = 30;
    Bytes secret = offer();
    auto holder = phone();
    holder->open(LinkPurpose::pair, secret);
    std::vector<std::unique_ptr<RemotePhone>> relayed;
    while (relayed.size() + 1 < RemoteState::connectionLimit) {
        auto& made = relayed.emplace_back(sameDevice(*first));
        made->relayThrough(letters);
        made->prepare(LinkPurpose::session);
        made->post(made->sent->frame);
    }
    eventually([&] { return connections() == RemoteState::connectionLimit; });
    auto late = sameDevice(*first);
    late->prepare(LinkPurpose::session);
    late->post(late->sent->frame);
    EXPECT_TRUE(late->closedByMac()) << "the new connection is the one closed";
    EXPECT_EQ(on([&] {
                  const Remote& remote = inside().remoteControl();
                  std::size_t kept = 0;
                  for (const auto& [key, connection] : remote.peers)
                      kept += connection.relayed || key == remote.pairing->holder;
                  return kept;
              }),
              RemoteState::connectionLimit);
}

TEST_F(RemoteRelayTests, AWelcomedPhoneThatSendsNothingIsClosedAfterTenTimesTheMailboxsPatience) {
    auto first = paired();
    letters->patienceSeconds = 0.3;
    auto silent = sameDevice(*first);
    silent->relayThrough(letters);
    auto began = std::chrono::steady_clock::now();
    silent->open();
    EXPECT_TRUE(silent->closedByMac(30));
    std::chrono::duration<double> waited = std::chrono::steady_clock::now() - began;
    EXPECT_GE(waited.count(), 10 * 0.3);
    EXPECT_LT(waited.count(), 10) << "a TCP pipe's limit, not one of the mailbox's patience";
    eventually([&] { return connections() == 0; });
}

} // namespace
} // namespace fb::test
