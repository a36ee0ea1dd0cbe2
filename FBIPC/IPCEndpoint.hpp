#pragma once
// The service's side of one exchange: the size, the packet and its version are checked in that order,
// the request goes to the engine under the app's client name, and exactly one Response comes back.

#include "FBCore/WireRequests.hpp"

#include <asio/awaitable.hpp>

#include <cstddef>
#include <functional>
#include <string>

namespace fb {

class Endpoint {
public:
    /// The engine's request entry: the wire text of its Response to one request for a client name. Throws
    /// only EncodeError, when the response cannot be written.
    using Entry = std::function<asio::awaitable<std::string>(Request request, std::string client)>;

    /// The largest packet the service reads.
    static constexpr std::size_t limit = 2'000'000;

    Endpoint(Entry engine, std::string client) : engine(std::move(engine)), client(std::move(client)) {}

    /// The bytes of the Response to one packet; every failure is answered as an error reply. Empty bytes
    /// when the response cannot be encoded.
    asio::awaitable<std::string> exchange(std::string packet) const;
    /// The answer to a packet over `limit`, for a transport that skips such a packet unread.
    static std::string oversized();

    const Entry engine;
    const std::string client;
};

} // namespace fb
