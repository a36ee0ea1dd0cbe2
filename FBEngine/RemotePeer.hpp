#pragma once
// One phone connection: reads the hello, asks the engine to admit it, then refuses, pairs once, or serves
// a paired device's requests. Its state lives on its own strand; it holds the engine weakly.

#include "FBCore/HostAPI.hpp"
#include "FBLink/LinkHandshake.hpp"
#include "FBLink/LinkPipe.hpp"
#include "FBLink/SecureSession.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <memory>
#include <optional>

namespace fb {

class Remote;

class RemotePeer : public std::enable_shared_from_this<RemotePeer> {
public:
    /// The most requests of one connection answered at once.
    static constexpr int inFlightLimit = 8;
    /// How long the phone has for its pairing request, whatever the pipe.
    static constexpr double pairingRequestTime = 10;

    RemotePeer(std::shared_ptr<LinkPipe> socket, Remote& remote, std::weak_ptr<int> alive,
               asio::any_io_executor engine, asio::any_io_executor strand, LinkIdentity identity);

    const UUID key = UUID::random();
    const std::shared_ptr<LinkPipe> socket;
    const asio::any_io_executor strand;

    void close() { socket->close(); }
    /// The connection's whole life; never throws.
    asio::awaitable<void> run();

private:
    asio::awaitable<void> converse();
    asio::awaitable<void> pair(const Hello& hello);
    asio::awaitable<void> serve(std::string device);
    void dispatch(std::uint64_t id, Request request, const std::string& device);
    void reply(std::uint64_t id, const Response& response);
    void refuse(const Bytes& frame, Refusal reason);
    /// Runs `op` on the engine while it exists; none once it is gone.
    template <class T> asio::awaitable<std::optional<T>> onEngine(asio::awaitable<T> op);
    asio::awaitable<bool> onEngine(std::function<void()> body);
    /// Asks the engine to forget this connection.
    asio::awaitable<void> end();

    Remote& remote;
    const std::weak_ptr<int> alive;
    const asio::any_io_executor engine;
    const LinkIdentity identity;
    std::optional<SecureSession> session;
    int inFlight = 0;
};

} // namespace fb
