/*
 * Checks, without opening a connection, how a proxy request head becomes either a target to
 * connect to or a refusal, and which addresses count as shielded. The helper `route` adds a valid
 * token to a bare request line, so the request table varies just the line, while the header test
 * builds its own heads to vary the token. Results are compared as whole values, so a change to one
 * byte of the forwarded head fails a case.
 */
#include "FBAgents/GateRoute.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace fb {
namespace {

const std::string auth = "Basic dG9rZW4=";
const std::string authLine = "Proxy-Authorization: Basic dG9rZW4=";

// The head is passed without its closing blank line; `rest` stands for bytes that had already
// arrived behind it.
std::variant<GateRequest, GateRefusal> route(const std::string& requestLine, std::string_view rest = {}) {
    return routeRequest(requestLine + "\r\n" + authLine, rest, auth);
}

TEST(GateRoute, ConnectTargets) {
    struct Case {
        std::string target;
        std::optional<GateTarget> expected;
    };
    // The last colon splits host from port, so `::1:443` gives `::1` and 443, and brackets are
    // stripped. Case is kept and the number is not range checked: `h:-1` parses to -1, and it is
    // routing that later turns 0 or 70000 into `noPort`.
    const Case cases[] = {
        {"[::1]:8443", GateTarget{"::1", 8443}},
        {"::1:443", GateTarget{"::1", 443}},
        {"Host:+80", GateTarget{"Host", 80}},
        {"h:-1", GateTarget{"h", -1}},
        {"host", std::nullopt},
        {"host:abc", std::nullopt},
        {"host:", std::nullopt},
        {":443", std::nullopt},
        {"[]:443", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(connectTarget(c.target), c.expected) << c.target;
}

TEST(GateRoute, Requests) {
    using R = std::variant<GateRequest, GateRefusal>;
    struct Case {
        std::string line;
        R expected;
    };
    const std::string tail = "\r\nConnection: close\r\n\r\n";
    // For CONNECT the bytes to send first are `rest` alone; for other methods they are the
    // rewritten head followed by `rest`. Method and scheme match in either case, a missing port
    // means 80, the fragment goes, and a bare `?` stays.
    const Case cases[] = {
        {"connect [::1]:8443 HTTP/1.1", GateRequest{"::1", 8443, true, "rest"}},
        {"CONNECT host:0 HTTP/1.1", GateRefusal::noPort()},
        {"CONNECT host:70000 HTTP/1.1", GateRefusal::noPort()},
        {"CONNECT host HTTP/1.1", GateRefusal::noHost()},
        {"CONNECT host:443", GateRefusal::notUnderstood()},
        {"GET / HTTP/1.1", GateRefusal::notHTTP()},
        {"GET https://host/ HTTP/1.1", GateRefusal::notHTTP()},
        {"GET http:///path HTTP/1.1", GateRefusal::notHTTP()},
        {"GET http://h\xC3\xA9/ HTTP/1.1", GateRefusal::notHTTP()},
        {"GET HTTP://Host HTTP/1.0",
         GateRequest{"Host", 80, false, "GET / HTTP/1.0\r\nConnection: close\r\n\r\nrest"}},
        {"POST http://host:8080/p%20q?#f HTTP/1.1",
         GateRequest{"host", 8080, false, "POST /p%20q? HTTP/1.1" + tail + "rest"}},
        {"GET http://host:99999/ HTTP/1.1", GateRefusal::noPort()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(route(c.line, "rest"), c.expected) << c.line;
}

TEST(GateRoute, HeadersAreFilteredAndTheTokenIsRequired) {
    // Header names are compared whole and without regard to case: `proxy-connection` is dropped
    // while `X-Connection` stays. A line without a colon passes unchanged, and the gate's own
    // `Connection: close` comes last.
    std::string head = "GET http://h/x HTTP/1.1\r\nHost: h\r\nproxy-connection: keep-alive\r\n" + authLine +
                       "\r\nConnection: keep-alive\r\nX-Connection: kept\r\nNoColonLine";
    auto routed = routeRequest(head, "", auth);
    ASSERT_TRUE(std::holds_alternative<GateRequest>(routed));
    EXPECT_EQ(std::get<GateRequest>(routed).first,
              "GET /x HTTP/1.1\r\nHost: h\r\nX-Connection: kept\r\nNoColonLine\r\nConnection: close\r\n\r\n");

    // No header at all, another token, and the right token without its `Basic` scheme word must
    // all end in the same refusal.
    for (const std::string wrong :
         {"", "Proxy-Authorization: Basic d3Jvbmc=", "Proxy-Authorization: dG9rZW4="})
        EXPECT_EQ(routeRequest("CONNECT h:443 HTTP/1.1\r\n" + wrong, "", auth),
                  (std::variant<GateRequest, GateRefusal>(GateRefusal::unauthorized())));
}

TEST(GateRoute, ShieldedAddresses) {
    for (const char* address : {"127.0.0.1", "127.8.9.10", "10.1.2.3", "172.16.0.1", "172.31.255.255",
                                "192.168.1.1", "169.254.169.254", "100.64.0.1", "0.0.0.0", "::1",
                                "::", "fe80::1", "fd00::1", "::ffff:127.0.0.1", "::ffff:10.0.0.1"})
        EXPECT_TRUE(isShielded(asio::ip::make_address(address))) << address;
    for (const char* address : {"8.8.8.8", "172.32.0.1", "100.128.0.1", "2606:4700::1111", "::ffff:1.1.1.1"})
        EXPECT_FALSE(isShielded(asio::ip::make_address(address), {})) << address;

    // This machine's own public addresses are shielded as loopback is, however they are written.
    std::vector<asio::ip::address> own = {asio::ip::make_address("203.0.113.7"),
                                          asio::ip::make_address("2001:db8::7")};
    for (const char* address : {"203.0.113.7", "::ffff:203.0.113.7", "2001:db8::7"})
        EXPECT_TRUE(isShielded(asio::ip::make_address(address), own)) << address;
    // Own addresses match exactly, so a neighbour in the same network stays reachable.
    for (const char* address : {"203.0.113.8", "2001:db8::8"})
        EXPECT_FALSE(isShielded(asio::ip::make_address(address), own)) << address;

    auto interfaces = interfaceAddresses();
    EXPECT_THAT(interfaces, ::testing::Contains(asio::ip::make_address("127.0.0.1")));
    // Called with one argument, the check must still cover this machine's interfaces, public ones
    // included.
    for (const auto& address : interfaces)
        EXPECT_TRUE(isShielded(address)) << address.to_string();
}

} // namespace
} // namespace fb
