/*
 * Checks that the gate reaches targets through an onward proxy, with small one-shot servers
 * playing an HTTP proxy and a SOCKS5 proxy. Each server records what the gate asked for, sends a
 * scripted reply and, if the tunnel stands, echoes what comes through it. A test can so compare
 * both sides: the request the proxy saw, and the bytes the client received.
 */
#include "FBAgents/GateRoute.hpp"
#include "GateHarness.hpp"

namespace fb {
namespace {

using GateTunnels = testing::GateHarness;
using tcp = asio::ip::tcp;

/// An HTTP proxy that records the request head, answers `reply`, then echoes the tunnel.
testing::GateHarness::Serve httpProxy(std::string& head, std::string reply) {
    // `head` is held by reference and has to outlive the served connection; the reply is copied
    // into the handler.
    return [&head, reply](tcp::socket& socket) -> asio::awaitable<void> {
        auto [error, size] =
            co_await asio::async_read_until(socket, asio::dynamic_buffer(head), "\r\n\r\n",
                                            asio::experimental::as_tuple(asio::use_awaitable));
        if (error) co_return;
        // The read may take in more than the head, and `size` ends just behind the blank line.
        // Anything beyond it is cut off and never echoed, so the gate has to wait for the reply
        // before it sends tunnel data.
        head.resize(size);
        // An empty reply hangs up without a word, which plays the proxy that does not answer.
        if (reply.empty()) co_return;
        co_await asio::async_write(socket, asio::buffer(reply), asio::use_awaitable);
        co_await testing::GateHarness::echo(socket);
    };
}

TEST_F(GateTunnels, HttpOnwardProxyIsAskedWithConnect) {
    // The server speaks plain text for both schemes, so an `https` proxy address must not make the
    // gate start TLS.
    for (const char* scheme : {"http", "https"}) {
        std::string head;
        // `early` arrives in the same write as the reply's head. It already belongs to the tunnel
        // and must reach the client ahead of the echoed `hello`.
        int proxy = serveOnce(httpProxy(head, "HTTP/1.0 200 OK\r\n\r\nearly"));
        // The target `::1` has to be listed since it is loopback; the proxy's own loopback address
        // is not, because the shield concerns targets.
        open(true, GateURL::parse(std::string(scheme) + "://127.0.0.1:" + std::to_string(proxy)), {"::1"});
        auto answer = exchange("CONNECT [::1]:443 HTTP/1.1\r\n" + authorization() + "\r\nhello");
        // The target is parsed without its brackets, so they have to be put back in both places
        // for the port to stay readable.
        EXPECT_EQ(head, "CONNECT [::1]:443 HTTP/1.1\r\nHost: [::1]:443\r\n\r\n") << scheme;
        EXPECT_EQ(answer, "HTTP/1.1 200 Connection established\r\n\r\nearlyhello") << scheme;
        gate->close();
    }
}

TEST_F(GateTunnels, PlainHttpGoesThroughTheProxysTunnelToPort80) {
    std::string head;
    int proxy = serveOnce(httpProxy(head, "HTTP/1.1 200 Connection established\r\n\r\n"));
    // Names under `.test` are reserved and do not resolve, so the gate has to pass the name on to
    // the proxy rather than depend on looking it up.
    open(true, GateURL::parse("http://127.0.0.1:" + std::to_string(proxy)));
    auto answer = exchange("GET http://Example.test HTTP/1.1\r\n" + authorization() + "\r\n");
    // Even plain HTTP is asked for with CONNECT, here to the default port 80, and the rewritten
    // request then goes through the tunnel.
    EXPECT_EQ(head, "CONNECT example.test:80 HTTP/1.1\r\nHost: example.test:80\r\n\r\n");
    // No 200 line of the gate's own: the echo of the rewritten head is the "server's" answer.
    EXPECT_EQ(answer, "GET / HTTP/1.1\r\nConnection: close\r\n\r\n");
}

TEST_F(GateTunnels, OnwardProxyFailuresAreBadGateways) {
    struct Case {
        std::string reply;
        std::string text;
    };
    // The number in brackets is the proxy's own status; the client gets a 502 in either case.
    const Case cases[] = {
        {"HTTP/1.1 502 Bad Gateway\r\nVia: x\r\n\r\n",
         "The proxy set for this agent would not connect to example.test (502)."},
        {"", "The proxy set for this agent did not answer."},
    };
    for (const auto& c : cases) {
        std::string head;
        int proxy = serveOnce(httpProxy(head, c.reply));
        open(true, GateURL::parse("http://127.0.0.1:" + std::to_string(proxy)));
        auto answer = exchange("CONNECT example.test:443 HTTP/1.1\r\n" + authorization() + "\r\n");
        EXPECT_EQ(answer, GateRefusal({502, "Bad Gateway", c.text}).bytes());
        gate->close();
    }
}

/// A SOCKS5 server without authentication that records the request and answers with `code`.
testing::GateHarness::Serve socksServer(std::vector<std::uint8_t>& request, std::uint8_t code) {
    return [&request, code](tcp::socket& socket) -> asio::awaitable<void> {
        // Version, number of methods and one method: three bytes, which fits a client that offers
        // a single way to authenticate.
        std::array<std::uint8_t, 3> greeting{};
        co_await asio::async_read(socket, asio::buffer(greeting), asio::use_awaitable);
        std::array<std::uint8_t, 2> choice{5, 0};
        co_await asio::async_write(socket, asio::buffer(choice), asio::use_awaitable);
        // Four fixed bytes and the first address byte, which for a host name is its length. That
        // much must be read before the size of the rest is known.
        request.resize(5);
        co_await asio::async_read(socket, asio::buffer(request), asio::use_awaitable);
        // For a name of 12 characters this gives 5 + 12 + 2 = 19 bytes, the last two being the
        // port.
        request.resize(5 + request[4] + 2);
        co_await asio::async_read(socket, asio::buffer(request.data() + 5, request[4] + 2),
                                  asio::use_awaitable);
        // Version, result code, a reserved zero, address type 1 for IPv4, then four address bytes
        // and two port bytes, left at zero.
        std::array<std::uint8_t, 10> reply{5, code, 0, 1, 0, 0, 0, 0, 0, 0};
        co_await asio::async_write(socket, asio::buffer(reply), asio::use_awaitable);
        if (code == 0) co_await testing::GateHarness::echo(socket);
    };
}

TEST_F(GateTunnels, SocksOnwardProxyCarriesTheTunnel) {
    std::vector<std::uint8_t> request;
    int proxy = serveOnce(socksServer(request, 0));
    open(true, GateURL::parse("SOCKS5://127.0.0.1:" + std::to_string(proxy)));
    auto answer = exchange("CONNECT Example.test:8443 HTTP/1.1\r\n" + authorization() + "\r\nping");
    EXPECT_EQ(answer, "HTTP/1.1 200 Connection established\r\n\r\nping");
    // Version 5, command 1 for connect, a reserved zero, type 3 for a host name and its length of
    // 12. The name goes to the proxy in lower case and unresolved.
    std::vector<std::uint8_t> expected{5, 1, 0, 3, 12};
    for (char c : std::string("example.test"))
        expected.push_back(static_cast<std::uint8_t>(c));
    // The port is sent high byte first: 8443 is 32 * 256 + 251, so the bytes are 32 and 251.
    expected.push_back(8443 >> 8);
    expected.push_back(8443 & 0xFF);
    EXPECT_EQ(request, expected);
}

TEST_F(GateTunnels, SocksRefusalNamesTheHost) {
    std::vector<std::uint8_t> request;
    // Code 5 is SOCKS5's "connection refused", which the gate has to put into words together with
    // the host.
    int proxy = serveOnce(socksServer(request, 5));
    open(true, GateURL::parse("socks5h://127.0.0.1:" + std::to_string(proxy)));
    auto answer = exchange("CONNECT example.test:443 HTTP/1.1\r\n" + authorization() + "\r\n");
    EXPECT_EQ(answer,
              GateRefusal({502, "Bad Gateway",
                           "example.test could not be reached: The connection was refused behind the SOCKS "
                           "proxy."})
                  .bytes());
}

} // namespace
} // namespace fb
