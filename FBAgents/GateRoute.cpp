/*
 * Parses a request head into either a destination with the first bytes to send or a refusal, and
 * decides which addresses are shielded. routeRequest checks in a fixed order: the shape of the
 * request line, the credentials, the target, then the port range. The helpers work on views into
 * the caller's text, and what is returned in a GateRequest is copied out of them. Nothing is kept
 * between calls; even the machine's own addresses are read anew.
 */
#include "FBAgents/GateRoute.hpp"

#include "FBAgents/GateURL.hpp"
#include "FBAgents/TextLines.hpp"
#include "FBCore/Unicode.hpp"

#include <openssl/crypto.h>

#include <charconv>
#include <memory>

#include <ifaddrs.h>
#include <netinet/in.h>

namespace fb {
namespace {

// With dropEmpty false there is at least one piece, even for empty text, which is why routeRequest
// may take lines[0] unchecked. The pieces are views and live only as long as the text.
std::vector<std::string_view> split(std::string_view text, std::string_view separator, bool dropEmpty) {
    std::vector<std::string_view> pieces;
    for (std::size_t start = 0;;) {
        auto end = text.find(separator, start);
        auto piece = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!dropEmpty || !piece.empty()) pieces.push_back(piece);
        if (end == std::string_view::npos) return pieces;
        start = end + separator.size();
    }
}

std::string headerName(std::string_view line) {
    // Without a colon the whole line counts as the name.
    return unicode::lowercased(line.substr(0, line.find(':')));
}

bool authorized(const std::vector<std::string_view>& headers, std::string_view expected) {
    for (auto line : headers) {
        auto colon = line.find(':');
        if (colon == std::string_view::npos || headerName(line) != "proxy-authorization") continue;
        auto value = trimSpacesAndTabs(line.substr(colon + 1));
        // The lengths must match before CRYPTO_memcmp reads both buffers; its running time does
        // not tell where they differ.
        if (value.size() == expected.size() &&
            CRYPTO_memcmp(value.data(), expected.data(), value.size()) == 0)
            return true;
    }
    return false;
}

} // namespace

std::string GateRefusal::bytes() const {
    std::string body = text + "\n";
    std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
    // The challenge tells a client which kind of credentials to send.
    if (status == 407) answer += "Proxy-Authenticate: Basic realm=\"Fern Bright\"\r\n";
    // The length includes the added line feed: "No host to connect to." has 22 characters and is
    // announced as 23.
    answer += "Content-Type: text/plain; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
              "\r\nConnection: close\r\n\r\n";
    return answer + body;
}

GateRefusal GateRefusal::notUnderstood() {
    return {400, "Bad Request", "Fern Bright's network gate did not understand the request."};
}
GateRefusal GateRefusal::notHTTP() {
    return {400, "Bad Request", "Fern Bright's network gate passes on http:// and https:// requests only."};
}
GateRefusal GateRefusal::noHost() {
    return {400, "Bad Request", "No host to connect to."};
}
GateRefusal GateRefusal::noPort() {
    return {400, "Bad Request", "No port to connect to."};
}
GateRefusal GateRefusal::forbidden(std::string_view host) {
    return {403, "Forbidden", "Fern Bright did not let this task connect to " + std::string(host) + "."};
}
GateRefusal GateRefusal::unauthorized() {
    return {407, "Proxy Authentication Required",
            "Fern Bright's network gate answers only the proxy address it gave this task."};
}

std::optional<GateTarget> connectTarget(std::string_view target) {
    // The last colon separates the port, so the colons of an IPv6 host stay with it: "[::1]:443"
    // gives "::1" and 443.
    auto colon = target.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view portText = target.substr(colon + 1);
    // from_chars does not accept a plus sign. A minus it does accept, and routeRequest's range
    // check then refuses the result.
    if (!portText.empty() && portText[0] == '+') portText.remove_prefix(1);
    std::int64_t port = 0;
    auto [end, error] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    // The number must fill the whole text: "443x" stops early and is refused, as is a value that
    // overflows.
    if (portText.empty() || error != std::errc() || end != portText.data() + portText.size())
        return std::nullopt;
    std::string_view host = target.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (host.empty()) return std::nullopt;
    return GateTarget{std::string(host), port};
}

std::variant<GateRequest, GateRefusal> routeRequest(std::string_view head, std::string_view rest,
                                                    std::string_view authorization) {
    auto lines = split(head, "\r\n", false);
    // Dropping empty pieces tolerates repeated spaces between the three parts.
    auto pieces = split(lines[0], " ", true);
    if (pieces.size() != 3) return GateRefusal::notUnderstood();
    std::vector<std::string_view> headers(lines.begin() + 1, lines.end());
    // Tested before the target is looked at, so a caller without the token learns nothing about
    // how it would be routed.
    if (!authorized(headers, authorization)) return GateRefusal::unauthorized();

    GateRequest request;
    if (unicode::lowercased(pieces[0]) == "connect") {
        auto target = connectTarget(pieces[1]);
        if (!target) return GateRefusal::noHost();
        request = {target->host, target->port, true, std::string(rest)};
    } else {
        auto url = GateURL::parse(pieces[1]);
        // Only plain http may come in absolute form; https has to arrive through CONNECT.
        if (!url || unicode::lowercased(url->scheme) != "http" || url->host.empty())
            return GateRefusal::notHTTP();
        // A server expects the path alone: an empty path with the query "q=1" becomes "/?q=1".
        std::string path = url->path.empty() ? "/" : url->path;
        if (url->query) path += "?" + *url->query;
        std::string rewritten = std::string(pieces[0]) + " " + path + " " + std::string(pieces[2]) + "\r\n";
        for (auto line : headers) {
            auto name = headerName(line);
            // The proxy headers concern this hop only, and proxy-authorization carries the
            // session's token, which the server must not see.
            if (name != "proxy-connection" && name != "proxy-authorization" && name != "connection")
                rewritten += std::string(line) + "\r\n";
        }
        // Only this one head is routed, so the server is asked to close after its answer instead
        // of waiting for a second request.
        rewritten += "Connection: close\r\n\r\n";
        request = {url->host, url->port.value_or(80), false, rewritten + std::string(rest)};
    }
    // Covers both branches and lets the caller narrow the 64-bit port to int without loss.
    if (request.port < 1 || request.port > 65535) return GateRefusal::noPort();
    return request;
}

std::vector<asio::ip::address> interfaceAddresses() {
    std::vector<asio::ip::address> found;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return found;
    // Owned at once, so the list is freed even if push_back throws.
    std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owned(list, ::freeifaddrs);
    for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        // An interface may be listed without an address.
        if (!entry->ifa_addr) continue;
        if (entry->ifa_addr->sa_family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
            // The system stores the address in network order; address_v4 takes host order.
            found.push_back(asio::ip::address_v4(ntohl(in->sin_addr.s_addr)));
        } else if (entry->ifa_addr->sa_family == AF_INET6) {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
            asio::ip::address_v6::bytes_type bytes;
            std::copy(std::begin(in6->sin6_addr.s6_addr), std::end(in6->sin6_addr.s6_addr), bytes.begin());
            found.push_back(asio::ip::address_v6(bytes));
        }
    }
    return found;
}

bool isShielded(const asio::ip::address& address) {
    return isShielded(address, interfaceAddresses());
}

bool isShielded(const asio::ip::address& address, const std::vector<asio::ip::address>& own) {
    if (address.is_v6()) {
        auto v6 = address.to_v6();
        if (v6.is_v4_mapped()) return isShielded(asio::ip::make_address_v4(asio::ip::v4_mapped, v6), own);
        auto bytes = v6.to_bytes();
        bool isOwn = std::any_of(own.begin(), own.end(), [&](const asio::ip::address& mine) {
            return mine.is_v6() && mine.to_v6().to_bytes() == bytes; // whatever the scope
        });
        // The mask ignores the lowest bit of the first byte, so both fc and fd, the unique local
        // range, match.
        return isOwn || v6.is_loopback() || v6.is_unspecified() || v6.is_link_local() ||
               (bytes[0] & 0xFE) == 0xFC;
    }
    if (std::find(own.begin(), own.end(), address) != own.end()) return true;
    auto value = address.to_v4().to_uint();
    auto within = [value](std::uint32_t network, int bits) {
        return (value >> (32 - bits)) == (network >> (32 - bits));
    };
    return within(0x7F000000, 8) || within(0x0A000000, 8) || within(0xAC100000, 12) ||
           within(0xC0A80000, 16) || within(0xA9FE0000, 16) || within(0x64400000, 10) ||
           within(0x00000000, 8);
}

} // namespace fb
