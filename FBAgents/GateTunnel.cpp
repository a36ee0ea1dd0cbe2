// The passage's road to the server: straight, through a SOCKS5 proxy, or through an HTTP proxy's
// CONNECT; then the copy of bytes both ways until both directions have finished.

#include "FBAgents/GatePassage.hpp"
#include "FBAgents/GateSocks.hpp"
#include "FBCore/Subprocess.hpp"

#include <asio/co_spawn.hpp>
#include <asio/connect.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <array>

namespace fb {
namespace {

// Compared after each read while the blank line is still missing, so the stored answer can pass it
// by at most one read of 16384 bytes.
constexpr std::size_t answerLimit = 65536;
// Operations awaited with this give their error back as a value instead of throwing, so a byte
// count that arrives together with an error is not lost.
constexpr auto tuple = asio::experimental::as_tuple(asio::use_awaitable);
const std::string proxyName = "The proxy set for this agent";

GateRefusal badGateway(std::string text) {
    return {502, "Bad Gateway", std::move(text)};
}

} // namespace

// Opens the road and then hands over to refuse(), askOnward() or join(). A relay takes precedence
// over a SOCKS proxy when both are set. Through either proxy the host is handed on as a name; only
// the direct road resolves it here and drops shielded addresses, unless the gate has the host as
// named.
asio::awaitable<void> Passage::connect(std::string host, int port, bool tunnel, std::string first) {
    // Keeps the passage alive across the suspensions below, since its members are used after each
    // of them.
    auto self = shared_from_this();
    auto owner = gate.lock();
    if (!owner) {
        end();
        co_return;
    }
    auto relay = owner->relay();
    auto socks = owner->socks();
    bool named = owner->isNamed(host);
    // The settings are copied by now. Letting go before the first suspension keeps a slow
    // connection attempt from holding the gate alive.
    owner.reset();

    // Filled in inside the try block and sent after it, because C++ allows no co_await in a catch
    // handler.
    std::optional<GateRefusal> refusal;
    try {
        asio::ip::tcp::resolver resolver(server.get_executor());
        if (relay || socks) {
            auto proxy = relay ? *relay : *socks;
            auto endpoints =
                co_await resolver.async_resolve(proxy.host, std::to_string(proxy.port), asio::use_awaitable);
            // The passage may have been ended while this coroutine was suspended, so the flag is
            // looked at again after a wait, before the sockets are used further.
            if (ended) co_return;
            co_await asio::async_connect(server, endpoints, asio::use_awaitable);
            if (socks && !ended) co_await socksConnect(server, host, static_cast<std::uint16_t>(port));
        } else {
            auto resolved = co_await resolver.async_resolve(host, std::to_string(port), asio::use_awaitable);
            if (ended) co_return;
            std::vector<asio::ip::tcp::endpoint> endpoints;
            // A host that resolves to one shielded and one open address is tried at the open one
            // only; when none is left the agent gets a refusal and no connection is attempted.
            for (const auto& entry : resolved)
                if (named || !isShielded(entry.endpoint().address())) endpoints.push_back(entry.endpoint());
            if (endpoints.empty())
                refusal = GateRefusal::forbidden(host);
            else
                co_await asio::async_connect(server, endpoints, asio::use_awaitable);
        }
    } catch (const std::system_error& error) {
        refusal = badGateway((relay ? proxyName : host) + " could not be reached: " + error.code().message());
    }
    if (ended) co_return;
    // A relay has only been reached so far and must still be asked for the host, while a direct or
    // SOCKS socket already leads to it.
    if (refusal)
        co_await refuse(*refusal);
    else if (relay)
        co_await askOnward(host, port, tunnel, std::move(first));
    else
        join(tunnel, std::move(first), {});
}

asio::awaitable<void> Passage::askOnward(const std::string& host, int port, bool tunnel, std::string first) {
    auto self = shared_from_this();
    // A colon in the host marks an IPv6 literal, which needs brackets to keep its colons apart
    // from the port's: "::1" and 443 become "[::1]:443".
    std::string authority =
        (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
    std::string request = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n";
    auto [sent, count] = co_await asio::async_write(server, asio::buffer(request), tuple);
    if (ended) co_return;
    const auto silent = badGateway(proxyName + " did not answer.");
    if (sent) {
        co_await refuse(silent);
        co_return;
    }

    std::vector<char> buffer(16384);
    std::size_t blank = std::string::npos;
    while (blank == std::string::npos) {
        auto [error, received] = co_await server.async_read_some(asio::buffer(buffer), tuple);
        if (ended) co_return;
        // The blank line may be split between two reads, so the search steps back three bytes. If
        // 100 bytes ended in "\r\n\r", it starts at 97 and finds the mark once "\n" arrives.
        std::size_t from = answer.size() < 3 ? 0 : answer.size() - 3;
        answer.append(buffer.data(), received);
        blank = answer.find("\r\n\r\n", from);
        // An error counts only while the blank line is missing: the last bytes may complete the
        // answer and come with the error.
        if (blank == std::string::npos && (error || answer.size() > answerLimit)) {
            co_await refuse(silent);
            co_return;
        }
    }
    auto line = decodeUTF8(std::string_view(answer).substr(0, blank));
    std::vector<std::string> pieces;
    // Runs of spaces give no empty pieces, so "HTTP/1.1 200 OK" has "200" as its second piece.
    for (std::size_t start = 0; start < line.size();) {
        auto end = std::min(line.find(' ', start), line.size());
        if (end > start) pieces.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    std::string status = pieces.size() >= 2 ? pieces[1] : std::string();
    // Every status that begins with 2 is accepted. An answer of fewer than two pieces leaves the
    // status empty and is refused as well.
    if (status.substr(0, 1) != "2") {
        co_await refuse(badGateway(proxyName + " would not connect to " + host + " (" + status + ")."));
        co_return;
    }
    // Bytes after the blank line already come from the far end of the tunnel, so they go along to
    // be sent to the agent ahead of later reads.
    join(tunnel, std::move(first), answer.substr(blank + 4));
}

// Starts one pump for each direction. Only a tunnel gets the 200 line, which must precede any byte
// from the server; `first` is what the server receives before anything newly read from the agent.
void Passage::join(bool tunnel, std::string first, std::string early) {
    std::string toAgent = (tunnel ? "HTTP/1.1 200 Connection established\r\n\r\n" : "") + early;
    auto executor = client.get_executor();
    asio::co_spawn(executor, pump(server, client, std::move(toAgent)), asio::detached);
    asio::co_spawn(executor, pump(client, server, std::move(first)), asio::detached);
}

// Writes `before`, then copies until reading ends. Each write finishes before the next read, so a
// slow receiver holds back the sender and one direction never buffers more than 65536 bytes here.
template <class From, class To> asio::awaitable<void> Passage::pump(From& from, To& to, std::string before) {
    auto self = shared_from_this();
    if (!before.empty()) {
        auto [error, count] = co_await asio::async_write(to, asio::buffer(before), tuple);
        if (ended) co_return;
        if (error) {
            end();
            co_return;
        }
    }
    std::vector<char> buffer(65536);
    for (;;) {
        auto [error, count] = co_await from.async_read_some(asio::buffer(buffer), tuple);
        if (ended) co_return;
        // Bytes that arrive along with an error are still delivered before the error is acted on.
        if (count > 0) {
            auto [sendError, sent] =
                co_await asio::async_write(to, asio::buffer(buffer.data(), count), tuple);
            if (ended) co_return;
            if (sendError) {
                end();
                co_return;
            }
        }
        if (error) {
            finish(to);
            co_return;
        }
    }
}

// The first direction to end closes only the sending side of its target, and the second ends the
// passage. If the agent stops sending after its request, `closed` becomes 1 and the server sees
// the end of input while its answer still flows; when that ends too, `closed` becomes 2.
template <class To> void Passage::finish(To& to) {
    if (++closed >= 2) {
        end();
        return;
    }
    std::error_code error;
    to.shutdown(asio::socket_base::shutdown_send, error);
    if (error) end();
}

} // namespace fb
