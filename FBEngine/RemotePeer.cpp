/*
 * Runs one phone connection on its own strand: it reads the hello, asks for admission, completes
 * the handshake, then awaits a pairing answer or serves requests. Work that touches the state of
 * Remote is handed to the engine's executor through onEngine, which yields nothing once the alive
 * token has expired. Failures travel as exceptions up to `run`, which closes the pipe and reports
 * the end, while other endings are reported by `converse`. The session exists only after the
 * welcome, so nothing may be sealed or opened before it.
 */
#include "FBEngine/RemotePeer.hpp"

#include "FBEngine/Remote.hpp"

#include "FBLink/Letter.hpp"
#include "FBLink/LinkAwait.hpp"
#include "FBLink/LinkError.hpp"
#include "FBLink/LinkMessages.hpp"
#include "FBLink/MailboxPipe.hpp"

#include <asio/detached.hpp>

namespace fb {

namespace {

/// A call's sealed frame may exceed its plaintext limit by this much.
constexpr std::size_t sealing = 1024;

} // namespace

RemotePeer::RemotePeer(std::shared_ptr<LinkPipe> socket, Remote& remote, std::weak_ptr<int> alive,
                       asio::any_io_executor engine, asio::any_io_executor strand, LinkIdentity identity)
    : socket(std::move(socket)), strand(std::move(strand)), remote(remote), alive(std::move(alive)),
      engine(std::move(engine)), identity(std::move(identity)) {}

template <class T> asio::awaitable<std::optional<T>> RemotePeer::onEngine(asio::awaitable<T> op) {
    // An empty result means that Remote is gone and the operation never ran.
    if (alive.expired()) co_return std::nullopt;
    auto executor = engine;
    auto spawned = asio::co_spawn(executor, std::move(op), asio::use_awaitable);
    T value = co_await std::move(spawned);
    co_return value;
}

// Wraps a plain function as a coroutine for the overload above. Callers may capture locals by
// reference, because they stay suspended until the body has run.
asio::awaitable<bool> RemotePeer::onEngine(std::function<void()> body) {
    auto op = [](std::function<void()> body) -> asio::awaitable<bool> {
        body();
        co_return true;
    }(std::move(body));
    auto spawned = onEngine(std::move(op));
    std::optional<bool> done = co_await std::move(spawned);
    co_return done.has_value();
}

asio::awaitable<void> RemotePeer::end() {
    auto self = shared_from_this();
    auto closing = onEngine([self] { self->remote.peerClosed(self->key); });
    co_await std::move(closing);
}

asio::awaitable<void> RemotePeer::run() {
    auto self = shared_from_this();
    auto conversing = outcomeOf([](std::shared_ptr<RemotePeer> peer) -> asio::awaitable<bool> {
        co_await peer->converse();
        co_return true;
    }(self));
    // The outcome arrives as a value because a coroutine cannot await inside a catch block, and
    // `end` has to be awaited.
    auto [error, finished] = co_await std::move(conversing);
    if (error) {
        close();
        co_await end();
    }
}

void RemotePeer::refuse(const Bytes& frame, Refusal reason) {
    try {
        socket->send(Handshake::refusal(frame, reason, identity), true);
    } catch (const std::exception&) {
        close();
    }
}

/// Every road that fails throws: `run` then closes the pipe and ends.
asio::awaitable<void> RemotePeer::converse() {
    double patience = socket->patience();
    // The pipe sets the pace, and each stage waits a multiple of it: a patience of 2 allows 10 for
    // opening and 6 for the hello.
    co_await socket->open(5 * patience);
    Bytes frame = co_await socket->receive(LinkLimits::hello, 3 * patience);
    auto* relayed = dynamic_cast<MailboxPipe*>(socket.get());

    std::optional<Hello> parsed;
    std::optional<Refusal> unparsed;
    try {
        parsed = Hello::fromFrame(frame);
    } catch (const LinkError& error) {
        // Only a hello that carries a refusal reason gets handled here. The reason is stored and
        // dealt with after the handler, where awaiting is allowed; other errors go on to `run`.
        if (error.kind() != LinkError::Kind::refused) throw;
        unparsed = error.reason();
    }
    if (unparsed) {
        if (relayed) {
            relayed->discard();
        } else {
            refuse(frame, *unparsed);
        }
        co_await end();
        co_return;
    }
    const Hello& hello = *parsed;
    if (relayed) {
        // The mailbox that answers go to must be the one named by the key in the hello. Otherwise
        // the pipe is discarded without an answer.
        if (relayed->outbox != MailboxName::device(hello.deviceKey)) {
            relayed->discard();
            co_await end();
            co_return;
        }
        relayed->vouch();
    }
    if (alive.expired()) co_return;
    // Pairing works only over a direct connection. Refusing it before admit keeps a relayed phone
    // from becoming the holder of the window.
    if (relayed && hello.purpose == LinkPurpose::pair) {
        refuse(hello.frame, Refusal::pairingClosed);
        co_await end();
        co_return;
    }

    auto self = shared_from_this();
    Admission admission;
    auto admitting = onEngine([&] { admission = self->remote.admit(hello, self->key); });
    // False means that Remote is gone, so there is nobody to report the end to.
    if (!co_await std::move(admitting)) co_return;
    if (admission.kind == Admission::Kind::refused) {
        refuse(hello.frame, admission.reason);
        co_await end();
        co_return;
    }
    Handshake::Welcome welcome = Handshake::welcome(hello, identity);
    session = std::move(welcome.session);
    socket->send(welcome.frame);
    if (admission.kind == Admission::Kind::pair) {
        co_await pair(hello);
    } else {
        auto serving = serve(admission.device);
        co_await std::move(serving);
    }
    co_await end();
}

asio::awaitable<void> RemotePeer::pair(const Hello& hello) {
    Bytes sealed = co_await socket->receive(LinkLimits::pairing, pairingRequestTime);
    auto ask = LinkCoding::decode<PairAsk>(session->open(sealed, LinkLimits::pairing));

    // The watcher: anything from the phone, or its going away, while the Mac user decides.
    auto watching = std::make_shared<bool>(true);
    auto self = shared_from_this();
    // Any result of this read, a frame or an error, counts as the phone leaving, and
    // pairingAbandoned then wakes the suspended pairingAsked. The flag needs no lock because the
    // watcher and `pair` share the strand. Once an answer has arrived, it keeps the closing pipe
    // from being reported as an abandoned pairing.
    auto watcher = [](std::shared_ptr<RemotePeer> peer,
                      std::shared_ptr<bool> watching) -> asio::awaitable<void> {
        auto reading = outcomeOf(peer->socket->receive(1));
        co_await std::move(reading);
        if (!*watching) co_return;
        auto leaving = peer->onEngine([peer] { peer->remote.pairingAbandoned(peer->key); });
        co_await std::move(leaving);
    }(self, watching);
    asio::co_spawn(strand, std::move(watcher), asio::detached);

    auto asking = remote.pairingAsked(std::move(ask), hello.deviceKey, session->code(), key);
    auto waiting = onEngine(std::move(asking));
    std::optional<PairAnswer> answer = co_await std::move(waiting);
    *watching = false;
    if (!answer) co_return;
    socket->send(session->seal(LinkCoding::encode(*answer)), true);
}

// The device is confirmed only after its first request has opened under the session, so a hello
// alone does not count as a connection. The loop has no exit of its own: it ends when a call
// throws.
asio::awaitable<void> RemotePeer::serve(std::string device) {
    const std::size_t frameLimit = LinkLimits::request + sealing;
    Bytes first = co_await socket->receive(frameLimit, 10 * socket->patience());
    auto [id, request] = LinkCoding::call(session->open(first, LinkLimits::request));
    auto self = shared_from_this();
    bool confirmed = false;
    auto confirming = onEngine([&] { confirmed = self->remote.confirm(self->key, device); });
    if (!co_await std::move(confirming)) co_return;
    if (!confirmed) {
        close();
        co_return;
    }
    for (;;) {
        // Does not wait for the answer, so several requests can be under way and may be answered
        // out of order; the id ties each answer to its request.
        dispatch(id, std::move(request), device);
        // A phone that does not take its answers is not read until it does.
        co_await socket->room();
        Bytes next = co_await socket->receive(frameLimit);
        std::tie(id, request) = LinkCoding::call(session->open(next, LinkLimits::request));
    }
}

void RemotePeer::dispatch(std::uint64_t id, Request request, const std::string& device) {
    // The counter is touched only on the strand, so a plain integer will do. A request over the
    // limit is still answered, under its own id.
    if (inFlight >= inFlightLimit) {
        reply(id, Response{Response::error{"Too many requests at once."}});
        return;
    }
    ++inFlight;
    auto task = [](std::shared_ptr<RemotePeer> peer, std::uint64_t id, Request request,
                   std::string device) -> asio::awaitable<void> {
        auto handling = peer->remote.handleRemote(std::move(request), std::move(device), peer->key);
        auto answering = peer->onEngine(std::move(handling));
        std::optional<Response> response = co_await std::move(answering);
        // The slot is freed before the answer goes out, and also when Remote is gone and there is
        // none.
        --peer->inFlight;
        if (response) peer->reply(id, *response);
    }(shared_from_this(), id, std::move(request), device);
    asio::co_spawn(strand, std::move(task), asio::detached);
}

// An answer that is too large or cannot be sealed is replaced by a short error, so the phone is
// not left waiting. The size is checked on the plaintext, before the session is used.
void RemotePeer::reply(std::uint64_t id, const Response& response) {
    auto sealed = [&](const Response& answer) -> std::optional<Bytes> {
        try {
            Bytes plain = LinkCoding::answer(id, answer);
            if (plain.size() > LinkLimits::response) return std::nullopt;
            return session->seal(plain);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    };
    std::optional<Bytes> frame = sealed(response);
    if (!frame) frame = sealed(Response{Response::error{"The answer was too large to send."}});
    if (frame) socket->send(std::move(*frame));
}

} // namespace fb
