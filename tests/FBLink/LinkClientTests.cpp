/*
 * Runs LinkClient against a FakeMac over loopback sockets, with a manual clock, so a time-out
 * passes only when a test advances the clock. ClientTest covers sending: the order in which
 * endpoints are dialled, the fallback to a relay, and what ends a session. PairTest builds on it
 * for pairing by an offer. Work is started on an IO thread and awaited through futures on the
 * test's thread, so what the fakes record is kept behind locks or atomics.
 */
#include "FBLink/LinkClient.hpp"
#include "FBLink/LinkError.hpp"
#include "FBLink/LinkSocket.hpp"

#include "FBCore/HostError.hpp"

#include "FakeMac.hpp"
#include "LinkTestSupport.hpp"

#include <gtest/gtest.h>

namespace fb {
namespace {

Request remote() {
    return Request{Request::remote{}};
}

// Throws std::bad_variant_access for any other kind of response, which fails the test that asked.
std::string logOf(const Response& response) {
    return std::get<Response::log>(response.value)._0;
}

/// The error a future ends with: a LinkError, or its text as `failed`.
template <class T> LinkError failureOf(std::future<T>& future) {
    try {
        future.get();
    } catch (const LinkError& error) {
        // This handler stands before the general one so that a LinkError comes back unchanged and
        // can be compared whole.
        return error;
    } catch (const std::exception& error) {
        // The prefix keeps a foreign exception from passing for a LinkError with the same
        // sentence.
        return LinkError::failed(std::string("other: ") + error.what());
    }
    ADD_FAILURE() << "no error";
    // ADD_FAILURE does not leave the function, so a value must still be returned; it matches no
    // error the tests expect.
    return LinkError::failed("none");
}

/// A pipe that fails to open with a chosen error, and remembers the time-out it was given.
class DeadPipe final : public LinkPipe {
public:
    DeadPipe(LinkError error, bool relayed) : error(std::move(error)), isRelayed(relayed) {}
    // The client takes its time-outs from this value: with no relay to fall back on, the tests
    // expect open to be given exactly 4.
    double patience() const override { return 4; }
    bool relayed() const override { return isRelayed; }
    asio::awaitable<void> open(double timeout) override {
        timeouts.withLock([&](auto& all) { all.push_back(timeout); });
        throw error;
        // Never reached, but its presence makes open a coroutine, so the error is thrown when the
        // call is awaited and not when it is made.
        co_return;
    }
    void send(Bytes, bool) override {}
    asio::awaitable<Bytes> receive(std::size_t, std::optional<double>) override { throw LinkError::closed(); }
    void close() override { closed = true; }

    LinkError error;
    bool isRelayed;
    // Written by open on the IO thread and read by the test, hence the lock.
    Locked<std::vector<double>> timeouts;
    std::atomic<bool> closed = false;
};

class FakeRelay final : public LinkRelay {
public:
    asio::awaitable<std::shared_ptr<LinkPipe>> connect(Bytes deviceKey, Bytes hostKey) override {
        // Recorded before the pipe is handed out, so an empty list proves that the relay was never
        // asked.
        keys.withLock([&](auto& all) { all.emplace_back(deviceKey, hostKey); });
        co_return pipe;
    }
    // Opens with a time-out unless a test puts another pipe here. connect reads it without a lock,
    // so replace it only while no send is running.
    std::shared_ptr<DeadPipe> pipe = std::make_shared<DeadPipe>(LinkError::timeout(), true);
    Locked<std::vector<std::pair<Bytes, Bytes>>> keys;
};

/// A channel through a mailbox of patience 4, played by a loopback socket.
class RelayedSocket final : public LinkPipe {
public:
    explicit RelayedSocket(std::shared_ptr<LinkPipe> socket) : socket(std::move(socket)) {}
    // Only this value and relayed differ from the socket inside; the rest is forwarded, so a test
    // sees a real session judged by a mailbox's waiting times.
    double patience() const override { return 4; }
    bool relayed() const override { return true; }
    asio::awaitable<void> open(double timeout) override { return socket->open(timeout); }
    void send(Bytes frame, bool thenClose) override { socket->send(std::move(frame), thenClose); }
    asio::awaitable<Bytes> receive(std::size_t max, std::optional<double> timeout) override {
        return socket->receive(max, timeout);
    }
    void close() override { socket->close(); }

private:
    std::shared_ptr<LinkPipe> socket;
};

class ClientTest : public ::testing::Test {
protected:
    // Runs before any member is destroyed, so the clock is cleared while the IO thread and the Mac
    // still exist.
    void TearDown() override { clock->clear(); }

    /// TCP to loopback, recording every endpoint dialled; endpoints on port 1 give pipes that do not open.
    LinkClient::Transport transport() {
        auto tcp = LinkClient::Transport::tcp(io.io.get_executor(), clock);
        // The dial function outlives this call, so it holds its own copy of tcp; it also holds the
        // fixture, which must outlive every client made from it.
        return LinkClient::Transport{tcp.executor, clock, [this, tcp](const LinkEndpoint& endpoint) {
                                         // Recorded before the port is looked at, so endpoints
                                         // that will not open appear in the list too.
                                         dialled.withLock([&](auto& all) { all.push_back(endpoint); });
                                         std::shared_ptr<LinkPipe> pipe;
                                         if (endpoint.port == 1) {
                                             auto dead =
                                                 std::make_shared<DeadPipe>(LinkError::unreachable(), false);
                                             deadPipes.withLock([&](auto& all) { all.push_back(dead); });
                                             // Assigning to the base pointer gives this return the
                                             // same type as the one below. Returning dead itself
                                             // would make the lambda deduce two return types,
                                             // which does not compile.
                                             return pipe = dead;
                                         }
                                         return tcp.dial(endpoint);
                                     }};
    }

    std::shared_ptr<LinkClient> client(std::vector<LinkEndpoint> endpoints,
                                       std::vector<LinkEndpoint> extra = {},
                                       std::shared_ptr<LinkRelay> relay = nullptr,
                                       bool relayAllowed = false) {
        // The pairing holds the fake Mac's real key, so its signed answers are accepted;
        // relayAllowed is separate from having a relay, because a client may have one and not be
        // allowed to use it.
        HostPairing pairing{mac.identity.publicKey(), "Studio", std::move(endpoints),
                            Date::fromUnixSeconds(0)};
        return LinkClient::make(transport(), phone, pairing, std::move(extra), std::move(relay),
                                relayAllowed);
    }

    std::vector<LinkEndpoint> takeDialled() {
        // Returns the list and empties it under one lock, so the next check sees only the
        // endpoints dialled since this one.
        return dialled.withLock([](auto& all) { return std::exchange(all, {}); });
    }

    // The order of these members matters: the Mac is built from io and clock, so both must be
    // declared before it, and are destroyed after it.
    std::shared_ptr<test::ManualClock> clock = std::make_shared<test::ManualClock>();
    test::IOThread io;
    test::FakeMac mac{io.io, clock};
    LinkIdentity phone = LinkIdentity::generate();
    Locked<std::vector<LinkEndpoint>> dialled;
    Locked<std::vector<std::shared_ptr<DeadPipe>>> deadPipes;
    // Port 1 is the mark that transport looks for; the names are never resolved, since a DeadPipe
    // touches no network.
    const LinkEndpoint deadA{"dead-a", 1}, deadB{"dead-b", 1};
};

TEST_F(ClientTest, ConcurrentSendsShareOneHelloAndAnswersFindTheirCallers) {
    // The Mac holds call 1 until call 2 arrives, then answers 2 before 1.
    mac.onCall = [held = std::optional<std::uint64_t>()](auto& peer, std::uint64_t id,
                                                         const Request&) mutable {
        // held belongs to the mutable closure and so lasts from one call to the next. Answering in
        // reverse order shows that answers are matched by id and not by arrival.
        if (!held) {
            held = id;
            return;
        }
        peer.answer(id, Response{Response::log{"answer " + std::to_string(id)}});
        peer.answer(*held, Response{Response::log{"answer " + std::to_string(*held)}});
    };
    auto link = client({mac.endpoint()});
    auto first = io.start(link->send(remote()));
    auto second = io.start(link->send(remote()));
    // Compared as a set, because which of the two sends gets id 1 is not part of the promise.
    std::set<std::string> answers = {logOf(first.get()), logOf(second.get())};
    EXPECT_EQ(answers, (std::set<std::string>{"answer 1", "answer 2"}));
    EXPECT_EQ(mac.hellos.current(), 1);
    EXPECT_TRUE(io.run(link->isConnected()));
    EXPECT_FALSE(io.run(link->isRelayed()));
}

TEST_F(ClientTest, CandidatesStartWithTheLastEndpointAndAreTriedOnceEach) {
    auto link = client({deadA, mac.endpoint(), deadB}, {deadB, deadA});
    // There is no last endpoint yet, so the extras go first: deadB, deadA. Of the paired ones,
    // deadA is a repeat and is skipped, then the Mac opens and the search stops before the second
    // deadB.
    EXPECT_EQ(logOf(io.run(link->send(remote()))), "answer 1");
    EXPECT_EQ(takeDialled(), (std::vector<LinkEndpoint>{deadB, deadA, mac.endpoint()}));
    EXPECT_EQ(io.run(link->endpoint()), mac.endpoint());
    for (auto& dead : deadPipes.current())
        EXPECT_EQ(dead->timeouts.current(), std::vector<double>{4.0});

    // The Mac goes away; the next send reaches it first where it was last, and ids keep counting.
    mac.closeAll();
    // The client learns of the closed socket on its own thread, so the test polls; a send made too
    // early could still go to the old session.
    ASSERT_TRUE(test::eventually([&] { return !io.run(link->isConnected()); }));
    EXPECT_EQ(logOf(io.run(link->send(remote()))), "answer 2");
    // One dial is enough to show that the endpoint that worked is remembered. The ids go on to 2
    // although the session is new, so the count belongs to the client.
    EXPECT_EQ(takeDialled(), std::vector<LinkEndpoint>{mac.endpoint()});
    EXPECT_EQ(mac.hellos.current(), 2);
    EXPECT_EQ(mac.calls.current(), (std::vector<std::uint64_t>{1, 2}));
}

TEST_F(ClientTest, ARefusalEndsTheEstablishment) {
    // A refusal is the Mac's own signed word, so no other road can change it: deadA is not dialled
    // and the relay is not asked, although it is allowed.
    mac.refuse = [](const Hello&) { return Refusal::unknownDevice; };
    auto relay = std::make_shared<FakeRelay>();
    auto link = client({mac.endpoint(), deadA}, {}, relay, true);
    auto sent = io.start(link->send(remote()));
    EXPECT_EQ(failureOf(sent), LinkError::refused(Refusal::unknownDevice));
    EXPECT_EQ(takeDialled(), std::vector<LinkEndpoint>{mac.endpoint()});
    EXPECT_TRUE(relay->keys.current().empty());
    EXPECT_FALSE(io.run(link->isConnected()));
}

TEST_F(ClientTest, TheRelayFollowsTheEndpointsWhenAllowed) {
    auto relay = std::make_shared<FakeRelay>();
    auto link = client({deadA}, {}, relay, true);
    EXPECT_TRUE(io.run(link->canRelay()));
    // A time-out on the relay becomes a sentence that names both roads. Other relay errors, such
    // as the one further down, reach the caller as they are.
    auto silent = io.start(link->send(remote()));
    EXPECT_EQ(
        failureOf(silent),
        LinkError::failed(
            "The Mac did not answer, on this network or through iCloud. It may be asleep or turned off."));
    // With a relay to follow, a direct endpoint gets 1.5 instead of its patience of 4, so a phone
    // away from home does not wait long before the relay is tried.
    EXPECT_EQ(deadPipes.current().at(0)->timeouts.current(), std::vector<double>{1.5});
    EXPECT_EQ(relay->pipe->timeouts.current(), std::vector<double>{10});
    // The client must close a pipe that failed to open, too.
    EXPECT_TRUE(relay->pipe->closed);
    ASSERT_EQ(relay->keys.current().size(), 1u);
    EXPECT_EQ(relay->keys.current()[0], std::make_pair(phone.publicKey(), mac.identity.publicKey()));

    relay->pipe = std::make_shared<DeadPipe>(LinkError::failed("iCloud is not ready."), true);
    auto failing = io.start(link->send(remote()));
    EXPECT_EQ(failureOf(failing), LinkError::failed("iCloud is not ready."));

    io.run(link->setRelay(false));
    EXPECT_FALSE(io.run(link->canRelay()));
    auto alone = io.start(link->send(remote()));
    EXPECT_EQ(failureOf(alone), LinkError::unreachable());
    // Every send dials a new pipe, so the last one belongs to this send. With the relay turned off
    // it gets its full 4 again.
    EXPECT_EQ(deadPipes.current().back()->timeouts.current(), std::vector<double>{4.0});
}

TEST_F(ClientTest, ARelayedSessionWaitsInMultiplesOfTheMailboxesPatience) {
    // FakeRelay can only hold a DeadPipe; this relay hands out a pipe that works.
    struct Road final : LinkRelay {
        std::shared_ptr<LinkPipe> pipe;
        asio::awaitable<std::shared_ptr<LinkPipe>> connect(Bytes, Bytes) override { co_return pipe; }
    };
    auto road = std::make_shared<Road>();
    road->pipe =
        std::make_shared<RelayedSocket>(LinkSocket::make(io.io.get_executor(), clock, mac.endpoint()));
    // Takes the call and never answers, so that only the clock can end the wait.
    mac.onCall = [](auto&, std::uint64_t, const Request&) {};
    auto link = client({deadA}, {}, road, true);
    auto sent = io.start(link->send(remote()));
    // Wait for the timer before moving the clock: a step taken before the timer is set would not
    // count towards it. The same call over a direct socket waits 25.
    ASSERT_TRUE(clock->waitsFor(50));
    EXPECT_TRUE(io.run(link->isRelayed()));
    // A relayed session has no endpoint, so there is none to report or remember.
    EXPECT_EQ(io.run(link->endpoint()), std::nullopt);
    clock->advance(50);
    EXPECT_EQ(failureOf(sent), LinkError::timeout());
}

TEST_F(ClientTest, AHelloWithoutAnswerTimesOutAfterEightPatience) {
    // The socket opens but the hello gets no answer, so the caller sees a time-out and not an
    // unreachable Mac.
    mac.silent = true;
    auto link = client({mac.endpoint()});
    auto sent = io.start(link->send(remote()));
    ASSERT_TRUE(clock->waitsFor(8));
    clock->advance(8);
    EXPECT_EQ(failureOf(sent), LinkError::timeout());
}

TEST_F(ClientTest, OneUnansweredCallEndsTheSessionAndEveryWaitingCall) {
    mac.onCall = [](auto&, std::uint64_t, const Request&) {};
    auto link = client({mac.endpoint()});
    auto first = io.start(link->send(remote()));
    auto second = io.start(link->send(remote()));
    // Exactly two timers of 25 must be pending before the step. This also shows that the hello's
    // timer is gone and that an idle session keeps none of its own.
    ASSERT_TRUE(test::eventually([&] { return clock->waiting() == std::vector<double>{25, 25}; }));
    clock->advance(25);
    EXPECT_EQ(failureOf(first), LinkError::timeout());
    EXPECT_EQ(failureOf(second), LinkError::timeout());
    EXPECT_FALSE(io.run(link->isConnected()));
}

TEST_F(ClientTest, AnUnknownIdIsIgnoredAndAReplayedAnswerDropsTheSession) {
    mac.onCall = [](auto& peer, std::uint64_t id, const Request&) {
        if (id == 1) {
            // No caller waits for 999, so this answer is dropped and the session goes on to the
            // real one.
            peer.answer(999, Response{Response::log{"stray"}});
            peer.answer(id, Response{Response::log{"one"}});
        } else {
            // Sends the frame of the previous answer once more. Its number was already used, so
            // the client ends the session and the waiting call fails at once with that error
            // instead of timing out.
            peer.socket->send(peer.sent.back());
        }
    };
    auto link = client({mac.endpoint()});
    EXPECT_EQ(logOf(io.run(link->send(remote()))), "one");
    EXPECT_TRUE(io.run(link->isConnected()));
    auto replayed = io.start(link->send(remote()));
    EXPECT_EQ(failureOf(replayed), LinkError::replayed());
    EXPECT_FALSE(io.run(link->isConnected()));
}

TEST_F(ClientTest, AnErrorResponseIsAHostErrorAndKeepsTheSession) {
    mac.onCall = [](auto& peer, std::uint64_t id, const Request&) {
        peer.answer(id, Response{Response::error{"Too many requests at once."}});
    };
    auto link = client({mac.endpoint()});
    try {
        io.run(link->send(remote()));
        ADD_FAILURE() << "no error";
    } catch (const HostError& error) {
        // The Mac's error is a valid answer to this one call, so it arrives as a HostError and the
        // session stays. A LinkError would pass this handler and fail the test.
        EXPECT_EQ(error.description, "Too many requests at once.");
    }
    EXPECT_TRUE(io.run(link->isConnected()));
}

TEST_F(ClientTest, DisconnectFailsWaitingCallsAndTheNextSendConnectsAgain) {
    mac.onCall = [](auto& peer, std::uint64_t id, const Request&) {
        // Calls 1 and 2 stay unanswered. The send after the disconnect gets id 3, since ids go on
        // across sessions, and is the first to be answered.
        if (id > 2) peer.answer(id, Response{Response::log{"later"}});
    };
    auto link = client({mac.endpoint()});
    auto first = io.start(link->send(remote()));
    auto second = io.start(link->send(remote()));
    // Both calls must have reached the Mac, or the disconnect could meet a send that is still
    // connecting.
    ASSERT_TRUE(test::eventually([&] { return mac.calls.current().size() == 2; }));
    io.run(link->disconnect());
    EXPECT_EQ(failureOf(first), LinkError::closed());
    EXPECT_EQ(failureOf(second), LinkError::closed());
    EXPECT_FALSE(io.run(link->isConnected()));
    EXPECT_EQ(logOf(io.run(link->send(remote()))), "later");
    EXPECT_EQ(mac.hellos.current(), 2);
}

TEST_F(ClientTest, SubmitWorksThroughSend) {
    mac.onCall = [](auto& peer, std::uint64_t id, const Request& request) {
        EXPECT_TRUE(std::holds_alternative<Request::command>(request.value));
        // The receipt has a random UUID with no tie to the command, and submit still returns it.
        peer.answer(id, Response{Response::receipt{Receipt{UUID::random(), true, "", std::nullopt}}});
    };
    auto link = client({mac.endpoint()});
    EXPECT_TRUE(io.run(link->submit(CommandOp{CommandOp::setQueuePaused{true}})).ok);
}

class PairTest : public ClientTest {
protected:
    // The Mac keeps only the newest secret, so a second offer makes the first one useless. The
    // expiry counts from the manual clock, and a negative expiresIn gives an offer that has
    // already ended.
    PairingOffer offer(std::vector<LinkEndpoint> endpoints, double expiresIn = 180) {
        mac.secret = PairingOffer::newSecret();
        return PairingOffer{mac.identity.publicKey(), "Studio", std::move(endpoints), mac.secret,
                            clock->now().adding(expiresIn)};
    }

    std::future<HostPairing> pair(PairingOffer offer, std::vector<LinkEndpoint> extra = {}) {
        // The callback writes to the fixture, so a test must wait for the future before it ends.
        // The callback is a coroutine because pair awaits it.
        return io.start(LinkClient::pair(transport(), std::move(offer), phone, device, std::move(extra),
                                         [this](const std::string& code) -> asio::awaitable<void> {
                                             shownCodes.withLock([&](auto& all) { all.push_back(code); });
                                             co_return;
                                         }));
    }

    DeviceInfo device{"Ann's phone", "Pixel", "Android 15"};
    Locked<std::vector<std::string>> shownCodes;
};

TEST_F(PairTest, AnExpiredOfferIsRefusedWithoutDialling) {
    auto paired = pair(offer({mac.endpoint()}, -1));
    // The client gives the same error the Mac would, but from its own clock, before any dial.
    EXPECT_EQ(failureOf(paired), LinkError::refused(Refusal::pairingClosed));
    EXPECT_TRUE(takeDialled().empty());
}

TEST_F(PairTest, PairingShowsTheSessionsCodeAndPutsTheEndpointThatWorkedFirst) {
    auto paired = pair(offer({deadA, mac.endpoint()})).get();
    EXPECT_EQ(paired.hostKey, mac.identity.publicKey());
    EXPECT_EQ(paired.hostName, "Studio");
    // The offer listed deadA first. The endpoint that opened moves to the front and the others
    // keep their place behind it.
    EXPECT_EQ(paired.endpoints, (std::vector<LinkEndpoint>{mac.endpoint(), deadA}));
    EXPECT_EQ(paired.pairedAt, clock->now());
    EXPECT_EQ(shownCodes.current(), mac.codes.current());
    // Without the count, two empty lists would satisfy the comparison above.
    EXPECT_EQ(shownCodes.current().size(), 1u);
    EXPECT_EQ(mac.devices.current(), std::vector<DeviceInfo>{device});
}

TEST_F(PairTest, AnExtraEndpointThatWorkedIsNotKept) {
    mac.verdict = PairAnswer{true, "", "Studio Mac"};
    auto paired = pair(offer({deadA, deadB}), {mac.endpoint()}).get();
    // The Mac was reached through the extra endpoint, which was dialled first, but the pairing
    // keeps just the offer's endpoints in their order.
    EXPECT_EQ(paired.endpoints, (std::vector<LinkEndpoint>{deadA, deadB}));
    // The name in the verdict takes the place of the offer's.
    EXPECT_EQ(paired.hostName, "Studio Mac");
    EXPECT_EQ(takeDialled(), std::vector<LinkEndpoint>{mac.endpoint()});
}

TEST_F(PairTest, ADeclineIsAFailureWithTheMacsSentence) {
    // A decline without a reason gets a default sentence; one with a reason is passed on word for
    // word.
    mac.verdict = PairAnswer{false, "", ""};
    auto declined = pair(offer({mac.endpoint()}));
    EXPECT_EQ(failureOf(declined), LinkError::failed("The Mac declined to pair."));
    mac.verdict = PairAnswer{false, "The code did not match.", ""};
    auto mismatched = pair(offer({mac.endpoint()}));
    EXPECT_EQ(failureOf(mismatched), LinkError::failed("The code did not match."));
}

TEST_F(PairTest, AWrongSecretIsRefusedByTheMac) {
    auto wrong = offer({mac.endpoint()});
    // Changed after offer has given the Mac its secret, so the two no longer match and the proof
    // in the hello fails.
    wrong.secret = PairingOffer::newSecret();
    auto paired = pair(wrong);
    EXPECT_EQ(failureOf(paired), LinkError::refused(Refusal::pairingClosed));
}

TEST_F(PairTest, TheVerdictIsAwaitedUntilTheOfferExpiresAndThirtySecondsMore) {
    // Without a verdict the Mac leaves the pairing open, as it would while nobody has decided.
    mac.verdict = std::nullopt;
    // 100 gives 100 + 30 = 130. 5 would give 35, but a short offer still waits 40. The second
    // offer is made after the clock has moved, so it starts fresh.
    for (auto [expiresIn, wait] : {std::pair{100.0, 130.0}, std::pair{5.0, 40.0}}) {
        auto paired = pair(offer({mac.endpoint()}, expiresIn));
        ASSERT_TRUE(clock->waitsFor(wait)) << expiresIn;
        clock->advance(wait);
        EXPECT_EQ(failureOf(paired), LinkError::timeout());
    }
}

TEST_F(PairTest, NoEndpointThatOpensGivesTheLastFailure) {
    auto paired = pair(offer({deadA, deadB}));
    EXPECT_EQ(failureOf(paired), LinkError::unreachable());
    // Both endpoints are tried, in the offer's order, before the pairing gives up.
    EXPECT_EQ(takeDialled(), (std::vector<LinkEndpoint>{deadA, deadB}));
}

} // namespace
} // namespace fb
