#pragma once
// Waiting on the link's clock: a sleep that the awaiting task's cancellation cuts short, and a race of an
// operation against a time limit in which the loser is cancelled and awaited.

#include "LinkClock.hpp"
#include "LinkError.hpp"

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <exception>
#include <memory>
#include <optional>
#include <utility>

namespace fb {

/// Returns once `seconds` have passed on the clock; throws std::system_error (operation_aborted) when the
/// awaiting task is cancelled first.
asio::awaitable<void> sleepFor(std::shared_ptr<LinkClock> clock, double seconds);

/// Like sleepFor, but a cancellation ends it quietly; true when the time passed.
asio::awaitable<bool> pauseFor(std::shared_ptr<LinkClock> clock, double seconds);

/// True once the work has finished; its exception passes unchanged.
asio::awaitable<bool> finished(asio::awaitable<void> work);

/// Runs `work` against a sleep of `seconds`: the first to finish decides. The work's value or exception
/// passes unchanged; when the sleep ends first, `late` is thrown. Either way the other is cancelled and
/// has ended before this returns; when neither gave an outcome, `silent` is thrown.
template <class T>
asio::awaitable<T> within(std::shared_ptr<LinkClock> clock, double seconds, asio::awaitable<T> work,
                          LinkError late, LinkError silent) {
    auto executor = co_await asio::this_coro::executor;
    auto wrapped = [](asio::awaitable<T> work) -> asio::awaitable<std::optional<T>> {
        co_return co_await std::move(work);
    }(std::move(work));
    auto sleeping = sleepFor(std::move(clock), seconds);
    auto first = asio::co_spawn(executor, std::move(wrapped), asio::experimental::deferred);
    auto second = asio::co_spawn(executor, std::move(sleeping), asio::experimental::deferred);
    auto group = asio::experimental::make_parallel_group(std::move(first), std::move(second));
    auto racing = group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    auto [order, workError, value, sleepError] = co_await std::move(racing);
    if (order[0] == 0) {
        if (workError) std::rethrow_exception(workError);
        if (value) co_return std::move(*value);
    } else if (!sleepError) {
        throw late;
    }
    throw silent;
}

} // namespace fb
