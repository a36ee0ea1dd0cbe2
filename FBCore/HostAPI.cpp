/*
 * Wraps an operation in a command with a random id, awaits the virtual send and moves the receipt
 * out of the response.
 */
#include "HostAPI.hpp"

#include "HostError.hpp"

namespace fb {

asio::awaitable<Receipt> HostAPI::submit(CommandOp op) {
    Request request{Request::command{Command{UUID::random(), std::move(op)}}};
    Response response = co_await send(std::move(request));
    if (auto* receipt = std::get_if<Response::receipt>(&response.value)) co_return std::move(receipt->_0);
    throw HostError("Unexpected reply to a command");
}

} // namespace fb
