#pragma once
// What the network gate makes of a request head: where it goes and the bytes the server gets first,
// or the fixed answer that refuses it.

#include <asio/ip/address.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace fb {

/// One answer the gate writes itself.
struct GateRefusal {
    int status = 400;
    std::string reason;
    std::string text;

    bool operator==(const GateRefusal&) const = default;

    /// The whole answer, byte for byte: status line, three headers, blank line, the text and a line feed.
    std::string bytes() const;

    static GateRefusal notUnderstood();
    static GateRefusal notHTTP();
    static GateRefusal noHost();
    static GateRefusal noPort();
    static GateRefusal forbidden(std::string_view host);
    static GateRefusal unauthorized();
};

struct GateRequest {
    /// As the request named it; lower-cased by the caller.
    std::string host;
    std::int64_t port = 0;
    bool tunnel = false;
    /// What the server must receive first: the bytes after a CONNECT head, or the rewritten head and the
    /// rest.
    std::string first;

    bool operator==(const GateRequest&) const = default;
};

struct GateTarget {
    std::string host;
    std::int64_t port = 0;
    bool operator==(const GateTarget&) const = default;
};

/// The host and port of a CONNECT target ("host:port", "[v6]:port"); nothing without both.
std::optional<GateTarget> connectTarget(std::string_view target);

/// Routes a request head (without its blank line) and the bytes after it. `authorization` is the
/// Proxy-Authorization value every request must carry.
std::variant<GateRequest, GateRefusal> routeRequest(std::string_view head, std::string_view rest,
                                                    std::string_view authorization);

/// This machine's own addresses, as its interfaces hold them now.
std::vector<asio::ip::address> interfaceAddresses();

/// Loopback, private, link-local, shared and unspecified addresses and this machine's `own`, which a task
/// reaches only by name.
bool isShielded(const asio::ip::address& address, const std::vector<asio::ip::address>& own);
/// The same with the interfaces' addresses of this moment.
bool isShielded(const asio::ip::address& address);

} // namespace fb
