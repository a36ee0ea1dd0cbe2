/*
 * Passes each call straight to the one `Engine` it owns, so that callers can use the engine
 * without seeing its state or its internal header.
 */
#include "FBEngine/Engine.hpp"

#include "FBEngine/EngineInternals.hpp"

namespace fb {

EngineFront::EngineFront(EngineOptions options) : engine(std::make_unique<Engine>(std::move(options))) {}

// Defaulted here, where `Engine` is a complete type, because the `unique_ptr` must be able to
// delete it. Destroying the engine runs none of the steps of `shutdown()`, so await that first.
EngineFront::~EngineFront() = default;

asio::any_io_executor EngineFront::executor() {
    return engine->executor();
}

const EngineOptions& EngineFront::options() const {
    return engine->options;
}

asio::awaitable<void> EngineFront::start() {
    return engine->start();
}

asio::awaitable<void> EngineFront::shutdown() {
    return engine->shutdown();
}

// Not a coroutine itself: it hands back the engine's awaitable, which starts only when awaited,
// with the request already moved in.
asio::awaitable<Response> EngineFront::send(Request request) {
    return engine->send(std::move(request));
}

asio::awaitable<Response> EngineFront::handle(Request request, std::string client,
                                              std::optional<std::string> origin) {
    return engine->handle(std::move(request), std::move(client), std::move(origin));
}

asio::awaitable<std::string> EngineFront::answer(Request request, std::string client,
                                                 std::optional<std::string> origin) {
    return engine->answer(std::move(request), std::move(client), std::move(origin));
}

asio::awaitable<Receipt> EngineFront::execute(Command command, std::string client,
                                              std::optional<std::string> origin) {
    return engine->execute(std::move(command), std::move(client), std::move(origin));
}

HostInfo EngineFront::info() const {
    return engine->info();
}

// Runs on the calling thread without a hop, so call it on `executor()`, where the engine's state
// lives.
SyncReply EngineFront::sync(const SyncCursor& cursor) {
    return engine->sync(cursor);
}

std::string EngineFront::syncText(const SyncCursor& cursor) {
    return engine->syncText(cursor);
}

} // namespace fb
