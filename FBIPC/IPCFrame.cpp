#include "IPCFrame.hpp"

#include <asio/bind_executor.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <stdexcept>

namespace fb {

std::array<unsigned char, FrameHeader::size> FrameHeader::bytes() const {
    std::array<unsigned char, size> out{};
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
    : strand_(asio::make_strand(executor)), socket_(strand_) {}

void FrameStream::start() {
    started = true;
    pump();
}

void FrameStream::write(std::uint64_t id, std::string payload) {
    auto header = FrameHeader{id, payload.size()}.bytes();
    std::string frame;
    frame.reserve(header.size() + payload.size());
    frame.append(header.begin(), header.end());
    frame += payload;
    asio::post(strand_, [self = shared_from_this(), frame = std::move(frame)]() mutable {
        if (self->closed) return;
        self->outgoing.push_back(std::move(frame));
        self->pump();
    });
}

void FrameStream::pump() {
    if (!started || writing || closed || outgoing.empty()) return;
    writing = true;
    asio::async_write(
        socket_, asio::buffer(outgoing.front()),
        asio::bind_executor(strand_, [self = shared_from_this()](std::error_code error, std::size_t) {
            self->writing = false;
            if (error) {
                self->close();
                return;
            }
            self->outgoing.pop_front();
            self->pump();
        }));
}

asio::awaitable<FrameStream::Frame> FrameStream::read(std::uint64_t limit) {
    std::array<unsigned char, FrameHeader::size> bytes{};
    co_await asio::async_read(socket_, asio::buffer(bytes), asio::use_awaitable);
    auto header = FrameHeader::parse(bytes);
    if (!header) throw std::runtime_error("A frame is shorter than its exchange id.");

    Frame frame{header->id, {}, header->payloadSize > limit};
    if (!frame.oversized) {
        frame.payload.resize(header->payloadSize);
        co_await asio::async_read(socket_, asio::buffer(frame.payload), asio::use_awaitable);
        co_return frame;
    }
    // Skipped in pieces, so a frame over the limit never sits in memory whole.
    std::array<char, 64 * 1024> sink;
    for (std::uint64_t left = header->payloadSize; left > 0;) {
        std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, sink.size()));
        co_await asio::async_read(socket_, asio::buffer(sink.data(), piece), asio::use_awaitable);
        left -= piece;
    }
    co_return frame;
}

void FrameStream::close() {
    asio::post(strand_, [self = shared_from_this()] {
        // Unwritten frames stay queued until the stream goes: a write in flight still uses its buffer.
        self->closed = true;
        std::error_code ignored;
        self->socket_.close(ignored);
    });
}

} // namespace fb
