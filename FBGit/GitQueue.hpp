#pragma once
// The one serial queue on which the engine runs its Git steps, one closure at a time, in submission order,
// and its lanes beside it for comparisons, which change nothing the steps read.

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
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace fb {

class GitQueue {
public:
    /// Starts the worker thread "fernbright.git".
    GitQueue();
    /// Runs what was already submitted, in the queue and in its lanes, then stops the threads. The executors
    /// of waiting callers must still be alive, since they are resumed on them.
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
        return queued(std::decay_t<F>(std::forward<F>(work)), [this](auto job) { submit(std::move(job)); });
    }

    /// Runs `work` beside the queue, in `lane`: for git work that changes nothing the queue's steps read and
    /// needs no order with them, as a comparison of two fixed commits, or of an index file of its own, does.
    /// Work of one lane (one repository's) runs one at a time in submission order, on a thread the lane has
    /// while it has work; lanes run at once, so one repository's slow comparison holds no other's.
    template <class F>
    asio::awaitable<std::invoke_result_t<std::decay_t<F>&>> beside(std::string lane, F&& work) {
        static_assert(std::is_lvalue_reference_v<F> || std::is_trivially_destructible_v<std::decay_t<F>>,
                      "name a closure that captures by value before awaiting beside()");
        return queued(std::decay_t<F>(std::forward<F>(work)),
                      [this, lane = std::move(lane)](auto job) { submitBeside(lane, std::move(job)); });
    }

    /// The same, blocking the calling thread; never call it from inside a queued closure.
    template <class F> std::invoke_result_t<F&> call(F work);

    /// How many submitted closures have not started yet.
    std::size_t waiting();

private:
    template <class F, class Submit> asio::awaitable<std::invoke_result_t<F&>> queued(F work, Submit submit);
    void submit(std::function<void()> job);
    void submitBeside(const std::string& lane, std::function<void()> job);
    void work();
    void drain(std::string lane);

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::thread worker_;
    /// The work waiting in each lane that has a thread; a lane's thread ends when its work is done.
    std::map<std::string, std::deque<std::function<void()>>> lanes_;
    std::map<std::thread::id, std::thread> laneThreads_;
    std::vector<std::thread::id> ended_; ///< lane threads that returned and are not joined yet
};

template <class F, class Submit>
asio::awaitable<std::invoke_result_t<F&>> GitQueue::queued(F work, Submit submit) {
    using R = std::invoke_result_t<F&>;
    using Value = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
    auto initiate = [&submit, &work](auto handler) {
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
