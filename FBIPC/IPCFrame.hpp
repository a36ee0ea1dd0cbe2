#pragma once
// The framing of the service's stream socket, the same in both directions: a 4-byte big-endian length L
// of what follows, an 8-byte big-endian exchange id, then L - 8 bytes of payload. The client numbers its
// exchanges; the service answers each with one frame under the same id, in any order.

#include <asio/awaitable.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include <array>
#include <atomic>
#include <chrono>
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
/// one coroutine reads them. Every socket operation runs on the stream's own strand. The answering side
/// counts its exchanges, so it can stop reading a peer that does not take its answers.
class FrameStream : public std::enable_shared_from_this<FrameStream> {
public:
    using Socket = asio::local::stream_protocol::socket;

    struct Frame {
        std::uint64_t id = 0;
        std::string payload;
        /// The payload was over the reader's limit: it was skipped unread and `payload` is empty.
        bool oversized = false;
    };

    /// What the answering side lets one peer hold of it (see `room`).
    struct Flow {
        std::size_t exchanges = 0; ///< read and not yet answered
        std::size_t bytes = 0;     ///< queued and not yet written to the socket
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
    /// without being kept. Once a frame's first byte is in, the whole frame must arrive within
    /// `frameTime` (when given), or the stream is closed. Throws at the end of the stream, on a socket
    /// error, on a malformed frame and when the frame time runs out.
    asio::awaitable<Frame> read(std::uint64_t limit = FrameHeader::maxPayload,
                                std::optional<std::chrono::steady_clock::duration> frameTime = {});

    /// Counts one exchange as read and not yet answered. Call on the strand.
    void begin();
    /// Queues the answer to an exchange counted by `begin()`; from any thread.
    void answer(std::uint64_t id, std::string payload);
    /// Returns once fewer than `flow.exchanges` exchanges are unanswered and fewer than `flow.bytes`
    /// bytes wait to be written, or once the stream is closed. Call on the strand.
    asio::awaitable<void> room(Flow flow);
    /// Closes the socket; unwritten frames are dropped. From any thread.
    void close();
    /// Since when the stream has been waiting on its peer: for the rest of a frame it has begun (since
    /// that frame's first byte), or idle (started, every exchange answered, nothing left to write) for
    /// its next one. None while the service owes it an answer or a write, and once closed. From any
    /// thread.
    std::optional<std::chrono::steady_clock::time_point> waitingSince() const;
    /// Whether the peer has sent one whole frame. From any thread.
    bool hasSentAFrame() const { return framed; }

private:
    explicit FrameStream(const asio::any_io_executor& executor);
    struct Outgoing {
        std::string bytes;
        bool answers = false; ///< the answer to an exchange counted by `begin()`
    };

    void queue(std::uint64_t id, std::string payload, bool answers);
    void pump();
    /// Closes the socket at once. On the strand.
    void shut();
    /// Wakes `room()` after a change of the counts and notes whether the stream is idle. On the strand.
    void changed();

    asio::strand<asio::any_io_executor> strand_;
    Socket socket_;
    asio::steady_timer waker_;
    std::deque<Outgoing> outgoing;
    std::size_t queuedBytes = 0;
    std::size_t unanswered = 0;
    /// Counts the frames read whole, so a frame's time-out never closes the stream for a later frame.
    std::uint64_t framesRead = 0;
    bool started = false;
    bool writing = false;
    bool closed = false;
    /// A frame's first byte is in and the rest is not.
    bool midFrame = false;
    /// What the stream waits for: nothing of the peer (busy), its next frame, or the rest of one.
    enum class Wait { busy, nextFrame, restOfFrame };
    Wait waiting = Wait::busy;
    static constexpr std::chrono::steady_clock::rep busy =
        std::numeric_limits<std::chrono::steady_clock::rep>::min();
    /// `waitingSince()` and `hasSentAFrame()`, kept apart from the strand so the listener can read them.
    std::atomic<std::chrono::steady_clock::rep> waitingAt = busy;
    std::atomic<bool> framed = false;
};

} // namespace fb
