#pragma once
// The client interface of the engine, served by the engine in process, the local IPC client and the
// phone's client alike. Callers await it from an Asio coroutine; no thread blocks.

#include "WireRequests.hpp"

#include <asio/awaitable.hpp>

namespace fb {

class HostAPI {
public:
    virtual ~HostAPI() = default;

    /// Answers the request, or throws an error whose description is the sentence of the failure.
    virtual asio::awaitable<Response> send(Request request) = 0;

    /// Runs one operation as a command under a new id and gives its receipt, failed or not.
    asio::awaitable<Receipt> submit(CommandOp op);
};

} // namespace fb
