#pragma once
// The service's listener: it owns the service's socket, admits only processes of this user, and gives
// each admitted connection its own Endpoint. Each exchange runs as its own coroutine, so several of one
// connection are in flight at once; a malformed frame closes its connection.

#include "IPCEndpoint.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <filesystem>
#include <memory>
#include <string>

namespace fb {

class Listener {
public:
    Listener(asio::any_io_executor executor, Endpoint::Entry engine, std::string client);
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

    std::shared_ptr<State> state;
};

} // namespace fb
