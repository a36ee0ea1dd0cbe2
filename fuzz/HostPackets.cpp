// A packet as the service reads it from the app: Endpoint::exchange with an engine that answers every
// request with an error naming it. Every packet gets one Response back, which decodes.

#include "FuzzSupport.hpp"

#include "FBIPC/IPCEndpoint.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

namespace {

// A C++ function: g++ 12 gives the coroutine lambdas of an extern "C" function clashing symbols.
int exchangeOne(const std::uint8_t* data, std::size_t size) {
    using namespace fb;
    Endpoint endpoint(
        [](Request request, std::string) -> asio::awaitable<std::string> {
            co_return toJsonText(Response{Response::error{std::to_string(request.value.index())}},
                                 DateChannel::wire);
        },
        "fuzz");
    asio::io_context io;
    std::string answer;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            answer = co_await endpoint.exchange(std::string(fuzz::text(data, size)));
        },
        asio::detached);
    io.run();
    fuzz::require(!answer.empty(), "every packet is answered");
    (void)fromJsonText<Response>(answer, DateChannel::wire);
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return exchangeOne(data, size);
}
