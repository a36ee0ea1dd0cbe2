/*
 * Runs the service's end over real sockets: a Listener accepts connections, reads frames, hands
 * the requests to an engine and writes each reply under its frame's id. Some tests speak through
 * XPCHost, others through RawPeer, which sends bytes a proper client would not. The fixture's
 * engine notes a request in `reached` before it may wait at `gate`, so the count tells when an
 * exchange has begun although its answer is held back. Tests that depend on such a state wait for
 * the count before going on.
 */
#include "FBIPC/IPCClient.hpp"
#include "FBIPC/IPCListener.hpp"
#include "FBIPC/IPCPacket.hpp"
#include "FBIPC/IPCSocket.hpp"

#include "FBCore/Completion.hpp"
#include "FBCore/HostError.hpp"
#include "FBCore/Locked.hpp"

#include "IPCTestSupport.hpp"
#include "RawPeer.hpp"
#include "tests/Eventually.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <optional>
#include <set>

namespace fb {
namespace {

namespace fs = std::filesystem;

/// A listener whose engine names the client in a log reply, holds timeline requests until `gate` opens,
/// and answers diff requests with an error.
class ListenerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Built here and not with the member, so that a derived fixture's constructor can change
        // `limits` first.
        listener.emplace(
            io.io.get_executor(),
            [this](Request request, std::string client) {
                return engine(std::move(request), std::move(client));
            },
            service.clientID, limits);
        // From open() on, peers can connect and send; their frames are read only after resume().
        listener->open(socket);
        listener->resume();
    }
    // Ends the IO work while the members the engine's coroutines use, such as `gate` and
    // `reached`, still exist.
    void TearDown() override { io.stop(); }

    asio::awaitable<std::string> engine(Request request, std::string client) {
        // Noted before the wait below, so a held request already counts as reached.
        reached.withLock([&](auto& all) { all.push_back(toJsonText(request, DateChannel::wire)); });
        // Once completed, the gate stays open: timeline requests that come later pass straight
        // through.
        if (std::holds_alternative<Request::timeline>(request.value)) co_await gate.wait();
        if (std::holds_alternative<Request::diff>(request.value))
            co_return toJsonText(Response{Response::error{"That task no longer exists"}}, DateChannel::wire);
        co_return toJsonText(Response{Response::log{client}}, DateChannel::wire);
    }

    std::string logOf(Response response) { return std::get<Response::log>(response.value)._0; }
    std::size_t reachedCount() {
        return reached.withLock([](auto& all) { return all.size(); });
    }

    test::TempFolder root;
    test::RuntimeFolder runtime{root.path};
    test::IOThread io;
    LocalService service{"listen"};
    fs::path socket = socketPath(service);
    Completion<bool> gate;
    Locked<std::vector<std::string>> reached;
    ListenerLimits limits;
    std::optional<Listener> listener;
    XPCHost host{io.io.get_executor(), service, XPCHost::Settings{std::chrono::seconds(30), "AB12CD34EF"}};
};

TEST_F(ListenerTest, RequestsReachTheEngineUnderTheAppsClientName) {
    // The name comes from the service's client id, built from "listen", and not from anything in
    // the request.
    EXPECT_EQ(logOf(io.run(host.send(Request{Request::remote{}}))), "local.fernbright.listen.mac");
    try {
        io.run(host.send(Request{Request::diff{UUID::random()}}));
        ADD_FAILURE() << "the error reply was returned";
    } catch (const HostError& error) {
        EXPECT_EQ(error.description, "That task no longer exists");
    }
}

TEST_F(ListenerTest, ExchangesOfOneConnectionRunSideBySide) {
    auto held =
        asio::co_spawn(io.io, host.send(Request{Request::timeline{UUID::random(), 1, 1}}), asio::use_future);
    // Makes sure the engine holds the first exchange before the second is sent; otherwise the two
    // might not overlap.
    ASSERT_TRUE(test::eventually([&] { return reachedCount() == 1; }));
    // The held exchange does not hold up the ones after it on the same connection.
    EXPECT_EQ(logOf(io.run(host.send(Request{Request::remote{}}))), "local.fernbright.listen.mac");
    EXPECT_EQ(held.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    gate.complete(true);
    EXPECT_EQ(logOf(held.get()), "local.fernbright.listen.mac");
}

TEST_F(ListenerTest, AnOversizedRequestIsRefusedUnreadAndTheConnectionGoesOn) {
    // The two million characters of text alone put this request over the size limit.
    Request big{Request::command{Command{
        UUID::random(), CommandOp{CommandOp::sendMessage{UUID::random(), std::string(2'000'000, 'x')}}}}};
    try {
        io.run(host.send(big));
        ADD_FAILURE() << "the oversized request was answered";
    } catch (const HostError& error) {
        EXPECT_EQ(error.description, "The request is too large.");
    }
    EXPECT_EQ(logOf(io.run(host.send(Request{Request::remote{}}))), "local.fernbright.listen.mac");
    // Only the small request counts: the oversized one was answered without the engine seeing it.
    EXPECT_EQ(reachedCount(), 1u);
}

TEST_F(ListenerTest, FramesWrittenByHandGetAnswersUnderTheirIds) {
    test::RawPeer peer(socket);
    ASSERT_TRUE(peer.connected);
    std::string current = R"({"version":3,"request":{"remote":{}}})";
    std::string older = R"({"version":2,"request":{"remote":{}}})";
    // Both frames go out in one piece, so the listener has to split them itself. The length is the
    // 8 id bytes plus the payload: 8 + 37 = 45 for each.
    ASSERT_TRUE(peer.send(test::frame(8 + current.size(), 0x1122334455667788, current) +
                          test::frame(8 + older.size(), 7, older)));

    // Exchanges run side by side and may be answered in either order, so the answers are looked up
    // by id.
    std::map<std::uint64_t, std::string> answers;
    for (int i = 0; i < 2; ++i)
        answers.insert(test::answer(peer));
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(logOf(fromJsonText<Response>(answers.at(0x1122334455667788), DateChannel::wire)),
              "local.fernbright.listen.mac");
    EXPECT_EQ(std::get<Response::error>(fromJsonText<Response>(answers.at(7), DateChannel::wire).value)._0,
              "The app and its background service are different versions. Quit and reopen Fern Bright.");
}

TEST_F(ListenerTest, AServiceThatWakesDropsWhatAGoneAskerSent) {
    // A listener that does not read yet, as a service stopped by a signal: its peers' frames wait.
    LocalService asleep{"asleep"};
    Listener later(
        io.io.get_executor(),
        [this](Request request, std::string client) { return engine(std::move(request), std::move(client)); },
        asleep.clientID, limits);
    // Opened but not resumed: peers can connect and their bytes wait in the socket.
    later.open(socketPath(asleep));
    const std::string stop = toJsonText(
        Packet{.request =
                   Request{Request::command{Command{UUID::random(), CommandOp{CommandOp::stopAll{}}}}}},
        DateChannel::wire);
    const std::string remote = toJsonText(Packet{.request = Request{Request::remote{}}}, DateChannel::wire);
    {
        // The peer lives only in this block, so it has hung up with its command still unread
        // before resume() runs.
        test::RawPeer gone(socketPath(asleep));
        ASSERT_TRUE(gone.connected);
        ASSERT_TRUE(gone.send(test::frame(8 + stop.size(), 1, stop)));
    }
    test::RawPeer waiting(socketPath(asleep));
    ASSERT_TRUE(waiting.connected);
    ASSERT_TRUE(waiting.send(test::frame(8 + remote.size(), 2, remote)));

    later.resume();
    EXPECT_EQ(test::answer(waiting).first, 2u) << "a peer still there is answered";
    // Here the wait is meant to run out: for half a second no second request may turn up.
    EXPECT_FALSE(test::eventually([&] { return reachedCount() > 1; }, std::chrono::milliseconds(500)))
        << "the command of the peer that hung up never reached the engine";
    ASSERT_EQ(reachedCount(), 1u);
    EXPECT_EQ(reached.withLock([](auto& all) { return all.front(); }),
              toJsonText(Request{Request::remote{}}, DateChannel::wire));
}

TEST_F(ListenerTest, AMalformedFrameClosesItsConnection) {
    test::RawPeer peer(socket);
    ASSERT_TRUE(peer.connected);
    // A length of 4 cannot hold the 8-byte id, so there is no way to tell where the next frame
    // starts.
    ASSERT_TRUE(peer.send(test::frame(4, 1, "")));
    // An empty result means the connection ended without a single byte of answer.
    EXPECT_EQ(peer.take(1), "");
    // Other connections are served as before.
    EXPECT_EQ(logOf(io.run(host.send(Request{Request::remote{}}))), "local.fernbright.listen.mac");
}

TEST_F(ListenerTest, AProcessOfAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
    // A socket another user can reach at all: in an open folder, open to everyone.
    fs::path open = root.path / "open";
    // The other user must be able to pass through both folders and write to the socket. Otherwise
    // the file modes would stop the connection and the listener's own check would not be tested.
    fs::create_directory(open);
    ::chmod(root.path.c_str(), 0755);
    ::chmod(open.c_str(), 0777);
    fs::path shared = open / "shared.sock";
    Listener wide(
        io.io.get_executor(),
        [this](Request request, std::string client) { return engine(std::move(request), std::move(client)); },
        service.clientID);
    wide.open(shared);
    ::chmod(shared.c_str(), 0777);
    // Resumed only after the mode of the socket file is set; open() has to come first because it
    // creates that file.
    wide.resume();

    std::string packet = R"({"version":3,"request":{"remote":{}}})";
    // Built before the fork, so the child does not have to allocate memory for it.
    std::string bytes = test::frame(8 + packet.size(), 1, packet);
    pid_t child = ::fork();
    // The group is changed before the user, since a process that is no longer root may not change
    // its group. The child leaves through _exit(), so it runs none of the parent's test teardown
    // or destructors.
    if (child == 0) {
        // Only system calls from here on: this is the child of a threaded process.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        test::RawPeer peer(shared);
        if (!peer.connected) ::_exit(3);
        // The listener may already have closed the connection: that is the refusal, not a failure.
        peer.send(bytes);
        // An end of stream (0) and a reset connection (-1) both count as refused; only a byte that
        // arrives means the request was answered.
        char byte;
        ::_exit(::read(peer.fd, &byte, 1) > 0 ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The exit code has a meaning only if the child left by itself and was not ended by a signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: answered, 2: could not change user, 3: could not connect";
    EXPECT_EQ(reachedCount(), 0u);
}

/// A listener with small limits: two connections, two unanswered exchanges, a short frame time.
class BoundedListenerTest : public ListenerTest {
protected:
    // The inner pair limits one connection to two unanswered exchanges and 1 MiB of unwritten
    // answers; 200 ms is the time a begun frame has to arrive in full.
    BoundedListenerTest() { limits = ListenerLimits{2, {2, 1 << 20}, std::chrono::milliseconds(200)}; }

    static std::string frameOf(std::uint64_t id, Request request) {
        std::string packet = toJsonText(Packet{.request = std::move(request)}, DateChannel::wire);
        return test::frame(8 + packet.size(), id, packet);
    }
    static std::string timelineFrame(std::uint64_t id) {
        return frameOf(id, Request{Request::timeline{UUID::random(), 1, 1}});
    }
};

TEST_F(BoundedListenerTest, AClientThatLeavesItsAnswersIsNotReadUntilItTakesThemAndOthersAreServed) {
    test::RawPeer flooder(socket);
    ASSERT_TRUE(flooder.connected);
    std::string flood;
    for (std::uint64_t id = 1; id <= 50; ++id)
        flood += timelineFrame(id);
    // All 50 frames are sent before any answer is read. The engine gets two, which is the limit of
    // unanswered exchanges, and the gate keeps both open.
    ASSERT_TRUE(flooder.send(flood));
    ASSERT_TRUE(test::eventually([&] { return reachedCount() == 2; }));

    // Another client is answered while the flooder's other 48 frames stay unread.
    EXPECT_EQ(logOf(io.run(host.send(Request{Request::remote{}}))), "local.fernbright.listen.mac");
    // Two held timelines and the other client's request. A higher count would mean the flooder was
    // read past its limit.
    EXPECT_EQ(reachedCount(), 3u);

    // Each answer now makes room for another frame, so the remaining 48 are read bit by bit as the
    // peer takes its answers.
    gate.complete(true);
    std::set<std::uint64_t> answered;
    for (int i = 0; i < 50; ++i)
        answered.insert(test::answer(flooder).first);
    // 50 different ids from 50 answers: nothing was lost and nothing answered twice. With the
    // other client's request the engine has seen 51.
    EXPECT_EQ(answered.size(), 50u);
    EXPECT_EQ(*answered.begin(), 1u);
    EXPECT_EQ(reachedCount(), 51u);
}

TEST_F(BoundedListenerTest, AFrameThatDoesNotArriveInTimeClosesItsConnection) {
    test::RawPeer idle(socket), slow(socket);
    ASSERT_TRUE(idle.connected && slow.connected);
    std::string frame = frameOf(1, Request{Request::remote{}});
    // 5 of the 12 header bytes begin a frame, so the 200 ms start to run for this connection.
    ASSERT_TRUE(slow.send(frame.substr(0, 5)));
    EXPECT_EQ(slow.take(1), "");

    // A connection that has begun no frame stays open however long it waits.
    ASSERT_TRUE(idle.send(frame));
    // `idle` was open for the whole time `slow` took to be closed, yet it is still served because
    // its wait came before any frame.
    EXPECT_EQ(test::answer(idle).first, 1u);
    EXPECT_EQ(reachedCount(), 1u);
}

TEST_F(BoundedListenerTest, ConnectionsPastTheCapAreClosedWhileNoneIsIdle) {
    auto first = std::make_unique<test::RawPeer>(socket);
    test::RawPeer second(socket);
    // Each waits for an answer the engine holds back, so neither is idle.
    ASSERT_TRUE(first->send(timelineFrame(1)));
    ASSERT_TRUE(second.send(timelineFrame(2)));
    ASSERT_TRUE(test::eventually([&] { return reachedCount() == 2; }));

    // Both places are taken and neither can be given up, so this connection is closed without an
    // answer.
    test::RawPeer third(socket);
    EXPECT_EQ(third.take(1), "");

    // Hanging up frees a place even though the exchange on it was never answered.
    first.reset();
    std::string request = frameOf(9, Request{Request::remote{}});
    // The listener notices the hang-up in its own time, and until then a new connection may still
    // be turned away, so each attempt uses a fresh peer.
    EXPECT_TRUE(test::eventually([&] {
        test::RawPeer next(socket);
        return next.send(request) && test::answer(next).first == 9u;
    }));
}

TEST_F(BoundedListenerTest, ANewClientTakesThePlaceOfTheConnectionIdleTheLongest) {
    test::RawPeer first(socket), second(socket);
    std::string request = frameOf(9, Request{Request::remote{}});
    // Served one after the other, so `first` has been idle longer than `second` and is the one to
    // give way.
    for (test::RawPeer* peer : {&first, &second}) {
        ASSERT_TRUE(peer->send(request));
        EXPECT_EQ(test::answer(*peer).first, 9u);
    }

    // Tried again until the answers' writes have settled and both count as idle.
    std::unique_ptr<test::RawPeer> third;
    ASSERT_TRUE(test::eventually([&] {
        third = std::make_unique<test::RawPeer>(socket);
        return third->send(request) && test::answer(*third).first == 9u;
    }));
    // `first` was closed to make the place, while `second` is still served on its old connection.
    EXPECT_EQ(first.take(1), "");
    ASSERT_TRUE(second.send(request));
    EXPECT_EQ(test::answer(second).first, 9u);
}

} // namespace
} // namespace fb
