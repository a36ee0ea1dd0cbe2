// The engine's side of remote control: what the part sees of the engine, and the engine's calls into it.

#include "FBEngine/EngineInternals.hpp"

namespace fb {

// Lets Remote reach the engine through the RemoteHost interface alone. It keeps a plain reference,
// so the engine must outlive it.
class EngineRemoteHost final : public RemoteHost {
public:
    explicit EngineRemoteHost(Engine& engine) : engine(engine) {}

    asio::any_io_executor executor() override { return engine.executor(); }
    bool onEngineThread() const override { return engine.onEngineThread(); }
    // Hands out the engine's own settings, not a copy: when Remote assigns through this reference,
    // the engine sees the change at once.
    HostSettings& settings() override { return engine.settings; }
    Store& store() override { return engine.store; }
    Date now() const override { return engine.now(); }
    void log(const std::string& line) const override { engine.log(line); }
    std::optional<AgentKind> agentOf(const UUID& task) const override {
        auto found = engine.tasks.find(task);
        // An unknown task gives an empty result, not an error.
        if (found == engine.tasks.end()) return std::nullopt;
        return found->second.agent;
    }
    asio::awaitable<Response> handle(Request request, std::string client,
                                     std::optional<std::string> origin) override {
        auto answering = engine.handle(std::move(request), std::move(client), std::move(origin));
        Response response = co_await std::move(answering);
        co_return response;
    }
    std::string computerName() const override { return engine.computerName(); }

private:
    Engine& engine;
};

std::unique_ptr<RemoteHost> remoteHost(Engine& engine) {
    return std::make_unique<EngineRemoteHost>(engine);
}

// A failed listen does not surface here as an exception, because Remote::start records it as its
// problem text.
asio::awaitable<void> Engine::startRemote() {
    co_await remote.start();
}

// Returns without waiting for the postman, which finishes stopping on the link's loop.
void Engine::stopRemote() {
    remote.stop();
}

// Expiry and saving are judged by the time passed in here.
void Engine::remoteTick(Date now) {
    remote.tick(now);
}

RemoteBrief Engine::remoteBrief() const {
    return remote.brief();
}

RemoteStatus Engine::remoteStatus() const {
    return remote.status();
}

} // namespace fb
