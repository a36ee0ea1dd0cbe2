#pragma once
// The framing of the service's stream socket, the same in both directions: a 4-byte big-endian length L
// of what follows, an 8-byte big-endian exchange id, then L - 8 bytes of payload. The client numbers its
// exchanges; the service answers each with one frame under the same id, in any order.

#include <asio/awaitable.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/strand.hpp>

#include <array>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <optional>
#include <string>

namespace fb {

struct FrameHeader {
    static constexpr std::size_t size = 12;
    /// The largest payload a frame can carry.
    static constexpr std::uint64_t maxPayload = std::numeric_limits<std::uint32_t>::max() - 8;

    std::uint64_t id = 0;
    std::uint64_t payloadSize = 0;

    /// The header's bytes; the payload size must be at most `maxPayload`.
    std::array<unsigned char, size> bytes() const;
    /// Reads a header; none when its length cannot even hold the id (a malformed frame).
    static std::optional<FrameHeader> parse(const std::array<unsigned char, size>& bytes);

    bool operator==(const FrameHeader&) const = default;
};

/// One connected end of the service's socket. Frames are written whole and in order from any thread;
/// one coroutine reads them. Every socket operation runs on the stream's own strand.
class FrameStream : public std::enable_shared_from_this<FrameStream> {
public:
    using Socket = asio::local::stream_protocol::socket;

    struct Frame {
        std::uint64_t id = 0;
        std::string payload;
        /// The payload was over the reader's limit: it was skipped unread and `payload` is empty.
        bool oversized = false;
    };

    /// A stream whose socket is not connected yet; writes queue until `start()`.
    static std::shared_ptr<FrameStream> make(const asio::any_io_executor& executor);

    Socket& socket() { return socket_; }
    const asio::strand<asio::any_io_executor>& strand() const { return strand_; }

    /// Begins writing what was queued, once the socket is connected. Call on the strand.
    void start();
    /// Queues one frame; from any thread. The payload must be at most `FrameHeader::maxPayload` bytes.
    void write(std::uint64_t id, std::string payload);
    /// The next frame, read on the strand by one coroutine at a time. A payload above `limit` is skipped
    /// without being kept. Throws at the end of the stream, on a socket error and on a malformed frame.
    asio::awaitable<Frame> read(std::uint64_t limit = FrameHeader::maxPayload);
    /// Closes the socket; unwritten frames are dropped. From any thread.
    void close();

private:
    explicit FrameStream(const asio::any_io_executor& executor);
    void pump();

    asio::strand<asio::any_io_executor> strand_;
    Socket socket_;
    std::deque<std::string> outgoing;
    bool started = false;
    bool writing = false;
    bool closed = false;
};

} // namespace fb
