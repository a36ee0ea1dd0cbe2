#pragma once
// The two real channels: the background service's client and the engine inside the app.

#include "FernbrightMac/Core/AppChannels.hpp"

#include "FBEngine/Engine.hpp"
#include "FBIPC/IPCClient.hpp"

#include <memory>

namespace fb {

class ServiceClient final : public ServiceChannel {
public:
    ServiceClient(asio::any_io_executor io, LocalService service)
        : client(std::move(io), std::move(service)) {}
    asio::awaitable<Response> send(Request request) override { return client.send(std::move(request)); }
    void disconnect() override { client.disconnect(); }
    std::optional<pid_t> servicePid() const override { return client.servicePid(); }

private:
    XPCHost client;
};

class EmbeddedEngine final : public LocalEngine {
public:
    /// The options of an engine inside the app on the directory, with this build's version.
    static EngineOptions options(const std::filesystem::path& directory);
    /// Opens the engine; throws the store's error.
    explicit EmbeddedEngine(EngineOptions options) : engine(std::move(options)) {}
    asio::awaitable<Response> send(Request request) override { return engine.send(std::move(request)); }
    asio::awaitable<void> start() override { return engine.start(); }
    asio::awaitable<void> shutdown() override { return engine.shutdown(); }

private:
    EngineFront engine;
};

} // namespace fb
