#pragma once
// The one serial queue on which the engine runs its Git steps, one closure at a time, in submission order.

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>

namespace fb {

class GitQueue {
public:
    /// Starts the worker thread "fernbright.git".
    GitQueue();
    /// Runs what was already submitted, then stops the worker. The executors of waiting callers must still
    /// be alive, since they are resumed on them.
    ~GitQueue();
    GitQueue(const GitQueue&) = delete;
    GitQueue& operator=(const GitQueue&) = delete;

    /// Runs `work` on the worker. The calling coroutine waits without holding its thread and resumes on its
    /// own executor with the value, or the exception `work` threw.
    template <class F> asio::awaitable<std::invoke_result_t<std::decay_t<F>&>> run(F&& work) {
        // g++ 12 destroys a closure made inside an awaited expression twice when it owns what it
        // captured; such a closure must be named before it is awaited.
        static_assert(std::is_lvalue_reference_v<F> || std::is_trivially_destructible_v<std::decay_t<F>>,
                      "name a closure that captures by value before awaiting run()");
        return queued(std::decay_t<F>(std::forward<F>(work)));
    }

    /// The same, blocking the calling thread; never call it from inside a queued closure.
    template <class F> std::invoke_result_t<F&> call(F work);

    /// How many submitted closures have not started yet.
    std::size_t waiting();

private:
    template <class F> asio::awaitable<std::invoke_result_t<F&>> queued(F work);
    void submit(std::function<void()> job);
    void work();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::thread worker_;
};

template <class F> asio::awaitable<std::invoke_result_t<F&>> GitQueue::queued(F work) {
    using R = std::invoke_result_t<F&>;
    using Value = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
    auto initiate = [this, &work](auto handler) {
        auto state = std::make_shared<std::pair<F, decltype(handler)>>(std::move(work), std::move(handler));
        submit([state] {
            std::exception_ptr error;
            std::optional<Value> value;
            try {
                if constexpr (std::is_void_v<R>) {
                    state->first();
                    value.emplace();
                } else {
                    value.emplace(state->first());
                }
            } catch (...) {
                error = std::current_exception();
            }
            auto executor = asio::get_associated_executor(state->second);
            asio::post(executor, [state, error, value = std::move(value)]() mutable {
                std::move(state->second)(error, std::move(value));
            });
        });
    };
    std::optional<Value> value =
        co_await asio::async_initiate<decltype(asio::use_awaitable),
                                      void(std::exception_ptr, std::optional<Value>)>(std::move(initiate),
                                                                                      asio::use_awaitable);
    if constexpr (!std::is_void_v<R>) co_return std::move(*value);
}

template <class F> std::invoke_result_t<F&> GitQueue::call(F work) {
    auto task = std::make_shared<std::packaged_task<std::invoke_result_t<F&>()>>(std::move(work));
    auto result = task->get_future();
    submit([task] { (*task)(); });
    return result.get();
}

} // namespace fb
