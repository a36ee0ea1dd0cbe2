#pragma once
// The Mac's TCP listener: every accepted connection becomes a LinkSocket, handed on at once.

#include "LinkSocket.hpp"

#include <asio/ip/address.hpp>

#include <cstdint>
#include <functional>

namespace fb {

class LinkListener : public std::enable_shared_from_this<LinkListener> {
public:
    /// A listener for the port (0: any free port) on the address, every interface by default. Throws
    /// std::system_error when its socket cannot be created; binding waits for start().
    static std::shared_ptr<LinkListener> make(const asio::any_io_executor& executor,
                                              std::shared_ptr<LinkClock> clock, std::uint16_t port,
                                              std::optional<asio::ip::address> address = std::nullopt);

    /// Binds and listens, then hands every accepted socket (not yet opened) to `onConnection` on the
    /// listener's strand. Gives the bound port; LinkError::failed with the system's text when binding or
    /// listening fails (the listener is then cancelled), closed when it was cancelled first.
    asio::awaitable<std::uint16_t> start(std::function<void(std::shared_ptr<LinkSocket>)> onConnection);
    /// Stops at once; sockets already accepted live on.
    void cancel();

private:
    LinkListener(asio::any_io_executor strand, std::shared_ptr<LinkClock> clock,
                 asio::ip::tcp::endpoint endpoint);
    asio::awaitable<void> accept(std::function<void(std::shared_ptr<LinkSocket>)> onConnection);

    asio::any_io_executor strand;
    std::shared_ptr<LinkClock> clock;
    asio::ip::tcp::acceptor acceptor;
    asio::ip::tcp::endpoint endpoint;
    bool cancelled = false;
};

} // namespace fb
