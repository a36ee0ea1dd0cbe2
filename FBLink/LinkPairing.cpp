#include "LinkClient.hpp"

#include "LinkError.hpp"

#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>

// g++ 12 pairs Asio's coroutine frame allocator with the wrong delete here (a false positive).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace fb {

namespace {

constexpr double openTimeout = 4;
constexpr double helloAnswerTimeout = 8;

/// The offer's endpoints with the one that worked first, when it is one of them.
std::vector<LinkEndpoint> reachedFirst(std::vector<LinkEndpoint> endpoints, const LinkEndpoint& reached) {
    auto found = std::find(endpoints.begin(), endpoints.end(), reached);
    if (found != endpoints.end()) std::rotate(endpoints.begin(), found, found + 1);
    return endpoints;
}

asio::awaitable<HostPairing> pairWith(LinkClient::Transport transport, PairingOffer offer, LinkIdentity identity,
                                     DeviceInfo device, std::vector<LinkEndpoint> extra,
                                     std::function<asio::awaitable<void>(std::string)> onCode) {
    auto& clock = *transport.clock;
    if (offer.expiresAt <= clock.now()) throw LinkError::refused(Refusal::pairingClosed);

    // Every endpoint once, in order, duplicates kept; the relay is never used for pairing.
    std::vector<LinkEndpoint> endpoints = extra;
    endpoints.insert(endpoints.end(), offer.endpoints.begin(), offer.endpoints.end());
    std::exception_ptr last = std::make_exception_ptr(LinkError::unreachable());
    std::shared_ptr<LinkPipe> pipe;
    LinkEndpoint reached;
    for (const auto& endpoint : endpoints) {
        auto candidate = transport.dial(endpoint);
        if (!candidate) continue;
        try {
            co_await candidate->open(openTimeout);
            pipe = candidate;
            reached = endpoint;
            break;
        } catch (...) {
            last = std::current_exception();
        }
    }
    if (!pipe) std::rethrow_exception(last);

    try {
        auto ephemeral = LinkEphemeral::generate();
        Hello hello = Hello::make(LinkPurpose::pair, identity, ephemeral, offer.secret);
        pipe->send(hello.frame);
        Bytes answer = co_await pipe->receive(LinkLimits::hello, helloAnswerTimeout);
        SecureSession session = Handshake::accept(answer, hello, identity, ephemeral, offer.hostKey);
        pipe->send(session.seal(LinkCoding::encode(PairAsk{device})));

        co_await onCode(session.code());
        double wait = std::max(offer.expiresAt.secondsSince(clock.now()), 10.0) + 30;
        Bytes frame = co_await pipe->receive(LinkLimits::pairing, wait);
        auto verdict = LinkCoding::decode<PairAnswer>(session.open(frame, LinkLimits::pairing));
        pipe->close();
        if (!verdict.ok)
            throw LinkError::failed(verdict.message.empty() ? "The Mac declined to pair." : verdict.message);
        co_return HostPairing{offer.hostKey, verdict.hostName.empty() ? offer.hostName : verdict.hostName,
                              reachedFirst(offer.endpoints, reached), clock.now()};
    } catch (...) {
        pipe->close();
        throw;
    }
}

} // namespace

asio::awaitable<HostPairing> LinkClient::pair(Transport transport, PairingOffer offer, LinkIdentity identity,
                                              DeviceInfo device, std::vector<LinkEndpoint> extra,
                                              std::function<asio::awaitable<void>(std::string)> onCode) {
    auto executor = transport.executor;
    co_return co_await asio::co_spawn(executor,
                                      pairWith(std::move(transport), std::move(offer), std::move(identity),
                                              std::move(device), std::move(extra), std::move(onCode)),
                                      asio::use_awaitable);
}

} // namespace fb
