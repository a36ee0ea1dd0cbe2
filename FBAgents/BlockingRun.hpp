#pragma once
// Running blocking work (a child process to its end, a termination with its grace) off an actor's
// strand: the work gets a thread of its own, and the awaiting coroutine resumes on its executor.

#include "FBCore/Completion.hpp"

#include <asio/awaitable.hpp>

#include <thread>
#include <type_traits>

namespace fb {

/// The result of `work` (which must not throw), computed on a thread that is joined before this returns.
template <class Work> asio::awaitable<std::invoke_result_t<Work>> runBlocking(Work work) {
    using Result = std::invoke_result_t<Work>;
    Completion<Result> done;
    std::jthread thread([&] { done.complete(work()); });
    co_return co_await done.wait();
}

} // namespace fb
