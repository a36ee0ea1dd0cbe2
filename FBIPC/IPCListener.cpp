#include "IPCListener.hpp"

#include "IPCFrame.hpp"
#include "IPCSocket.hpp"

#include "FBCore/HostError.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <system_error>
#include <vector>

namespace fb {

namespace fs = std::filesystem;

struct Listener::State {
    State(asio::any_io_executor executor, Endpoint::Entry engine, std::string client, ListenerLimits limits)
        : executor(executor), strand(asio::make_strand(executor)), acceptor(strand),
          engine(std::move(engine)), client(std::move(client)), limits(limits) {}
    ~State() { release(); }

    /// Removes the socket file while the lock still says it is ours.
    void release() {
        if (!socket.empty()) ::unlink(socket.c_str());
        socket.clear();
    }

    /// Makes room for a new client, on the strand: closes the oldest connection whose peer has not sent
    /// one whole frame yet, so that a client that has exchanged keeps its place while any such one is
    /// open; else the connection that has waited on its peer the longest. False when every connection
    /// waits on the service.
    bool makeRoom() {
        auto victim = std::find_if(connections.begin(), connections.end(), [](const auto& weak) {
            auto stream = weak.lock();
            return stream && !stream->hasSentAFrame();
        });
        if (victim == connections.end()) {
            std::optional<std::chrono::steady_clock::time_point> since;
            for (auto it = connections.begin(); it != connections.end(); ++it) {
                auto stream = it->lock();
                auto waiting = stream ? stream->waitingSince() : std::nullopt;
                if (waiting && (!since || *waiting < *since)) {
                    since = waiting;
                    victim = it;
                }
            }
        }
        if (victim == connections.end()) return false;
        // Closing is posted: taken off the list so the next newcomer does not count on it again.
        if (auto stream = victim->lock()) stream->close();
        connections.erase(victim);
        return true;
    }

    asio::any_io_executor executor;
    asio::strand<asio::any_io_executor> strand;
    asio::local::stream_protocol::acceptor acceptor;
    const Endpoint::Entry engine;
    const std::string client;
    const ListenerLimits limits;
    /// Connections being served; changed from their strands.
    std::atomic<std::size_t> served = 0;
    std::unique_ptr<SocketLock> lock;
    fs::path socket;
    /// The admitted connections, the oldest first.
    std::vector<std::weak_ptr<FrameStream>> connections;
    bool stopped = false;
};

namespace {

asio::awaitable<void> answer(std::shared_ptr<FrameStream> stream, std::shared_ptr<const Endpoint> endpoint,
                             FrameStream::Frame frame) {
    std::string reply;
    if (frame.oversized) {
        reply = Endpoint::oversized();
    } else {
        std::string exchanged = co_await endpoint->exchange(std::move(frame.payload));
        reply = std::move(exchanged);
    }
    // An answer no frame can carry goes out like one that could not be encoded.
    if (reply.size() > FrameHeader::maxPayload) reply.clear();
    stream->answer(frame.id, std::move(reply));
}

/// Whether a connected process may talk to the service: it runs as this service's user.
bool shouldAccept(FrameStream& stream) {
    auto user = peerUser(stream.socket().native_handle());
    return user && *user == ::geteuid();
}

} // namespace

asio::awaitable<void> Listener::admit(std::shared_ptr<State> state) {
    while (!state->stopped) {
        auto stream = FrameStream::make(state->executor);
        std::error_code error;
        co_await state->acceptor.async_accept(stream->socket(),
                                              asio::redirect_error(asio::use_awaitable, error));
        if (state->stopped || error == asio::error::operation_aborted) break;
        if (error) {
            // Out of descriptors, say: wait a little instead of spinning on the failing accept.
            asio::steady_timer pause(state->strand, std::chrono::milliseconds(100));
            co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, error));
            continue;
        }
        if (!shouldAccept(*stream)) {
            stream->close();
            continue;
        }
        std::erase_if(state->connections, [](const auto& weak) { return weak.expired(); });
        // Refused before anything else, so idle peers can never take the descriptors the engine needs.
        if (state->served >= state->limits.connections && !state->makeRoom()) {
            stream->close();
            continue;
        }
        state->connections.push_back(stream);
        ++state->served;
        asio::co_spawn(stream->strand(), serve(state, stream), asio::detached);
    }
}

/// Reads one connection's frames and starts an exchange for each, without waiting for its answer.
asio::awaitable<void> Listener::serve(std::shared_ptr<State> state, std::shared_ptr<FrameStream> stream) {
    auto endpoint = std::make_shared<const Endpoint>(state->engine, state->client);
    stream->start();
    try {
        for (;;) {
            // A peer that does not take its answers is not read until it does; others are served meanwhile.
            co_await stream->room(state->limits.flow);
            FrameStream::Frame frame = co_await stream->read(Endpoint::limit, state->limits.frameTime);
            // Its asker has gone: no one takes the answer, and the app withdraws what a service that
            // stopped answering has not taken, so a service that wakes never acts on it.
            if (peerClosed(stream->socket().native_handle())) continue;
            stream->begin();
            asio::co_spawn(state->executor, answer(stream, endpoint, std::move(frame)), asio::detached);
        }
    } catch (const std::exception&) {
        // The end of the connection, a socket error, a malformed or late frame: the connection closes.
    }
    stream->close();
    --state->served;
}

Listener::Listener(asio::any_io_executor executor, Endpoint::Entry engine, std::string client,
                   ListenerLimits limits)
    : state(std::make_shared<State>(std::move(executor), std::move(engine), std::move(client), limits)) {}

Listener::~Listener() {
    stop();
}

void Listener::open(const fs::path& socket) {
    state->lock = std::make_unique<SocketLock>(socket);
    // Whatever is there was left by a listener that died: the lock says none is alive.
    ::unlink(socket.c_str());
    try {
        asio::local::stream_protocol::endpoint where(socket.string());
        state->acceptor.open(where.protocol());
        state->acceptor.bind(where);
        state->socket = socket;
        state->acceptor.listen();
    } catch (const std::system_error&) {
        throw HostError("Could not open the background service's socket.");
    }
}

void Listener::resume() {
    asio::co_spawn(state->strand, admit(state), asio::detached);
}

void Listener::stop() {
    asio::post(state->strand, [state = state] {
        state->stopped = true;
        std::error_code ignored;
        state->acceptor.close(ignored);
        state->release();
        for (const auto& weak : state->connections)
            if (auto stream = weak.lock()) stream->close();
        state->connections.clear();
    });
}

} // namespace fb
