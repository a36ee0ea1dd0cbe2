#pragma once
// Runs a coroutine to its end on a context of its own: its value, or what it threw.

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include <exception>
#include <optional>
#include <utility>

namespace fb::fuzz {

template <class T> T finish(asio::awaitable<T> operation) {
    asio::io_context io;
    std::exception_ptr failure;
    std::optional<T> value;
    asio::co_spawn(io, std::move(operation), [&](std::exception_ptr error, T result) {
        failure = error;
        if (!error) value.emplace(std::move(result));
    });
    io.run();
    if (failure) std::rethrow_exception(failure);
    return std::move(*value);
}

inline void finish(asio::awaitable<void> operation) {
    asio::io_context io;
    std::exception_ptr failure;
    asio::co_spawn(io, std::move(operation), [&](std::exception_ptr error) { failure = error; });
    io.run();
    if (failure) std::rethrow_exception(failure);
}

} // namespace fb::fuzz
