/*
 * Pairs the phone with a Mac: it tries endpoints in turn until one opens, then holds the whole
 * conversation on that pipe. The conversation sends a signed hello, checks the answer against the
 * offer's host key, sends the sealed request, shows the code and waits for the sealed verdict.
 * Failures are caught as values on the way, so that the next endpoint can be tried or the pipe
 * closed before they are thrown on.
 */
#include "LinkClient.hpp"

#include "LinkAwait.hpp"
#include "LinkError.hpp"

#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>

namespace fb {

namespace {

constexpr double openTimeout = 4;
constexpr double helloAnswerTimeout = 8;

/// The offer's endpoints with the one that worked first, when it is one of them.
std::vector<LinkEndpoint> reachedFirst(std::vector<LinkEndpoint> endpoints, const LinkEndpoint& reached) {
    auto found = std::find(endpoints.begin(), endpoints.end(), reached);
    // Only the found endpoint moves and the others keep their order: A, B, C with C reached
    // becomes C, A, B.
    if (found != endpoints.end()) std::rotate(endpoints.begin(), found, found + 1);
    return endpoints;
}

asio::awaitable<bool> opened(std::shared_ptr<LinkPipe> pipe) {
    co_await pipe->open(openTimeout);
    co_return true;
}

/// Pairing on an open pipe: the hello, the request, the code while the Mac user types it, the verdict.
asio::awaitable<HostPairing>
converse(std::shared_ptr<LinkPipe> pipe, LinkClock& clock, const PairingOffer& offer,
         const LinkIdentity& identity, const DeviceInfo& device, const LinkEndpoint& reached,
         const std::function<asio::awaitable<void>(const std::string&)>& onCode) {
    auto ephemeral = LinkEphemeral::generate();
    Hello hello = Hello::make(LinkPurpose::pair, identity, ephemeral, offer.secret);
    pipe->send(hello.frame);
    Bytes answer = co_await pipe->receive(LinkLimits::hello, helloAnswerTimeout);
    // Throws unless the host key from the offer signed the answer, so the device information below
    // is sent only after that check.
    SecureSession session = Handshake::accept(answer, hello, identity, ephemeral, offer.hostKey);
    pipe->send(session.seal(LinkCoding::encode(PairAsk{device})));

    std::string code = session.code();
    // The verdict is read only after this returns, so the callback must not wait for the pairing
    // to end.
    co_await onCode(code);
    // An offer with 120 seconds left waits 150; one with 5 left, or expired meanwhile, waits 40.
    double wait = std::max(offer.expiresAt.secondsSince(clock.now()), 10.0) + 30;
    Bytes frame = co_await pipe->receive(LinkLimits::pairing, wait);
    auto verdict = LinkCoding::decode<PairAnswer>(session.open(frame, LinkLimits::pairing));
    if (!verdict.ok)
        throw LinkError::failed(verdict.message.empty() ? "The Mac declined to pair." : verdict.message);
    // Only the offer's endpoints are kept; an extra endpoint that was reached is not added.
    co_return HostPairing{offer.hostKey, verdict.hostName.empty() ? offer.hostName : verdict.hostName,
                          reachedFirst(offer.endpoints, reached), clock.now()};
}

// Takes its arguments by value because converse holds references to them while suspended, and this
// coroutine's frame outlives it.
asio::awaitable<HostPairing> pairWith(LinkClient::Transport transport, PairingOffer offer,
                                      LinkIdentity identity, DeviceInfo device,
                                      std::vector<LinkEndpoint> extra,
                                      std::function<asio::awaitable<void>(const std::string&)> onCode) {
    auto& clock = *transport.clock;
    if (offer.expiresAt <= clock.now()) throw LinkError::refused(Refusal::pairingClosed);

    // Every endpoint once, in order, duplicates kept; the relay is never used for pairing.
    std::vector<LinkEndpoint> endpoints = extra;
    endpoints.insert(endpoints.end(), offer.endpoints.begin(), offer.endpoints.end());
    // Thrown when no endpoint yields a pipe; otherwise the latest failure to open replaces it.
    std::exception_ptr last = std::make_exception_ptr(LinkError::unreachable());
    for (const auto& endpoint : endpoints) {
        auto pipe = transport.dial(endpoint);
        if (!pipe) continue;
        auto opening = outcomeOf(opened(pipe));
        auto [failure, open] = co_await std::move(opening);
        if (failure) {
            last = failure;
            continue;
        }
        // The first endpoint that opens is the only one used; every way out closes it.
        auto conversing = outcomeOf(converse(pipe, clock, offer, identity, device, endpoint, onCode));
        auto [error, pairing] = co_await std::move(conversing);
        pipe->close();
        if (error) std::rethrow_exception(error);
        co_return pairing;
    }
    std::rethrow_exception(last);
}

} // namespace

asio::awaitable<HostPairing>
LinkClient::pair(Transport transport, PairingOffer offer, LinkIdentity identity, DeviceInfo device,
                 std::vector<LinkEndpoint> extra,
                 std::function<asio::awaitable<void>(const std::string&)> onCode) {
    // Copied first, since the transport is moved away in the next statement.
    auto executor = transport.executor;
    auto pairing = pairWith(std::move(transport), std::move(offer), std::move(identity), std::move(device),
                            std::move(extra), std::move(onCode));
    co_return co_await asio::co_spawn(executor, std::move(pairing), asio::use_awaitable);
}

} // namespace fb
