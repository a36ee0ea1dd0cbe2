#pragma once
// A stand-in for the Mac's side of the link that the client tests steer: it listens on loopback,
// admits or refuses hellos, and hands each call to a rule that answers it now, later or never.

#include "FBLink/LinkAwait.hpp"
#include "FBLink/LinkHandshake.hpp"
#include "FBLink/LinkListener.hpp"
#include "FBLink/LinkMessages.hpp"

#include "FBCore/Locked.hpp"

#include "LinkTestSupport.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/ip/address_v4.hpp>
#include <asio/use_future.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace fb::test {

class FakeMac {
public:
    /// One connection's session on the Mac's side; touched only on the io thread.
    struct Peer {
        std::shared_ptr<LinkSocket> socket;
        std::optional<SecureSession> session;
        std::vector<Bytes> sent;

        void answer(std::uint64_t id, Response response) { sendSealed(LinkCoding::answer(id, response)); }
        void sendSealed(const Bytes& plaintext) {
            Bytes frame = session->seal(plaintext);
            sent.push_back(frame);
            socket->send(frame);
        }
    };
    using CallRule = std::function<void(Peer&, std::uint64_t id, const Request&)>;

    FakeMac(asio::io_context& io, std::shared_ptr<LinkClock> clock) : io(io), clock(clock) {
        listener = LinkListener::make(io.get_executor(), clock, 0, asio::ip::address_v4::loopback());
        auto started = asio::co_spawn(io, listener->start([this](std::shared_ptr<LinkSocket> socket) {
            asio::co_spawn(this->io, serve(std::move(socket)), asio::detached);
        }),
                                      asio::use_future);
        port = started.get();
    }
    /// Closes the listener and every connection, and waits until no connection is served any more.
    ~FakeMac() {
        listener->cancel();
        closeAll();
        eventually([&] { return active == 0; });
    }

    LinkEndpoint endpoint() const { return {"127.0.0.1", port}; }

    LinkIdentity identity = LinkIdentity::generate();
    /// How a hello is answered: none to welcome it, a refusal, or silence.
    std::function<std::optional<Refusal>(const Hello&)> refuse = [](const Hello&) { return std::nullopt; };
    bool silent = false;
    /// Answers each call with a log of its id unless a test says otherwise.
    CallRule onCall = [](Peer& peer, std::uint64_t id, const Request&) {
        peer.answer(id, Response{Response::log{"answer " + std::to_string(id)}});
    };
    /// For pairing: the link's secret, and the verdict (none: never answer).
    Bytes secret;
    std::optional<PairAnswer> verdict = PairAnswer{true, "", ""};

    Locked<int> hellos{0};
    Locked<std::vector<std::uint64_t>> calls;
    Locked<std::vector<std::string>> codes;
    Locked<std::vector<DeviceInfo>> devices;
    /// Closes every connection, as a Mac that went away would.
    void closeAll() {
        asio::post(io, asio::use_future([this] {
                       for (auto& peer : peers)
                           peer->socket->close();
                   }))
            .get();
    }

private:
    asio::awaitable<void> serve(std::shared_ptr<LinkSocket> socket) {
        ++active;
        struct Done {
            std::atomic<int>& active;
            ~Done() { --active; }
        } done{active};
        auto peer = std::make_shared<Peer>();
        peer->socket = socket;
        peers.push_back(peer);
        auto conversing = outcomeOf(converse(peer));
        co_await std::move(conversing);
    }

    /// One connection until it fails or closes.
    asio::awaitable<bool> converse(std::shared_ptr<Peer> peer) {
        auto socket = peer->socket;
        {
            co_await socket->open(1);
            Bytes frame = co_await socket->receive(LinkLimits::hello);
            hellos.withLock([](int& n) { ++n; });
            Hello hello = Hello::fromFrame(frame);
            if (silent) co_return true;
            std::optional<Refusal> refusal = refuse(hello);
            if (!refusal && hello.purpose == LinkPurpose::pair && !hello.proves(secret))
                refusal = Refusal::pairingClosed;
            if (refusal) {
                socket->send(Handshake::refusal(frame, *refusal, identity), true);
                co_return true;
            }
            auto welcome = Handshake::welcome(hello, identity);
            peer->session = welcome.session;
            socket->send(welcome.frame);
            if (hello.purpose == LinkPurpose::pair) {
                Bytes ask = co_await socket->receive(LinkLimits::pairing);
                auto asked = LinkCoding::decode<PairAsk>(peer->session->open(ask, LinkLimits::pairing));
                devices.withLock([&](auto& all) { all.push_back(asked.device); });
                codes.withLock([&](auto& all) { all.push_back(peer->session->code()); });
                if (verdict) peer->sendSealed(LinkCoding::encode(*verdict));
                co_await socket->receive(1); // until the phone closes
                co_return true;
            }
            for (;;) {
                Bytes sealed = co_await socket->receive(LinkLimits::request + 1024);
                auto [callID, request] = LinkCoding::call(peer->session->open(sealed, LinkLimits::request));
                std::uint64_t id = callID;
                calls.withLock([&](auto& all) { all.push_back(id); });
                onCall(*peer, id, request);
            }
        }
    }

    asio::io_context& io;
    std::shared_ptr<LinkClock> clock;
    std::shared_ptr<LinkListener> listener;
    std::vector<std::shared_ptr<Peer>> peers;
    std::atomic<int> active = 0;

public:
    std::uint16_t port = 0;
};

} // namespace fb::test
