// The service socket's framing: a header parses back to its own bytes, and FrameStream::read over a socket
// pair yields the frames a plain reading of the bytes finds, with payloads over the limit (0 to 12 bytes,
// from the first byte) skipped.

#include "FuzzSupport.hpp"

#include "FBIPC/IPCFrame.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/local/connect_pair.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

using namespace fb;

struct Expected {
    std::uint64_t id;
    std::string payload;
    bool oversized;
};

/// The frames a direct reading of the bytes finds, up to the first malformed or unfinished one.
std::vector<Expected> plainReading(std::string_view bytes, std::uint64_t limit) {
    std::vector<Expected> frames;
    while (bytes.size() >= FrameHeader::size) {
        std::array<unsigned char, FrameHeader::size> head;
        std::memcpy(head.data(), bytes.data(), head.size());
        auto header = FrameHeader::parse(head);
        if (!header) break;
        fuzz::require(header->bytes() == head, "a parsed header has the bytes it came from");
        bytes.remove_prefix(FrameHeader::size);
        if (header->payloadSize > bytes.size()) break;
        bool oversized = header->payloadSize > limit;
        auto payload = bytes.substr(0, header->payloadSize);
        frames.push_back({header->id, oversized ? std::string() : std::string(payload), oversized});
        bytes.remove_prefix(header->payloadSize);
    }
    return frames;
}

} // namespace

namespace {

// A C++ function: g++ 12 gives the coroutine lambdas of an extern "C" function clashing symbols.
int readAll(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::uint64_t limit = data[0] % 13;
    auto bytes = fuzz::text(data + 1, size - 1);

    asio::io_context io;
    auto reader = FrameStream::make(io.get_executor());
    asio::local::stream_protocol::socket writer(io);
    asio::local::connect_pair(writer, reader->socket());
    asio::write(writer, asio::buffer(bytes.data(), bytes.size()));
    writer.shutdown(asio::socket_base::shutdown_send);

    std::vector<FrameStream::Frame> frames;
    asio::co_spawn(
        reader->strand(),
        [&]() -> asio::awaitable<void> {
            try {
                for (;;)
                    frames.push_back(co_await reader->read(limit));
            } catch (const std::exception&) {
            }
        },
        asio::detached);
    io.run();

    auto expected = plainReading(bytes, limit);
    fuzz::require(frames.size() == expected.size(), "the stream reads as many frames as the bytes hold");
    for (std::size_t i = 0; i < frames.size(); ++i)
        fuzz::require(frames[i].id == expected[i].id && frames[i].payload == expected[i].payload &&
                          frames[i].oversized == expected[i].oversized,
                      "the stream reads each frame as the bytes hold it");
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return readAll(data, size);
}
