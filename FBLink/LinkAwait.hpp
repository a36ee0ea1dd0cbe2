#pragma once
// Awaiting an operation for its outcome instead of its exception, for callers that go on after a
// failure.
//
// g++ 12 destroys twice a temporary that has a destructor inside a co_await expression (a lambda that
// captures a shared pointer, an executor, a string argument): the link's coroutines name such values
// in a statement of their own and await the result with std::move.

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <exception>
#include <utility>

namespace fb {

/// The operation's value, or the exception it ended with (then the value is default-made).
template <class T> asio::awaitable<std::pair<std::exception_ptr, T>> outcomeOf(asio::awaitable<T> operation) {
    auto executor = co_await asio::this_coro::executor;
    auto [error, value] = co_await asio::co_spawn(executor, std::move(operation),
                                                  asio::experimental::as_tuple(asio::use_awaitable));
    co_return std::pair<std::exception_ptr, T>{error, std::move(value)};
}

} // namespace fb
