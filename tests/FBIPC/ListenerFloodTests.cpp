// A flood of connections at the listener's cap: connections that hold their place without completing an
// exchange (idle, stopped after a frame's length, cut inside a payload) never push out a client that has
// exchanged, and a new client still gets in; nor do connections that trickle their frames shut new
// clients out.

#include "FBIPC/IPCClient.hpp"
#include "FBIPC/IPCListener.hpp"
#include "FBIPC/IPCPacket.hpp"
#include "FBIPC/IPCSocket.hpp"

#include "FBCore/HostError.hpp"

#include "IPCTestSupport.hpp"
#include "RawPeer.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <memory>
#include <optional>
#include <vector>

namespace fb {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

/// How soon an exchange of a client that may use the service is answered, however the flood stands.
constexpr auto answerTime = 3s;

class ListenerFloodTest : public ::testing::Test {
protected:
    void SetUp() override {
        listener.emplace(
            io.io.get_executor(),
            [](Request, std::string client) -> asio::awaitable<std::string> {
                co_return toJsonText(Response{Response::log{client}}, DateChannel::wire);
            },
            service.clientID, limits);
        listener->open(socket);
        listener->resume();
    }
    void TearDown() override { io.stop(); }

    /// A client of the app's kind, whose sends give up after `answerTime`.
    std::unique_ptr<XPCHost> client() {
        return std::make_unique<XPCHost>(io.io.get_executor(), service,
                                         XPCHost::Settings{answerTime, "AB12CD34EF"});
    }
    /// Whether the client's exchange is answered.
    bool answers(XPCHost& host) {
        try {
            return std::holds_alternative<Response::log>(io.run(host.send(Request{Request::remote{}})).value);
        } catch (const HostError&) {
            return false;
        }
    }
    /// Whether the service has closed the connection.
    static bool closed(const test::RawPeer& peer) {
        char byte;
        return ::recv(peer.fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK) == 0;
    }
    /// Holds until at most `open` of the peers are left open by the service.
    static bool settlesAt(const std::vector<std::unique_ptr<test::RawPeer>>& peers, std::size_t open) {
        return test::eventually(
            [&] {
                return static_cast<std::size_t>(std::count_if(
                           peers.begin(), peers.end(), [](const auto& peer) { return !closed(*peer); })) <=
                       open;
            },
            20s, 20ms);
    }
    static std::string request(std::uint64_t id) {
        std::string packet = toJsonText(Packet{.request = Request{Request::remote{}}}, DateChannel::wire);
        return test::frame(8 + packet.size(), id, packet);
    }

    test::TempFolder root;
    test::RuntimeFolder runtime{root.path};
    test::IOThread io;
    LocalService service{"flood"};
    fs::path socket = socketPath(service);
    ListenerLimits limits;
    std::optional<Listener> listener;
};

TEST_F(ListenerFloodTest, HeldConnectionsNeverPushOutAClientThatHasExchangedAndANewClientGetsIn) {
    auto app = client();
    for (int i = 0; i < 12; ++i)
        ASSERT_TRUE(answers(*app));

    // 400 connections in three kinds, one after the other, none of which completes an exchange.
    std::string whole = request(1);
    std::vector<std::unique_ptr<test::RawPeer>> held;
    for (std::size_t kind = 0; kind < 3; ++kind) {
        for (int i = 0; i < 134 && held.size() < 400; ++i) {
            auto peer = std::make_unique<test::RawPeer>(socket);
            ASSERT_TRUE(peer->connected);
            if (kind == 1) peer->send(whole.substr(0, 4));
            if (kind == 2) peer->send(whole.substr(0, whole.size() / 2));
            held.push_back(std::move(peer));
        }
    }
    ASSERT_TRUE(settlesAt(held, limits.connections));

    EXPECT_TRUE(answers(*app)) << "the app's client lost its place";
    auto newcomer = client();
    EXPECT_TRUE(answers(*newcomer)) << "a new client was shut out";
    EXPECT_TRUE(answers(*app));
    // The newest held connections are the ones left.
    EXPECT_FALSE(closed(*held.back()));
    EXPECT_TRUE(closed(*held.front()));
}

TEST_F(ListenerFloodTest, ConnectionsThatTrickleTheirFramesDoNotShutNewClientsOut) {
    // Each has completed an exchange and sends its next frame a few bytes at a time.
    std::string next = request(2);
    std::vector<std::unique_ptr<test::RawPeer>> trickling;
    for (std::size_t i = 0; i < limits.connections; ++i) {
        auto peer = std::make_unique<test::RawPeer>(socket);
        ASSERT_TRUE(peer->send(request(1)));
        ASSERT_EQ(test::answer(*peer).first, 1u);
        ASSERT_TRUE(peer->send(next.substr(0, 5)));
        trickling.push_back(std::move(peer));
    }
    std::vector<std::unique_ptr<XPCHost>> newcomers;
    for (int attempt = 0; attempt < 5; ++attempt) {
        newcomers.push_back(client());
        EXPECT_TRUE(answers(*newcomers.back())) << "attempt " << attempt;
    }
    // Each newcomer took the place of one of them.
    EXPECT_EQ(
        std::count_if(trickling.begin(), trickling.end(), [](const auto& peer) { return closed(*peer); }), 5);
}

} // namespace
} // namespace fb
