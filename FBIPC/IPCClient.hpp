#pragma once
// The app's channel to the background service: HostAPI over the service's socket. One connection is
// opened on the first send and shared by every send after it; a connection that closes is replaced at
// the next send. Each exchange ends exactly once: with the reply, the connection's loss or the time-out.

#include "IPCService.hpp"

#include "FBCore/HostAPI.hpp"
#include "FBCore/Locked.hpp"

#include <asio/any_io_executor.hpp>

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace fb {

class XPCHost : public HostAPI {
public:
    struct Settings {
        std::chrono::steady_clock::duration timeout = std::chrono::seconds(30);
        /// The developer team the service must share; without one every send fails.
        std::optional<std::string> team;
    };

    /// Reaches the service of these names with this build's team; contacts nothing until the first send.
    /// Sockets and timers run on `executor`; callers resume on their own executors.
    XPCHost(asio::any_io_executor executor, LocalService service);
    XPCHost(asio::any_io_executor executor, LocalService service, Settings settings);
    /// Closes the connection, so nothing of this client outlives it.
    ~XPCHost() override;
    XPCHost(const XPCHost&) = delete;
    XPCHost& operator=(const XPCHost&) = delete;

    /// The service's answer; a `Response.error` and every transport failure are thrown as errors.
    asio::awaitable<Response> send(Request request) override;
    /// Closes the connection; the next send connects again.
    void disconnect();
    /// The service's process at the other end of the open connection, as the socket's peer credentials
    /// name it; none before it is connected and once it is closed.
    std::optional<pid_t> servicePid() const;

    const LocalService service;

private:
    class Connection;

    /// The cached connection while it is open, else a new one. Throws when the service cannot be trusted
    /// or its socket has no safe place.
    std::shared_ptr<Connection> connection();

    asio::any_io_executor executor;
    const Settings settings;
    Locked<std::shared_ptr<Connection>> cached;
};

} // namespace fb
