#include "IPCEndpoint.hpp"

#include "IPCPacket.hpp"

#include "FBCore/HostError.hpp"

namespace fb {

namespace {

std::string encoded(const Response& response) {
    try {
        return toJsonText(response, DateChannel::wire);
    } catch (const EncodeError&) {
        return {};
    }
}

} // namespace

asio::awaitable<std::string> Endpoint::exchange(std::string bytes) const {
    // The size is checked first, so an oversized packet is never decoded.
    if (bytes.size() > limit) co_return oversized();
    std::string failure;
    try {
        Packet packet = fromJsonText<Packet>(bytes, DateChannel::wire);
        if (packet.version != Packet::current)
            throw HostError(
                "The app and its background service are different versions. Quit and reopen Fern Bright.");
        // Awaited into a local first: g++ 12 destroys a co_await result inside braces twice.
        std::string answered = co_await engine(std::move(packet.request), client);
        co_return answered;
    } catch (const EncodeError&) {
        co_return std::string();
    } catch (const std::exception& error) {
        failure = error.what();
    }
    co_return encoded(Response{Response::error{failure}});
}

std::string Endpoint::oversized() {
    return encoded(Response{Response::error{"The request is too large."}});
}

} // namespace fb
