#pragma once
// One accepted connection of the network gate, from its request head to the end of its tunnel.
// Every operation runs on the gate's strand.

#include "FBAgents/Gate.hpp"
#include "FBAgents/GateRoute.hpp"

#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

namespace fb {

class Passage : public std::enable_shared_from_this<Passage> {
public:
    using Client = asio::generic::stream_protocol::socket;
    using Server = asio::ip::tcp::socket;

    /// The `number`-th connection its gate accepted.
    Passage(const std::shared_ptr<Gate>& gate, Client client, std::uint64_t number);

    /// Starts reading the request head, which must be complete within `headTimeout` seconds.
    void begin(double headTimeout);
    bool isReadingHead() const { return readingHead; }
    std::uint64_t number() const { return number_; }
    /// Closes both connections and leaves the gate; later completions do nothing.
    void end();
    /// Marks the passage ended and closes its connections without touching the gate's table.
    void cancel();

private:
    asio::awaitable<void> run();
    asio::awaitable<void> refuse(const GateRefusal& refusal);

    // The road to the server, in GateTunnel.cpp.
    asio::awaitable<void> connect(std::string host, int port, bool tunnel, std::string first);
    asio::awaitable<void> askOnward(const std::string& host, int port, bool tunnel, std::string first);
    void join(bool tunnel, std::string first, std::string early);
    template <class From, class To> asio::awaitable<void> pump(From& from, To& to, std::string before);
    template <class To> void finish(To& to);

    std::weak_ptr<Gate> gate;
    std::uint64_t number_;
    Client client;
    Server server;
    asio::steady_timer headTimer;
    bool readingHead = true;
    std::string head;
    std::string answer;
    bool ended = false;
    int closed = 0;
};

} // namespace fb
