#pragma once
// Running blocking work off the model's executor and resuming on it.

#include "AppModel.hpp"

#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>

namespace fb {

template <class F> auto AppModel::offMain(F work) -> asio::awaitable<decltype(work())> {
    using Result = decltype(work());
    // The completion resumes this coroutine on its own executor, the main one.
    co_return co_await asio::co_spawn(
        env.blocking, [work = std::move(work)]() mutable -> asio::awaitable<Result> { co_return work(); },
        asio::use_awaitable);
}

} // namespace fb
