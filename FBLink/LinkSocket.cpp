/*
 * Carries length-prefixed frames over one TCP connection, either dialled through open() or adopted
 * already connected. Calls from outside are posted or spawned onto the strand, which guards the
 * flags, the outbox and the socket. Sent frames queue in the outbox and flush() writes them one at
 * a time, while a receive reads a header and then its payload. Failed reads and writes and
 * time-outs end in closeNow(), which also wakes whoever waits for an open or for room.
 */
#include "LinkSocket.hpp"

#include "LinkBytes.hpp"
#include "LinkError.hpp"

#include <asio/co_spawn.hpp>
#include <asio/connect.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <algorithm>

namespace fb {

namespace LinkFrame {

Bytes framed(const Bytes& payload) {
    // A frame on the wire has the form of a field.
    ByteWriter writer;
    writer.field(payload);
    return std::move(writer.data);
}

// Reads the length as big-endian: 00 00 01 19 is 281. Zero and anything above max are refused
// before the caller allocates the payload.
std::size_t length(const std::array<std::uint8_t, 4>& header, std::size_t max) {
    std::uint32_t length = (std::uint32_t{header[0]} << 24) | (std::uint32_t{header[1]} << 16) |
                           (std::uint32_t{header[2]} << 8) | header[3];
    if (length == 0 || length > max) throw LinkError::malformed();
    return length;
}

} // namespace LinkFrame

void applyLinkOptions(asio::ip::tcp::socket& socket) {
    socket.set_option(asio::ip::tcp::no_delay(true));
    socket.set_option(asio::socket_base::keep_alive(true));
    int handle = socket.native_handle();
    // A silent peer is probed after 20 idle seconds, then every 5 seconds, and given up after 3
    // unanswered probes, about 35 seconds in all.
    for (auto [name, value] :
         {std::pair{TCP_KEEPIDLE, 20}, std::pair{TCP_KEEPINTVL, 5}, std::pair{TCP_KEEPCNT, 3}})
        if (::setsockopt(handle, IPPROTO_TCP, name, &value, sizeof value) != 0)
            throw std::system_error(errno, std::generic_category(), "setsockopt");
}

namespace {

std::exception_ptr linkError(LinkError error) {
    return std::make_exception_ptr(std::move(error));
}

/// What a failed read means: the peer or this side ended the stream, or the network failed.
std::exception_ptr readFailure(const std::error_code& code) {
    // An aborted operation or a bad descriptor is what a read sees after closeNow() on this side,
    // so it counts as closed, like the peer's end of stream.
    if (code == asio::error::eof || code == asio::error::operation_aborted ||
        code == asio::error::bad_descriptor || code == asio::error::shut_down)
        return linkError(LinkError::closed());
    return linkError(LinkError::failed(code.message()));
}

} // namespace

// The timer is built from this->strand because the parameter of the same name has already been
// moved from.
LinkSocket::LinkSocket(asio::any_io_executor strand, asio::ip::tcp::socket socket,
                       std::shared_ptr<LinkClock> clock, std::optional<LinkEndpoint> endpoint, bool ready)
    : strand(std::move(strand)), socket(std::move(socket)), clock(std::move(clock)),
      endpoint(std::move(endpoint)), ready(ready), drained(this->strand) {}

std::shared_ptr<LinkSocket> LinkSocket::make(const asio::any_io_executor& executor,
                                             std::shared_ptr<LinkClock> clock, const LinkEndpoint& endpoint) {
    if (endpoint.port == 0) return nullptr;
    asio::any_io_executor strand = asio::make_strand(executor);
    asio::ip::tcp::socket socket(strand);
    return std::shared_ptr<LinkSocket>(
        new LinkSocket(strand, std::move(socket), std::move(clock), endpoint, false));
}

std::shared_ptr<LinkSocket> LinkSocket::adopt(asio::ip::tcp::socket connection,
                                              std::shared_ptr<LinkClock> clock) {
    // The connection must come with the strand it was accepted on, since all later work of this
    // socket runs there.
    auto strand = connection.get_executor();
    return std::shared_ptr<LinkSocket>(
        new LinkSocket(strand, std::move(connection), std::move(clock), std::nullopt, true));
}

asio::awaitable<void> LinkSocket::open(double timeout) {
    // The waiter must be resumed exactly once. Connect, settle and closeNow each take it out of
    // `opening` before resuming it, so whichever comes first wins.
    auto start = [self = shared_from_this(), timeout](auto handler) {
        auto waiter = PendingHandler<std::exception_ptr>::make(std::move(handler));
        asio::post(self->strand, [self, timeout, waiter = std::move(waiter)]() mutable {
            // Closed is tested before ready, because a socket that connected and was then closed
            // has both flags set.
            if (self->closed) return waiter->resume(linkError(LinkError::closed()));
            if (self->ready) return waiter->resume(nullptr);
            if (self->started) return waiter->resume(linkError(LinkError::unreachable()));
            self->started = true;
            self->opening = std::move(waiter);
            // The timer holds no ownership, so a pending time-out does not keep a dropped socket
            // alive.
            std::weak_ptr<LinkSocket> weak = self;
            self->openTimer = self->clock->after(self->strand, std::min(timeout, connectionTimeout), [weak] {
                if (auto socket = weak.lock()) socket->settle(linkError(LinkError::unreachable()));
            });
            asio::co_spawn(self->strand, self->connect(), asio::detached);
        });
    };
    // The completion's exception, when there is one, is thrown here.
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr)>(
        std::move(start), asio::use_awaitable);
}

asio::awaitable<void> LinkSocket::connect() {
    // Only a weak pointer is held while the name resolves, with host and port copied, so the
    // socket may go meanwhile. Members may be touched again only after the lock below succeeds.
    std::weak_ptr<LinkSocket> weak = weak_from_this();
    std::string host = endpoint->host;
    std::string port = std::to_string(endpoint->port);
    asio::ip::tcp::resolver resolver(strand);
    std::error_code error;
    auto results =
        co_await resolver.async_resolve(host, port, asio::redirect_error(asio::use_awaitable, error));
    auto self = weak.lock();
    if (!self || self->closed) co_return;
    if (!error) {
        // Set in advance so that an empty result list ends as a failure.
        error = asio::error::host_not_found;
        for (const auto& entry : results) {
            std::error_code ignored;
            // Each address needs a fresh socket, so the one from the attempt before is closed
            // first.
            socket.close(ignored);
            try {
                socket.open(entry.endpoint().protocol());
                socket.set_option(asio::socket_base::reuse_address(true));
                applyLinkOptions(socket);
            } catch (const std::system_error& failure) {
                error = failure.code();
                continue;
            }
            error = {};
            co_await socket.async_connect(entry.endpoint(), asio::redirect_error(asio::use_awaitable, error));
            // Whatever closed the socket during the attempt has already answered the pending open.
            if (closed) co_return;
            if (!error) break;
        }
    }
    if (error) {
        settle(linkError(LinkError::unreachable()));
        co_return;
    }
    ready = true;
    openTimer.reset();
    if (opening) std::exchange(opening, nullptr)->resume(nullptr);
    // Frames sent before the connection was ready have waited in the outbox; this starts them.
    flush();
}

void LinkSocket::settle(std::exception_ptr error) {
    // The waiter is taken out before closeNow(), which would otherwise resume it as closed and
    // lose the given error.
    auto waiter = std::exchange(opening, nullptr);
    openTimer.reset();
    closeNow();
    if (waiter) waiter->resume(std::move(error));
}

void LinkSocket::closeNow() {
    if (closed) return;
    closed = true;
    outbox.clear();
    outboxBytes = 0;
    // Wakes those waiting in waitForRoom(), which then see the closed flag and return.
    drained.cancel();
    std::error_code ignored;
    socket.shutdown(asio::socket_base::shutdown_both, ignored);
    socket.close(ignored);
    // A cancelled connection ends a pending open as closed.
    if (opening) {
        openTimer.reset();
        std::exchange(opening, nullptr)->resume(linkError(LinkError::closed()));
    }
}

void LinkSocket::close() {
    asio::post(strand, [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->closeNow();
    });
}

void LinkSocket::send(Bytes frame, bool thenClose) {
    // Framing happens in the caller and queueing on the strand, so frames keep the order in which
    // one thread sends them.
    asio::post(strand, [self = shared_from_this(), bytes = LinkFrame::framed(frame), thenClose]() mutable {
        if (self->closed) return;
        self->outboxBytes += bytes.size();
        self->outbox.push_back({std::move(bytes), thenClose});
        self->flush();
    });
}

asio::awaitable<void> LinkSocket::room() {
    auto self = shared_from_this();
    auto waiting = asio::co_spawn(strand, self->waitForRoom(), asio::use_awaitable);
    co_await std::move(waiting);
}

asio::awaitable<void> LinkSocket::waitForRoom() {
    // The timer serves as a condition variable: it never expires by itself, and cancelling it
    // wakes the waiters. Each wake checks both limits again, since one written frame may not free
    // enough.
    while (!closed && (outbox.size() >= unsentFrames || outboxBytes >= unsentBytes)) {
        drained.expires_at(asio::steady_timer::time_point::max());
        std::error_code woken;
        co_await drained.async_wait(asio::redirect_error(asio::use_awaitable, woken));
    }
}

void LinkSocket::flush() {
    // One write runs at a time, because overlapping writes could mix the bytes of two frames. The
    // front entry stays in the outbox until its write ends, since the buffer points into it.
    if (writing || !ready || closed || outbox.empty()) return;
    writing = true;
    asio::async_write(socket, asio::buffer(outbox.front().bytes),
                      [weak = weak_from_this()](std::error_code error, std::size_t) {
                          auto self = weak.lock();
                          if (!self) return;
                          self->writing = false;
                          // After closeNow() the outbox is empty, so front() must not be touched.
                          if (self->closed) return;
                          bool thenClose = self->outbox.front().thenClose;
                          self->outboxBytes -= self->outbox.front().bytes.size();
                          self->outbox.pop_front();
                          self->drained.cancel();
                          if (error || thenClose) return self->closeNow();
                          self->flush();
                      });
}

asio::awaitable<Bytes> LinkSocket::receive(std::size_t max, std::optional<double> timeout) {
    auto self = shared_from_this();
    auto reading = asio::co_spawn(strand, self->read(max, timeout), asio::use_awaitable);
    // The error travels as a value from the strand and is thrown only here, in the caller's
    // coroutine.
    Received received = co_await std::move(reading);
    if (received.error) std::rethrow_exception(received.error);
    co_return std::move(received.payload);
}

asio::awaitable<LinkSocket::Received> LinkSocket::read(std::size_t max, std::optional<double> timeout) {
    // A time-out closes the socket, so the read fails like any closed one; this flag tells the two
    // apart. The timer's callback shares it and so does not depend on this coroutine's frame.
    auto timedOut = std::make_shared<bool>(false);
    std::unique_ptr<LinkTimer> timer;
    if (timeout)
        timer = clock->after(strand, *timeout, [weak = weak_from_this(), timedOut] {
            *timedOut = true;
            if (auto self = weak.lock()) self->closeNow();
        });
    Received received;
    std::error_code error;
    std::array<std::uint8_t, 4> header{};
    co_await asio::async_read(socket, asio::buffer(header), asio::redirect_error(asio::use_awaitable, error));
    if (!error) {
        try {
            received.payload.resize(LinkFrame::length(header, max));
        } catch (const LinkError& malformed) {
            // After a bad length the start of the next frame is unknown, so this too closes the
            // socket below.
            received.error = std::make_exception_ptr(malformed);
        }
    }
    if (!error && !received.error)
        co_await asio::async_read(socket, asio::buffer(received.payload),
                                  asio::redirect_error(asio::use_awaitable, error));
    if (error) received.error = readFailure(error);
    timer.reset();
    if (received.error) closeNow();
    // Replaces the closed error that the time-out itself caused, and drops any payload.
    if (*timedOut) received = Received{linkError(LinkError::timeout()), {}};
    co_return received;
}

} // namespace fb
