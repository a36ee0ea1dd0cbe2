#pragma once
// A value delivered once, from any thread, to coroutines that await it on their own executors.

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace fb {

/// A suspended operation's completion handler, resumed later from any thread. It keeps its executor
/// busy while it waits and resumes there (never inline in the resuming thread).
template <class Value> class PendingHandler {
public:
    virtual ~PendingHandler() = default;
    virtual void resume(Value value) = 0;

    template <class Handler> static std::unique_ptr<PendingHandler> make(Handler handler);
};

namespace detail {

template <class Value, class Handler> struct PendingHandlerOf final : PendingHandler<Value> {
    explicit PendingHandlerOf(Handler h)
        : handler(std::move(h)), work(asio::make_work_guard(asio::get_associated_executor(handler))) {}
    void resume(Value value) override {
        asio::post(work.get_executor(), [handler = std::move(handler), value = std::move(value)]() mutable {
            std::move(handler)(std::move(value));
        });
        work.reset();
    }
    Handler handler;
    asio::executor_work_guard<asio::associated_executor_t<Handler>> work;
};

} // namespace detail

template <class Value>
template <class Handler>
std::unique_ptr<PendingHandler<Value>> PendingHandler<Value>::make(Handler handler) {
    return std::make_unique<detail::PendingHandlerOf<Value, Handler>>(std::move(handler));
}

template <class T> class Completion {
public:
    Completion() = default;
    Completion(const Completion&) = delete;
    Completion& operator=(const Completion&) = delete;

    /// Delivers the value to every waiter; only the first call counts.
    void complete(T value) {
        std::vector<std::unique_ptr<PendingHandler<T>>> waiting;
        {
            std::lock_guard guard(mutex_);
            if (value_) return;
            value_ = std::move(value);
            waiting.swap(waiters_);
        }
        for (auto& waiter : waiting)
            waiter->resume(*value_);
    }

    bool isComplete() const {
        std::lock_guard guard(mutex_);
        return value_.has_value();
    }

    /// The value once delivered; the awaiting coroutine resumes on its own executor.
    template <class Token = asio::use_awaitable_t<>> auto wait(Token&& token = {}) {
        return asio::async_initiate<Token, void(T)>(
            [this](auto handler) {
                std::unique_lock lock(mutex_);
                auto waiter = PendingHandler<T>::make(std::move(handler));
                if (!value_) {
                    waiters_.push_back(std::move(waiter));
                    return;
                }
                T value = *value_;
                lock.unlock();
                waiter->resume(std::move(value));
            },
            token);
    }

private:
    mutable std::mutex mutex_;
    std::optional<T> value_;
    std::vector<std::unique_ptr<PendingHandler<T>>> waiters_;
};

} // namespace fb
