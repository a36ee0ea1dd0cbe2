#pragma once
// One plain TCP connection that carries each frame behind a 4-byte big-endian length. Its state lives
// on its own strand; handlers and timers hold it weakly.

#include "LinkClock.hpp"
#include "LinkEndpoint.hpp"
#include "LinkPipe.hpp"

#include "FBCore/Completion.hpp"

#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include <array>
#include <deque>
#include <exception>
#include <memory>

namespace fb {

namespace LinkFrame {
/// The payload's length as u32 big-endian, then the payload.
Bytes framed(const Bytes& payload);
/// The payload length a header announces: 1 to `max`, else LinkError::malformed.
std::size_t length(const std::array<std::uint8_t, 4>& header, std::size_t max);
} // namespace LinkFrame

/// The TCP options of every link socket and of the listener: no delay, keep-alive after 20 s idle with
/// 3 probes 5 s apart. Throws std::system_error.
void applyLinkOptions(asio::ip::tcp::socket& socket);

class LinkSocket final : public LinkPipe, public std::enable_shared_from_this<LinkSocket> {
public:
    /// The time an outgoing connection may take, whatever the caller's time-out.
    static constexpr double connectionTimeout = 6;
    /// While this many frames, or this many bytes, wait to be sent, `room()` waits.
    static constexpr std::size_t unsentFrames = 8;
    static constexpr std::size_t unsentBytes = 1 << 20;

    /// An outgoing socket to the endpoint's host (a name or an address) and port; not started. None for
    /// port 0, where nothing can be reached.
    static std::shared_ptr<LinkSocket> make(const asio::any_io_executor& executor,
                                            std::shared_ptr<LinkClock> clock, const LinkEndpoint& endpoint);
    /// Wraps a connection the listener accepted onto a strand of its own; opening it finds it ready.
    static std::shared_ptr<LinkSocket> adopt(asio::ip::tcp::socket connection,
                                             std::shared_ptr<LinkClock> clock);

    double patience() const override { return 1; }
    bool relayed() const override { return false; }
    /// Connects; LinkError::unreachable when that fails or the time-out passes first, closed when the
    /// socket is closed meanwhile.
    asio::awaitable<void> open(double timeout) override;
    void send(Bytes frame, bool thenClose = false) override;
    asio::awaitable<void> room() override;
    asio::awaitable<Bytes> receive(std::size_t max, std::optional<double> timeout = std::nullopt) override;
    void close() override;

private:
    struct Outgoing {
        Bytes bytes;
        bool thenClose;
    };
    struct Received {
        std::exception_ptr error;
        Bytes payload;
    };

    LinkSocket(asio::any_io_executor strand, asio::ip::tcp::socket socket, std::shared_ptr<LinkClock> clock,
               std::optional<LinkEndpoint> endpoint, bool ready);

    asio::awaitable<void> connect();
    /// Ends a pending open with the error (or closes the socket when none is pending).
    void settle(std::exception_ptr error);
    void closeNow();
    void flush();
    asio::awaitable<void> waitForRoom();
    asio::awaitable<Received> read(std::size_t max, std::optional<double> timeout);

    asio::any_io_executor strand; ///< a strand; everything below is touched only there
    asio::ip::tcp::socket socket;
    std::shared_ptr<LinkClock> clock;
    std::optional<LinkEndpoint> endpoint;
    std::unique_ptr<PendingHandler<std::exception_ptr>> opening;
    std::unique_ptr<LinkTimer> openTimer;
    bool ready;
    bool started = false;
    bool closed = false;
    std::deque<Outgoing> outbox;
    std::size_t outboxBytes = 0;
    asio::steady_timer drained; ///< wakes `room()` when the outbox shrinks or the socket closes
    bool writing = false;
};

} // namespace fb
