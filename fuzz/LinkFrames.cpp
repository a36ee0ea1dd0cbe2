// The phone link's TCP framing: LinkSocket::receive over a loopback connection yields the frames a plain
// reading of the bytes finds, up to the first length that is 0 or over the limit (0 to 12 bytes, from
// the first byte); and a framed payload reads back as itself.

#include "FuzzSupport.hpp"

#include "FBLink/LinkError.hpp"
#include "FBLink/LinkSocket.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/strand.hpp>
#include <asio/write.hpp>

#include <cstring>
#include <vector>

namespace {

using namespace fb;
using asio::ip::tcp;

/// The payloads a direct reading of the bytes finds.
std::vector<Bytes> plainReading(std::string_view bytes, std::size_t limit) {
    std::vector<Bytes> frames;
    while (bytes.size() >= 4) {
        std::array<std::uint8_t, 4> header;
        std::memcpy(header.data(), bytes.data(), header.size());
        std::size_t length;
        try {
            length = LinkFrame::length(header, limit);
        } catch (const LinkError&) {
            break;
        }
        bytes.remove_prefix(4);
        if (length > bytes.size()) break;
        Bytes payload(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
        fuzz::require(
            LinkFrame::framed(payload) ==
                [&] {
                    Bytes whole(header.begin(), header.end());
                    whole.insert(whole.end(), payload.begin(), payload.end());
                    return whole;
                }(),
            "a payload frames to the bytes it came from");
        frames.push_back(std::move(payload));
        bytes.remove_prefix(length);
    }
    return frames;
}

} // namespace

namespace {

// A C++ function: g++ 12 gives the coroutine lambdas of an extern "C" function clashing symbols.
int readAll(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::size_t limit = data[0] % 13;
    auto bytes = fuzz::text(data + 1, size - 1);

    static asio::io_context io;
    static tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    tcp::socket writer(io);
    writer.connect(acceptor.local_endpoint());
    tcp::socket connection(asio::make_strand(io));
    acceptor.accept(connection);
    asio::write(writer, asio::buffer(bytes.data(), bytes.size()));
    writer.shutdown(tcp::socket::shutdown_send);

    auto reader = LinkSocket::adopt(std::move(connection), bootClock());
    std::vector<Bytes> frames;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            try {
                for (;;)
                    frames.push_back(co_await reader->receive(limit));
            } catch (const LinkError&) {
            }
        },
        asio::detached);
    io.restart();
    io.run();
    reader->close();

    fuzz::require(frames == plainReading(bytes, limit), "the socket reads the frames the bytes hold");
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return readAll(data, size);
}
