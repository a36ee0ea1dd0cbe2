#pragma once
// Inside the sandbox only loopback exists: each gate port is served here and carried to the gate's
// Unix socket outside.

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace fb {

class GateRelay {
public:
    /// Listens on 127.0.0.1 at each port now (throws std::system_error when it cannot); serves once
    /// the context runs.
    GateRelay(asio::io_context& context, const std::vector<std::pair<int, std::string>>& relays);

private:
    static asio::awaitable<void> accept(asio::ip::tcp::acceptor& acceptor, std::string socket);
    static asio::awaitable<void> carry(asio::ip::tcp::socket agent, std::string socket);

    std::vector<std::unique_ptr<asio::ip::tcp::acceptor>> acceptors;
};

} // namespace fb
