#pragma once
// Accepting connections that outlasts a process out of descriptors: the gate's listeners and the relays
// inside the sandbox go on once descriptors are free again.

#include <asio/awaitable.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>

namespace fb {

/// The next accepted connection, or nothing once the listener is closed. After any other failure (no
/// descriptor or memory left, an aborted connection) it tries again at once when `exhausted` could free
/// something, else after a pause that grows from 10 ms up to 1 s.
template <class Acceptor>
asio::awaitable<std::optional<typename Acceptor::protocol_type::socket>>
acceptPatiently(Acceptor& acceptor, const std::function<bool()>& exhausted = {}) {
    constexpr auto tuple = asio::experimental::as_tuple(asio::use_awaitable);
    std::chrono::milliseconds pause(10);
    // Made up front: once descriptors are gone, the pause needs nothing new.
    asio::steady_timer timer(acceptor.get_executor());
    for (;;) {
        auto [error, socket] = co_await acceptor.async_accept(tuple);
        if (!error) co_return std::move(socket);
        if (error == asio::error::operation_aborted || !acceptor.is_open()) co_return std::nullopt;
        if (exhausted && exhausted()) continue;
        timer.expires_after(pause);
        co_await timer.async_wait(tuple);
        if (!acceptor.is_open()) co_return std::nullopt;
        pause = std::min(pause * 2, std::chrono::milliseconds(1000));
    }
}

} // namespace fb
