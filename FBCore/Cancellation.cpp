/*
 * Sleeping coroutines wait on timers kept in a shared list, which a cancel takes over whole and
 * ends one by one. The mutex guards the flag and the list and is released before the wait begins.
 */
#include "Cancellation.hpp"

#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>

namespace fb {

void Cancellation::cancel() {
    std::vector<std::shared_ptr<asio::steady_timer>> sleeping;
    {
        std::lock_guard guard(mutex_);
        cancelled_ = true;
        sleeping.swap(sleeping_);
    }
    // A timer is only touched on its own executor.
    for (auto& timer : sleeping)
        asio::post(timer->get_executor(), [timer] { timer->cancel(); });
}

bool Cancellation::isCancelled() const {
    std::lock_guard guard(mutex_);
    return cancelled_;
}

asio::awaitable<bool> Cancellation::sleep(std::chrono::steady_clock::duration duration) {
    auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor, duration);
    {
        std::lock_guard guard(mutex_);
        // Checked under the lock that also adds the timer, so a cancel is either seen here or
        // finds the timer listed.
        if (cancelled_) co_return false;
        sleeping_.push_back(timer);
    }
    std::error_code ignored;
    co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    std::lock_guard guard(mutex_);
    std::erase(sleeping_, timer);
    co_return !cancelled_;
}

} // namespace fb
