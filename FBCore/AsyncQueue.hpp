#pragma once
// An unbounded queue of events between actors: pushed from any thread, taken by one awaiting
// coroutine at a time, resumed on its own executor; after `finish` and once drained, `next` gives none.

#include "Completion.hpp"

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace fb {

template <class T> class AsyncQueue {
public:
    AsyncQueue() = default;
    AsyncQueue(const AsyncQueue&) = delete;
    AsyncQueue& operator=(const AsyncQueue&) = delete;

    /// Adds an element; ignored once the queue is finished.
    void push(T element) {
        std::unique_lock lock(mutex_);
        if (finished_) return;
        if (!waiter_) {
            elements_.push_back(std::move(element));
            return;
        }
        auto waiter = std::move(waiter_);
        lock.unlock();
        waiter->resume(std::move(element));
    }

    /// No more elements will come; a waiting `next` gets none once the queue is empty.
    void finish() {
        std::unique_lock lock(mutex_);
        finished_ = true;
        auto waiter = std::move(waiter_);
        lock.unlock();
        if (waiter) waiter->resume(std::nullopt);
    }

    /// The next element, or none when the queue is finished and empty.
    template <class Token = asio::use_awaitable_t<>> auto next(Token&& token = {}) {
        return asio::async_initiate<Token, void(std::optional<T>)>(
            [this](auto handler) {
                auto waiter = PendingHandler<std::optional<T>>::make(std::move(handler));
                std::unique_lock lock(mutex_);
                if (elements_.empty() && !finished_) {
                    waiter_ = std::move(waiter);
                    return;
                }
                std::optional<T> element;
                if (!elements_.empty()) {
                    element = std::move(elements_.front());
                    elements_.pop_front();
                }
                lock.unlock();
                waiter->resume(std::move(element));
            },
            token);
    }

    /// The next element when one is already waiting; never waits.
    std::optional<T> tryNext() {
        std::lock_guard lock(mutex_);
        if (elements_.empty()) return std::nullopt;
        std::optional<T> element(std::move(elements_.front()));
        elements_.pop_front();
        return element;
    }

private:
    std::mutex mutex_;
    std::deque<T> elements_;
    bool finished_ = false;
    std::unique_ptr<PendingHandler<std::optional<T>>> waiter_; ///< one consumer at a time
};

} // namespace fb
