#pragma once
// The gate's SOCKS5 client (RFC 1928, no authentication): asks an onward proxy for a TCP connection.

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include <cstdint>
#include <string>
#include <system_error>

namespace fb {

/// Errors of the SOCKS exchange: the proxy's reply codes 1 to 8, and what the client itself refuses.
enum class SocksError { notSocks5 = 100, wantsPassword = 101, nameTooLong = 102 };
const std::error_category& socksCategory();

/// Over `socket`, already connected to the proxy, opens a connection to host:port; afterwards the
/// socket carries that connection. Throws std::system_error with the transport's or the proxy's error.
asio::awaitable<void> socksConnect(asio::ip::tcp::socket& socket, std::string host, std::uint16_t port);

} // namespace fb
