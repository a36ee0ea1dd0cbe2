#pragma once
// A plain socket that speaks the service's frame format byte by byte, as another program would: the
// tests of the format's bytes use it instead of the module's own framing.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>

namespace fb::test {

class RawPeer {
public:
    explicit RawPeer(const std::filesystem::path& socket)
        : fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, socket.c_str());
        connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawPeer() { ::close(fd); }

    /// Whether all the bytes were written; a peer that closed gives false, never SIGPIPE.
    bool send(const std::string& bytes) {
        return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
    }
    /// Exactly `size` bytes, or fewer when the other end closed.
    std::string take(std::size_t size) {
        std::string bytes(size, '\0');
        std::size_t got = 0;
        while (got < size) {
            ssize_t n = ::read(fd, bytes.data() + got, size - got);
            if (n <= 0) break;
            got += std::size_t(n);
        }
        bytes.resize(got);
        return bytes;
    }

    int fd;
    bool connected = false;
};

/// A frame with the length field as given, so a test can also write a malformed one.
inline std::string frame(std::uint32_t length, std::uint64_t id, const std::string& payload) {
    std::string bytes;
    for (int i = 3; i >= 0; --i)
        bytes += char((length >> (8 * i)) & 0xFF);
    for (int i = 7; i >= 0; --i)
        bytes += char((id >> (8 * i)) & 0xFF);
    return bytes + payload;
}

/// Reads one answer frame: its id and its payload.
inline std::pair<std::uint64_t, std::string> answer(RawPeer& peer) {
    std::string header = peer.take(12);
    if (header.size() != 12) return {0, "(closed)"};
    std::uint64_t length = 0, id = 0;
    for (int i = 0; i < 4; ++i)
        length = (length << 8) | std::uint8_t(header[i]);
    for (int i = 4; i < 12; ++i)
        id = (id << 8) | std::uint8_t(header[i]);
    return {id, peer.take(length - 8)};
}

} // namespace fb::test
