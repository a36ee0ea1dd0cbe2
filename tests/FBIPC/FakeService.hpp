#pragma once
// A stand-in for the background service that the client tests steer frame by frame: it records what
// arrives, answers through a rule the test sets (or not at all), and can close its connections.

#include "FBIPC/IPCFrame.hpp"

#include "FBCore/Locked.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fb::test {

class FakeService {
public:
    struct Received {
        std::size_t connection = 0;
        std::uint64_t id = 0;
        std::string payload;
    };
    /// The reply's bytes for a frame, or none to leave it unanswered.
    using Rule = std::function<std::optional<std::string>(const Received&)>;

    FakeService(asio::io_context& io, const std::filesystem::path& socket, Rule rule)
        : io(io), acceptor(io, asio::local::stream_protocol::endpoint(socket.string())),
          rule(std::move(rule)) {
        asio::co_spawn(io, accept(), asio::detached);
    }

    std::size_t connections() {
        return streams.withLock([](auto& all) { return all.size(); });
    }
    std::vector<Received> received() { return frames.current(); }

    /// Answers a frame later, as a service that was slow would.
    void reply(const Received& frame, std::string bytes) {
        auto stream = streams.withLock([&](auto& all) { return all.at(frame.connection); });
        stream->write(frame.id, std::move(bytes));
    }

    /// Closes every connection, as a service that was killed would.
    void closeAll() {
        for (auto& stream : streams.current())
            stream->close();
    }

private:
    asio::awaitable<void> accept() {
        for (;;) {
            auto stream = FrameStream::make(io.get_executor());
            std::error_code error;
            co_await acceptor.async_accept(stream->socket(),
                                           asio::redirect_error(asio::use_awaitable, error));
            if (error) co_return;
            std::size_t index = streams.withLock([&](auto& all) {
                all.push_back(stream);
                return all.size() - 1;
            });
            asio::co_spawn(stream->strand(), serve(stream, index), asio::detached);
        }
    }

    asio::awaitable<void> serve(std::shared_ptr<FrameStream> stream, std::size_t index) {
        stream->start();
        try {
            for (;;) {
                FrameStream::Frame frame = co_await stream->read();
                Received received{index, frame.id, std::move(frame.payload)};
                frames.withLock([&](auto& all) { all.push_back(received); });
                if (auto bytes = rule(received)) stream->write(received.id, std::move(*bytes));
            }
        } catch (const std::exception&) {
        }
    }

    asio::io_context& io;
    asio::local::stream_protocol::acceptor acceptor;
    Rule rule;
    Locked<std::vector<std::shared_ptr<FrameStream>>> streams;
    Locked<std::vector<Received>> frames;
};

} // namespace fb::test
