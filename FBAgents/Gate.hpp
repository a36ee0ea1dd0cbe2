#pragma once
// The network gate: a loopback HTTP proxy through which one confined agent session reaches the
// network. Every request carries the session's token and is let through only on a verdict.

#include "FBAgents/GateURL.hpp"

#include <asio/awaitable.hpp>
#include <asio/basic_socket_acceptor.hpp>
#include <asio/generic/stream_protocol.hpp>
#include <asio/strand.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fb {

class Passage;

/// What one gate allows a session before it sheds connections.
struct GateLimits {
    /// Seconds a connection has to send its request head.
    double headTimeout = 30;
    /// Connections open at once; at the limit the oldest still sending its head makes room, else the
    /// newcomer is closed.
    std::size_t passages = 256;
};

class Gate : public std::enable_shared_from_this<Gate> {
public:
    /// Whether a request may reach this lower-cased host and port; runs outside the gate's strand.
    using Verdict = std::function<asio::awaitable<bool>(std::string host, int port)>;

    struct Relay {
        std::string host;
        std::uint16_t port = 0;
    };

    /// Opens a gate on 127.0.0.1 and on a Unix socket in `socketFolder` (this user's socket folder when
    /// empty), which must be private; a socket path too long for an address is refused. `named` are the hosts
    /// the user listed literally: only they may be loopback, private or this machine's own.
    static asio::awaitable<std::shared_ptr<Gate>> open(std::optional<GateURL> onward, Verdict verdict,
                                                       std::vector<std::string> named = {},
                                                       std::string socketFolder = {}, GateLimits limits = {});

    int port() const { return port_; }
    const std::string& socketPath() const { return socketPath_; }
    /// The folder of its Unix socket, which the cage is told.
    std::string folder() const;
    /// The proxy variables of the confined agent; the proxy URL carries the session's token.
    std::map<std::string, std::string> environment() const;
    /// Tears the gate down on its strand and returns at once.
    void close();

    /// The onward proxy named by an environment, or none.
    static std::optional<GateURL> proxy(const std::map<std::string, std::string>& environment);
    /// Where the gate listening on `port` keeps its Unix socket in `folder`.
    static std::string socketPath(const std::string& folder, int port);

    /// The onward proxy when it is an HTTP proxy (asked with CONNECT).
    std::optional<Relay> relay() const;
    /// The onward proxy when it is a SOCKS proxy.
    std::optional<Relay> socks() const;

private:
    friend class Passage;
    using Acceptor = asio::basic_socket_acceptor<asio::generic::stream_protocol>;

    Gate(asio::any_io_executor executor, std::optional<GateURL> onward, Verdict verdict,
         std::vector<std::string> named, GateLimits limits);
    asio::awaitable<void> accept(Acceptor& acceptor);
    /// Ends the oldest passage still sending its head; false when there is none.
    bool shedIdle();
    std::optional<Relay> onwardHostPort() const;
    bool isNamed(const std::string& host) const;

    asio::any_io_executor executor_;
    asio::strand<asio::any_io_executor> strand_;
    Acceptor tcp_;
    Acceptor unix_;
    int port_ = 0;
    std::string socketPath_;
    std::string token_;
    std::string authorization_;
    Verdict verdict_;
    std::optional<GateURL> onward_;
    std::vector<std::string> named_;
    GateLimits limits_;
    std::uint64_t accepted_ = 0;
    std::map<Passage*, std::shared_ptr<Passage>> passages_;
};

} // namespace fb
