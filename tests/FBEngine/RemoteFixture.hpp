#pragma once
// An engine whose phone access listens on loopback, with phones that dial it.

#include "EngineFixture.hpp"
#include "RemotePhone.hpp"

#include "FBLink/PairingOffer.hpp"
#include "tests/Eventually.hpp"

#include <chrono>
#include <functional>

namespace fb::test {

inline Request commandRequest(CommandOp op) {
    return Request{Request::command{Command{UUID::random(), std::move(op)}}};
}

inline std::string errorOf(const Response& response) {
    const auto* error = std::get_if<Response::error>(&response.value);
    return error ? error->_0 : "(no error)";
}

class RemoteFixture : public EngineFixture {
protected:
    /// Binds phone access to loopback, with 127.0.0.1 as the only address; not yet on.
    void onLoopback() {
        on([&] { inside().remoteControl().listenOnly(asio::ip::address_v4::loopback()); });
    }
    /// Turns phone access on over loopback; the bound port.
    std::uint16_t listen() {
        onLoopback();
        Receipt receipt = command(CommandOp{CommandOp::setRemoteAccess{true}});
        EXPECT_TRUE(receipt.ok) << receipt.message;
        return std::uint16_t(status().port);
    }
    RemoteStatus status() {
        Response response = send(Request{Request::remote{}});
        return std::get<Response::remote>(response.value)._0;
    }
    Bytes hostKey() {
        return on([&] { return inside().remoteControl().identity->publicKey(); });
    }
    std::unique_ptr<RemotePhone> phone() { return std::make_unique<RemotePhone>(port, hostKey()); }
    /// Opens a pairing window; its secret.
    Bytes offer() {
        Receipt receipt = command(CommandOp{CommandOp::beginPairing{}});
        EXPECT_TRUE(receipt.ok) << receipt.message;
        return PairingOffer::fromLink(status().pairing->link)->secret;
    }
    /// The phone proves the window's secret and asks to pair, until the Mac shows its request.
    void ask(RemotePhone& phone, const Bytes& secret,
             DeviceInfo info = {"Ada's phone", "Pixel 8", "Android 15"}) {
        phone.open(LinkPurpose::pair, secret);
        phone.sendSealed(LinkCoding::encode(PairAsk{info}));
        eventually([&] {
            RemoteStatus now = status();
            return now.pairing && now.pairing->request;
        });
    }
    PairAnswer verdict(RemotePhone& phone) { return LinkCoding::decode<PairAnswer>(phone.receiveSealed()); }
    Receipt answer(const std::string& device, const std::string& code, bool allow) {
        return command(CommandOp{CommandOp::answerPairing{device, code, allow}});
    }
    /// A phone paired through a window, its pairing connection closed.
    std::unique_ptr<RemotePhone> paired() {
        auto made = phone();
        ask(*made, offer());
        Receipt receipt = answer(made->device(), made->session->code(), true);
        EXPECT_TRUE(receipt.ok) << receipt.message;
        EXPECT_TRUE(verdict(*made).ok);
        return made;
    }
    void eventually(const std::function<bool()>& done) {
        if (!test::eventually(done)) ADD_FAILURE() << "never happened";
    }
    /// The connection holding the pairing window, if a window is open and held.
    std::optional<UUID> windowHolder() {
        return on([&] {
            const auto& pairing = inside().remoteControl().pairing;
            return pairing ? pairing->holder : std::nullopt;
        });
    }
    std::size_t connections() {
        return on([&] { return inside().remoteControl().peers.size(); });
    }
    /// The engine's periodic step at that moment.
    void tick(Date at) { run(inside().tick(at)); }
    /// A phone of the device that `other` is, with a connection of its own.
    std::unique_ptr<RemotePhone> sameDevice(const RemotePhone& other) {
        auto made = phone();
        made->identity = other.identity;
        return made;
    }

    std::uint16_t port = 0;
};

} // namespace fb::test
