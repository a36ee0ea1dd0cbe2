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

template <class T>
class Completion {
public:
    Completion() = default;
    Completion(const Completion&) = delete;
    Completion& operator=(const Completion&) = delete;

    /// Delivers the value to every waiter; only the first call counts.
    void complete(T value) {
        std::vector<std::unique_ptr<Waiter>> waiting;
        {
            std::lock_guard guard(mutex_);
            if (value_) return;
            value_ = std::move(value);
            waiting.swap(waiters_);
        }
        for (auto& waiter : waiting) waiter->resume(*value_);
    }

    bool isComplete() const {
        std::lock_guard guard(mutex_);
        return value_.has_value();
    }

    /// The value once delivered; the awaiting coroutine resumes on its own executor.
    template <class Token = asio::use_awaitable_t<>>
    auto wait(Token&& token = {}) {
        return asio::async_initiate<Token, void(T)>(
            [this](auto handler) {
                std::unique_lock lock(mutex_);
                auto waiter = std::make_unique<HandlerWaiter<decltype(handler)>>(std::move(handler));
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
    struct Waiter {
        virtual ~Waiter() = default;
        virtual void resume(T value) = 0;
    };

    /// Keeps the handler's executor busy while it waits, and resumes it there (never inline).
    template <class Handler>
    struct HandlerWaiter : Waiter {
        explicit HandlerWaiter(Handler h)
            : handler(std::move(h)), work(asio::make_work_guard(asio::get_associated_executor(handler))) {}
        void resume(T value) override {
            auto executor = work.get_executor();
            asio::post(executor, [handler = std::move(handler), value = std::move(value)]() mutable {
                std::move(handler)(std::move(value));
            });
            work.reset();
        }
        Handler handler;
        asio::executor_work_guard<asio::associated_executor_t<Handler>> work;
    };

    mutable std::mutex mutex_;
    std::optional<T> value_;
    std::vector<std::unique_ptr<Waiter>> waiters_;
};

} // namespace fb
