/*
 * Speaks the client's side of SOCKS5 over a connected socket and gives its failures readable
 * messages. The exchange goes strictly in turn: greeting, chosen method, request, reply. When
 * socksConnect returns, the whole reply has been consumed and the next byte read comes from the
 * destination. A failure leaves as std::system_error, either from the socket itself or in the
 * category defined here.
 */
#include "FBAgents/GateSocks.hpp"

#include <asio/read.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <array>
#include <vector>

namespace fb {
namespace {

class Category : public std::error_category {
public:
    const char* name() const noexcept override { return "socks5"; }
    std::string message(int code) const override {
        // Codes 1 to 8 are the proxy's own reply codes. The SocksError values share the switch, so
        // they must differ from these or it will not compile.
        switch (code) {
        case 1:
            return "The SOCKS proxy failed.";
        case 2:
            return "The SOCKS proxy does not allow this connection.";
        case 3:
            return "The network is unreachable from the SOCKS proxy.";
        case 4:
            return "The host is unreachable from the SOCKS proxy.";
        case 5:
            return "The connection was refused behind the SOCKS proxy.";
        case 6:
            return "The connection timed out behind the SOCKS proxy.";
        case 7:
            return "The SOCKS proxy does not support connecting.";
        case 8:
            return "The SOCKS proxy does not support this address type.";
        case static_cast<int>(SocksError::notSocks5):
            return "The proxy does not speak SOCKS5.";
        case static_cast<int>(SocksError::wantsPassword):
            return "The SOCKS proxy wants a user name and password.";
        case static_cast<int>(SocksError::nameTooLong):
            return "The host name is too long for SOCKS.";
        default:
            return "The SOCKS proxy answered with error " + std::to_string(code) + ".";
        }
    }
};

[[noreturn]] void fail(int code) {
    throw std::system_error(code, socksCategory());
}

} // namespace

const std::error_category& socksCategory() {
    // Error categories are compared by address, so there must be a single instance.
    static const Category category;
    return category;
}

asio::awaitable<void> socksConnect(asio::ip::tcp::socket& socket, std::string host, std::uint16_t port) {
    using asio::use_awaitable;
    // Version 5 with one method on offer, 0, which means no authentication; any other choice is
    // therefore reported as wanting a password.
    std::array<std::uint8_t, 3> greeting{5, 1, 0};
    co_await asio::async_write(socket, asio::buffer(greeting), use_awaitable);
    std::array<std::uint8_t, 2> choice{};
    co_await asio::async_read(socket, asio::buffer(choice), use_awaitable);
    if (choice[0] != 5) fail(static_cast<int>(SocksError::notSocks5));
    if (choice[1] != 0) fail(static_cast<int>(SocksError::wantsPassword));

    std::vector<std::uint8_t> request{5, 1, 0};
    std::error_code notAddress;
    // A literal address is sent in binary; a name goes unresolved, leaving the lookup to the
    // proxy.
    auto address = asio::ip::make_address(host, notAddress);
    if (!notAddress && address.is_v4()) {
        request.push_back(1);
        for (auto b : address.to_v4().to_bytes())
            request.push_back(b);
    } else if (!notAddress) {
        request.push_back(4);
        for (auto b : address.to_v6().to_bytes())
            request.push_back(b);
    } else {
        // The length travels in one byte, and a name of 256 bytes would be announced as 0.
        if (host.size() > 255) fail(static_cast<int>(SocksError::nameTooLong));
        request.push_back(3);
        request.push_back(static_cast<std::uint8_t>(host.size()));
        request.insert(request.end(), host.begin(), host.end());
    }
    // High byte first: 443 is sent as 1 and 187.
    request.push_back(static_cast<std::uint8_t>(port >> 8));
    request.push_back(static_cast<std::uint8_t>(port & 0xFF));
    co_await asio::async_write(socket, asio::buffer(request), use_awaitable);

    // Five bytes is the most that can be read before the address type, and so the reply's length,
    // is known.
    std::array<std::uint8_t, 5> reply{};
    co_await asio::async_read(socket, asio::buffer(reply), use_awaitable);
    if (reply[0] != 5) fail(static_cast<int>(SocksError::notSocks5));
    // The rest of a failed reply stays unread, so the socket cannot be used for another attempt.
    if (reply[1] != 0) fail(reply[1]);
    // The bound address: its first byte (or a name's length) is already read; then the port.
    std::size_t remaining = reply[3] == 1 ? 3 : reply[3] == 4 ? 15 : reply[3] == 3 ? reply[4] : 0;
    if (reply[3] != 1 && reply[3] != 3 && reply[3] != 4) fail(8);
    // An IPv4 reply leaves 3 + 2 = 5 bytes, ten in all. Any left unread would be taken for the
    // server's first data.
    std::vector<std::uint8_t> bound(remaining + 2);
    co_await asio::async_read(socket, asio::buffer(bound), use_awaitable);
}

} // namespace fb
