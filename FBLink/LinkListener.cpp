/*
 * Accepts TCP connections and hands each on as a LinkSocket. The socket is opened on construction
 * but bound only in start(), which then leaves a detached accept loop running. Binding, accepting
 * and cancelling all run on one strand, which guards the acceptor and the cancelled flag without a
 * lock. Closing the acceptor is what ends a waiting accept.
 */
#include "LinkListener.hpp"

#include "LinkError.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/ip/v6_only.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>

namespace fb {

LinkListener::LinkListener(asio::any_io_executor strand, std::shared_ptr<LinkClock> clock,
                           asio::ip::tcp::endpoint endpoint)
    : strand(strand), clock(std::move(clock)), acceptor(strand), endpoint(endpoint) {
    // Opening here makes a missing address family throw during construction, which make() relies
    // on for its fallback to IPv4.
    acceptor.open(endpoint.protocol());
    acceptor.set_option(asio::socket_base::reuse_address(true));
    if (endpoint.protocol() == asio::ip::tcp::v6()) acceptor.set_option(asio::ip::v6_only(false));
}

std::shared_ptr<LinkListener> LinkListener::make(const asio::any_io_executor& executor,
                                                 std::shared_ptr<LinkClock> clock, std::uint16_t port,
                                                 std::optional<asio::ip::address> address) {
    asio::any_io_executor strand = asio::make_strand(executor);
    if (address)
        return std::shared_ptr<LinkListener>(new LinkListener(strand, std::move(clock), {*address, port}));
    // Every interface: IPv6 with IPv4 mapped where the machine has IPv6, else IPv4 alone.
    try {
        // The clock is copied, not moved, because the fallback below still needs it if this
        // constructor throws.
        return std::shared_ptr<LinkListener>(new LinkListener(strand, clock, {asio::ip::tcp::v6(), port}));
    } catch (const std::system_error&) {
        return std::shared_ptr<LinkListener>(
            new LinkListener(strand, std::move(clock), {asio::ip::tcp::v4(), port}));
    }
}

asio::awaitable<std::uint16_t>
LinkListener::start(std::function<void(std::shared_ptr<LinkSocket>)> onConnection) {
    auto self = shared_from_this();
    auto binding = asio::co_spawn(
        strand,
        [self, onConnection = std::move(onConnection)]() mutable -> asio::awaitable<std::uint16_t> {
            // A cancel that ran first has closed the acceptor, so binding is not tried.
            if (self->cancelled) throw LinkError::closed();
            try {
                self->acceptor.bind(self->endpoint);
                self->acceptor.listen();
            } catch (const std::system_error& error) {
                self->cancelled = true;
                std::error_code ignored;
                self->acceptor.close(ignored);
                throw LinkError::failed(error.code().message());
            }
            // The loop holds its own reference to the listener, so it goes on after start()
            // returns. The port is read back from the socket because a requested port of 0 lets
            // the system choose one.
            asio::co_spawn(self->strand, self->accept(std::move(onConnection)), asio::detached);
            co_return self->acceptor.local_endpoint().port();
        },
        asio::use_awaitable);
    auto bound = co_await std::move(binding);
    co_return bound;
}

asio::awaitable<void> LinkListener::accept(std::function<void(std::shared_ptr<LinkSocket>)> onConnection) {
    auto self = shared_from_this();
    while (!cancelled) {
        std::error_code error;
        // Each connection gets a strand of its own.
        asio::any_io_executor own = asio::make_strand(strand);
        auto connection =
            co_await acceptor.async_accept(own, asio::redirect_error(asio::use_awaitable, error));
        // The flag is tested as well as the error, since cancel may run after a connection was
        // accepted but before this resumes; that connection is then dropped.
        if (cancelled || error == asio::error::operation_aborted) co_return;
        if (error) {
            // Out of descriptors and the like: try again shortly instead of spinning.
            asio::steady_timer pause(strand, std::chrono::milliseconds(100));
            co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, error));
            continue;
        }
        try {
            // A failure here costs only this connection, and the loop goes on to the next.
            applyLinkOptions(connection);
        } catch (const std::system_error&) {
            continue;
        }
        onConnection(LinkSocket::adopt(std::move(connection), clock));
    }
}

void LinkListener::cancel() {
    // Posting lets any thread call this; the captured pointer keeps the listener alive until the
    // close has run.
    asio::post(strand, [self = shared_from_this()] {
        self->cancelled = true;
        std::error_code ignored;
        self->acceptor.close(ignored);
    });
}

} // namespace fb
