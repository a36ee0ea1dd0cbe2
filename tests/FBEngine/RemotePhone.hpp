#pragma once
// A phone of the link for the remote control tests: it dials the engine's listener over loopback TCP,
// says hello, and exchanges sealed frames, each step awaited on a loop of its own.

#include "FBLink/LinkError.hpp"
#include "FBLink/LinkHandshake.hpp"
#include "FBLink/LinkLoop.hpp"
#include "FBLink/LinkMessages.hpp"
#include "FBLink/LinkSocket.hpp"

#include <asio.hpp>

#include <memory>
#include <optional>

namespace fb::test {

class RemotePhone {
public:
    RemotePhone(std::uint16_t port, Bytes hostKey) : port(port), hostKey(std::move(hostKey)) {}
    ~RemotePhone() { close(); }

    LinkIdentity identity = LinkIdentity::generate();
    std::optional<Hello> sent;
    std::optional<SecureSession> session;

    std::string device() const { return identity.id(); }

    /// Dials and sends a hello; the Mac's answer frame. Throws the pipe's LinkError.
    Bytes hello(LinkPurpose purpose, const std::optional<Bytes>& secret = std::nullopt) {
        LinkEphemeral made = LinkEphemeral::generate();
        ephemeral = made;
        sent = Hello::make(purpose, identity, made, secret);
        return helloFrame(sent->frame);
    }
    /// Dials and sends the frame as it is.
    Bytes helloFrame(const Bytes& frame) {
        close();
        socket = LinkSocket::make(loop.executor(), bootClock(), {"127.0.0.1", port});
        return run([](std::shared_ptr<LinkSocket> socket, Bytes frame) -> asio::awaitable<Bytes> {
            co_await socket->open(5);
            socket->send(frame);
            Bytes answer = co_await socket->receive(LinkLimits::hello, 5);
            co_return answer;
        }(socket, frame));
    }
    /// Opens a session, or throws LinkError::refused with the Mac's reason.
    void open(LinkPurpose purpose = LinkPurpose::session, const std::optional<Bytes>& secret = std::nullopt) {
        Bytes answer = hello(purpose, secret);
        session = Handshake::accept(answer, *sent, identity, *ephemeral, hostKey);
    }
    /// Why the Mac refused this phone's session hello, checked against the Mac's key; none when welcomed.
    std::optional<Refusal> refusal(LinkPurpose purpose = LinkPurpose::session,
                                   const std::optional<Bytes>& secret = std::nullopt) {
        try {
            open(purpose, secret);
            return std::nullopt;
        } catch (const LinkError& error) {
            if (error.kind() != LinkError::Kind::refused) throw;
            return error.reason();
        }
    }

    void sendFrame(Bytes frame) { socket->send(std::move(frame)); }
    void sendSealed(const Bytes& plaintext) { sendFrame(session->seal(plaintext)); }
    void call(std::uint64_t id, const Request& request) {
        sendSealed(LinkCoding::encode(LinkCall{id, request}));
    }
    /// The next frame, opened; throws the pipe's LinkError.
    Bytes receiveSealed(double timeout = 10) {
        Bytes frame = run(socket->receive(LinkLimits::response + 1024, timeout));
        return session->open(frame, LinkLimits::response + 1024);
    }
    LinkAnswer answer(double timeout = 10) { return LinkCoding::decode<LinkAnswer>(receiveSealed(timeout)); }
    /// A call and its answer.
    Response ask(std::uint64_t id, const Request& request) {
        call(id, request);
        return answer().response;
    }
    /// Whether the Mac closes the connection within the time, sending nothing.
    bool closedByMac(double timeout = 10) {
        try {
            run(socket->receive(LinkLimits::response + 1024, timeout));
            return false;
        } catch (const LinkError& error) {
            return error.kind() != LinkError::Kind::timeout;
        }
    }
    void close() {
        if (socket) socket->close();
    }

    template <class T> T run(asio::awaitable<T> op) {
        return asio::co_spawn(loop.executor(), std::move(op), asio::use_future).get();
    }

private:
    LinkLoop loop;
    std::uint16_t port;
    Bytes hostKey;
    std::optional<LinkEphemeral> ephemeral;
    std::shared_ptr<LinkSocket> socket;
};

} // namespace fb::test
