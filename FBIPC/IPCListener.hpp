#pragma once
// The service's listener: it owns the service's socket, admits only processes of this user, and gives
// each admitted connection its own Endpoint. Each exchange runs as its own coroutine, so several of one
// connection are in flight at once; a malformed frame closes its connection. What one peer can hold of
// the service is bounded: connections, unanswered exchanges, queued answers and the time of a frame.

#include "IPCEndpoint.hpp"
#include "IPCFrame.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

namespace fb {

struct ListenerLimits {
    /// Connections served at once. A newcomer past these takes the place of the oldest connection whose
    /// peer has sent no whole frame yet, else of the one that has waited on its peer the longest (idle,
    /// or inside a frame); it is closed as soon as it is accepted when every connection waits on the
    /// service.
    std::size_t connections = 64;
    /// Past these a connection is not read until its peer has taken enough of its answers.
    FrameStream::Flow flow{8, 1 << 20};
    /// How long a frame may take to arrive once its first byte has.
    std::chrono::steady_clock::duration frameTime = std::chrono::seconds(10);
};

class Listener {
public:
    Listener(asio::any_io_executor executor, Endpoint::Entry engine, std::string client,
             ListenerLimits limits = {});
    /// Stops admitting; the socket file goes once nothing of the listener runs any more.
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    /// Claims the socket: takes its lock, replaces a file a dead listener left, binds and listens.
    /// Nothing is admitted until `resume()`. Throws HostError.
    void open(const std::filesystem::path& socket);
    /// Begins admitting connections.
    void resume();
    /// Stops admitting and closes the admitted connections; from any thread.
    void stop();

private:
    struct State;
    static asio::awaitable<void> admit(std::shared_ptr<State> state);
    static asio::awaitable<void> serve(std::shared_ptr<State> state, std::shared_ptr<FrameStream> stream);

    std::shared_ptr<State> state;
};

} // namespace fb
