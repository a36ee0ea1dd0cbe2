/*
 * Turns payloads into length-prefixed frames on a local stream socket and back again. Writers
 * build a frame on their own thread and post it to the strand, where a queue is emptied by one
 * asynchronous write at a time once start() has run. A single reading coroutine takes frames in,
 * and the answering side counts an exchange at begin() and uncounts it when its answer has been
 * written. Those counts and the queued bytes decide when room() lets reading go on.
 */
#include "IPCFrame.hpp"

#include <asio/bind_executor.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <stdexcept>

namespace fb {

std::array<unsigned char, FrameHeader::size> FrameHeader::bytes() const {
    std::array<unsigned char, size> out{};
    // The length covers the 8 id bytes too: a 5-byte payload gives 13, sent as 0, 0, 0, 13. A
    // payload over maxPayload would lose its high bits here, and the peer would misread where the
    // next frame starts.
    std::uint64_t length = payloadSize + 8;
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<unsigned char>(length >> (8 * (3 - i)));
    for (int i = 0; i < 8; ++i)
        out[4 + i] = static_cast<unsigned char>(id >> (8 * (7 - i)));
    return out;
}

std::optional<FrameHeader> FrameHeader::parse(const std::array<unsigned char, size>& bytes) {
    std::uint64_t length = 0;
    for (int i = 0; i < 4; ++i)
        length = (length << 8) | bytes[i];
    // Below 8 the unsigned subtraction further down would wrap to a huge payload size.
    if (length < 8) return std::nullopt;
    FrameHeader header;
    for (int i = 0; i < 8; ++i)
        header.id = (header.id << 8) | bytes[4 + i];
    header.payloadSize = length - 8;
    return header;
}

std::shared_ptr<FrameStream> FrameStream::make(const asio::any_io_executor& executor) {
    return std::shared_ptr<FrameStream>(new FrameStream(executor));
}

FrameStream::FrameStream(const asio::any_io_executor& executor)
    : strand_(asio::make_strand(executor)), socket_(strand_), waker_(strand_) {}

void FrameStream::start() {
    started = true;
    changed();
    pump();
}

void FrameStream::write(std::uint64_t id, std::string payload) {
    queue(id, std::move(payload), false);
}

void FrameStream::answer(std::uint64_t id, std::string payload) {
    queue(id, std::move(payload), true);
}

void FrameStream::begin() {
    ++unanswered;
    changed();
}

void FrameStream::queue(std::uint64_t id, std::string payload, bool answers) {
    auto header = FrameHeader{id, payload.size()}.bytes();
    std::string frame;
    frame.reserve(header.size() + payload.size());
    frame.append(header.begin(), header.end());
    frame += payload;
    // Posting keeps the queue on the strand, so callers need no lock; a frame that arrives there
    // after the close is dropped.
    asio::post(strand_, [self = shared_from_this(), frame = std::move(frame), answers]() mutable {
        if (self->closed) return;
        self->queuedBytes += frame.size();
        self->outgoing.push_back({std::move(frame), answers});
        self->changed();
        self->pump();
    });
}

void FrameStream::pump() {
    // One write at a time, since overlapping async_write calls on a socket could interleave their
    // bytes. Returning early loses nothing: start() and each finished write call this again.
    if (!started || writing || closed || outgoing.empty()) return;
    writing = true;
    // The buffer points into the front element, so that element must stay in place until the
    // handler pops it; adding to the back of a deque does not move it.
    asio::async_write(
        socket_, asio::buffer(outgoing.front().bytes),
        asio::bind_executor(strand_, [self = shared_from_this()](std::error_code error, std::size_t) {
            self->writing = false;
            if (error) {
                self->shut();
                return;
            }
            self->queuedBytes -= self->outgoing.front().bytes.size();
            if (self->outgoing.front().answers) --self->unanswered;
            self->outgoing.pop_front();
            self->changed();
            self->pump();
        }));
}

asio::awaitable<void> FrameStream::room(Flow flow) {
    while (!closed && (unanswered >= flow.exchanges || queuedBytes >= flow.bytes)) {
        // The timer never expires by itself and serves as a signal: changed() cancels it, and the
        // loop then tests the counts again.
        waker_.expires_at(asio::steady_timer::time_point::max());
        std::error_code woken;
        co_await waker_.async_wait(asio::redirect_error(asio::use_awaitable, woken));
    }
}

asio::awaitable<FrameStream::Frame>
FrameStream::read(std::uint64_t limit, std::optional<std::chrono::steady_clock::duration> frameTime) {
    std::array<unsigned char, FrameHeader::size> bytes{};
    // A peer may stay idle as long as it likes; a frame it has begun must arrive in time.
    changed();
    // The first byte is read alone, so the deadline starts with the frame and not with the idle
    // time before it.
    co_await asio::async_read(socket_, asio::buffer(bytes.data(), 1), asio::use_awaitable);
    midFrame = true;
    changed();
    asio::steady_timer deadline(strand_);
    if (frameTime) {
        deadline.expires_after(*frameTime);
        // With 4 frames read, this one is number 5; once it is whole framesRead is 5, and a timer
        // handler that was already due does nothing.
        deadline.async_wait([self = shared_from_this(), frame = framesRead + 1](std::error_code error) {
            if (!error && self->framesRead < frame) self->shut();
        });
    }
    co_await asio::async_read(socket_, asio::buffer(bytes.data() + 1, bytes.size() - 1), asio::use_awaitable);
    auto header = FrameHeader::parse(bytes);
    if (!header) throw std::runtime_error("A frame is shorter than its exchange id.");

    Frame frame{header->id, {}, header->payloadSize > limit};
    if (!frame.oversized) {
        frame.payload.resize(header->payloadSize);
        co_await asio::async_read(socket_, asio::buffer(frame.payload), asio::use_awaitable);
        ++framesRead;
        framed = true;
        midFrame = false;
        co_return frame;
    }
    // Skipped in pieces, so a frame over the limit never sits in memory whole.
    std::array<char, 64 * 1024> sink;
    for (std::uint64_t left = header->payloadSize; left > 0;) {
        std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, sink.size()));
        co_await asio::async_read(socket_, asio::buffer(sink.data(), piece), asio::use_awaitable);
        left -= piece;
    }
    ++framesRead;
    framed = true;
    midFrame = false;
    co_return frame;
}

void FrameStream::close() {
    asio::post(strand_, [self = shared_from_this()] { self->shut(); });
}

void FrameStream::changed() {
    waker_.cancel();
    Wait now = Wait::busy;
    if (started && !closed && midFrame)
        now = Wait::restOfFrame;
    else if (started && !closed && unanswered == 0 && outgoing.empty())
        now = Wait::nextFrame;
    // An unchanged state keeps its first time stamp, so repeated calls do not make a long wait
    // look recent.
    if (now == waiting) return;
    waiting = now;
    waitingAt = now == Wait::busy ? busy : std::chrono::steady_clock::now().time_since_epoch().count();
}

std::optional<std::chrono::steady_clock::time_point> FrameStream::waitingSince() const {
    auto at = waitingAt.load();
    if (at == busy) return std::nullopt;
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(at));
}

void FrameStream::shut() {
    // Unwritten frames stay queued until the stream goes: a write in flight still uses its buffer.
    closed = true;
    std::error_code ignored;
    socket_.close(ignored);
    // Wakes a coroutine held in room(), which then sees the closed flag and returns.
    changed();
}

} // namespace fb
