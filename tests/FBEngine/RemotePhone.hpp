#pragma once
// A phone of the link for the remote control tests: it dials the engine's listener over loopback TCP, or
// its relay through a mailbox, says hello, and exchanges sealed frames, each step awaited on a loop of
// its own.

#include "FBLink/Letter.hpp"
#include "FBLink/LinkError.hpp"
#include "FBLink/LinkHandshake.hpp"
#include "FBLink/LinkLoop.hpp"
#include "FBLink/LinkMessages.hpp"
#include "FBLink/LinkSocket.hpp"
#include "FBLink/MailboxPipe.hpp"
#include "FBLink/Postman.hpp"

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

    /// From now on dials through the mailbox, from the box given, else this phone's own.
    void relayThrough(std::shared_ptr<Mailbox> mailbox, std::optional<std::string> box = std::nullopt) {
        postman = Postman::make(loop.executor(), bootClock(), std::move(mailbox),
                                box.value_or(MailboxName::device(identity.publicKey())));
    }

    void overTCP() { postman = nullptr; }

    /// Makes the next hello in `sent`, which a test may change before it goes.
    void prepare(LinkPurpose purpose, const std::optional<Bytes>& secret = std::nullopt) {
        LinkEphemeral made = LinkEphemeral::generate();
        ephemeral = made;
        sent = Hello::make(purpose, identity, made, secret);
    }
    /// Dials and sends the frame as it is; the Mac's answer frame. Throws the pipe's LinkError.
    Bytes helloFrame(const Bytes& frame) {
        close();
        socket = dial();
        return run([](std::shared_ptr<LinkPipe> socket, Bytes frame) -> asio::awaitable<Bytes> {
            co_await socket->open(5);
            socket->send(frame);
            Bytes answer = co_await socket->receive(LinkLimits::hello, 5);
            co_return answer;
        }(socket, frame));
    }
    /// Dials and sends the frame, waiting for nothing.
    void post(const Bytes& frame) {
        close();
        socket = dial();
        run([](std::shared_ptr<LinkPipe> socket, Bytes frame) -> asio::awaitable<void> {
            co_await socket->open(5);
            socket->send(frame);
        }(socket, frame));
    }
    /// Dials and says nothing.
    void connect() {
        close();
        socket = dial();
        run([](std::shared_ptr<LinkPipe> socket) -> asio::awaitable<void> {
            co_await socket->open(5);
        }(socket));
    }
    /// Sends `sent` on a new connection and opens the session, or throws LinkError::refused with the
    /// Mac's reason.
    void greet() {
        Bytes answer = helloFrame(sent->frame);
        session = Handshake::accept(answer, *sent, identity, *ephemeral, hostKey);
    }
    /// Opens a session, or throws LinkError::refused with the Mac's reason.
    void open(LinkPurpose purpose = LinkPurpose::session, const std::optional<Bytes>& secret = std::nullopt) {
        prepare(purpose, secret);
        greet();
    }
    /// Why the Mac refused this phone's hello, checked against the Mac's key; none when welcomed.
    std::optional<Refusal> refusal(LinkPurpose purpose = LinkPurpose::session,
                                   const std::optional<Bytes>& secret = std::nullopt) {
        prepare(purpose, secret);
        return refusalOfSent();
    }
    /// The same for `sent` as it is.
    std::optional<Refusal> refusalOfSent() {
        try {
            greet();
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
    std::shared_ptr<LinkPipe> dial() {
        if (!postman) return LinkSocket::make(loop.executor(), bootClock(), {"127.0.0.1", port});
        std::shared_ptr<MailboxPipe> pipe = run(postman->connect(MailboxName::host(hostKey)));
        return pipe;
    }

    LinkLoop loop;
    std::uint16_t port;
    Bytes hostKey;
    std::optional<LinkEphemeral> ephemeral;
    std::shared_ptr<Postman> postman;
    std::shared_ptr<LinkPipe> socket;
};

} // namespace fb::test
