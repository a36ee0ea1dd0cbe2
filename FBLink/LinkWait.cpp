#include "LinkWait.hpp"

#include "FBCore/Completion.hpp"

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/error.hpp>
#include <asio/post.hpp>

#include <mutex>
#include <system_error>

namespace fb {

namespace {

/// One sleep: whoever takes the handler first (the timer, with true, or a cancellation) resumes it.
struct Sleep {
    std::mutex mutex;
    std::unique_ptr<PendingHandler<bool>> handler;
    std::unique_ptr<LinkTimer> timer;
    asio::any_io_executor executor;

    static void finish(const std::shared_ptr<Sleep>& sleep, bool passed) {
        std::unique_ptr<PendingHandler<bool>> handler;
        std::unique_ptr<LinkTimer> timer;
        {
            std::lock_guard guard(sleep->mutex);
            handler = std::move(sleep->handler);
            timer = std::move(sleep->timer);
        }
        // The timer is only touched on its own executor.
        if (timer) asio::post(sleep->executor, [timer = std::shared_ptr<LinkTimer>(std::move(timer))] {});
        if (handler) handler->resume(passed);
    }
};

} // namespace

asio::awaitable<void> sleepFor(std::shared_ptr<LinkClock> clock, double seconds) {
    auto executor = co_await asio::this_coro::executor;
    auto start = [clock, seconds, executor](auto handler) {
        auto slot = asio::get_associated_cancellation_slot(handler);
        auto sleep = std::make_shared<Sleep>();
        sleep->executor = executor;
        std::lock_guard guard(sleep->mutex);
        sleep->handler = PendingHandler<bool>::make(std::move(handler));
        sleep->timer = clock->after(executor, seconds, [sleep] { Sleep::finish(sleep, true); });
        // Weakly: the task holds the slot and the sleep holds the task, so a loop that ends with the
        // sleep pending frees both once its timer is dropped.
        if (slot.is_connected())
            slot.assign([weak = std::weak_ptr<Sleep>(sleep)](asio::cancellation_type) {
                if (auto sleep = weak.lock()) Sleep::finish(sleep, false);
            });
    };
    bool passed =
        co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(bool)>(start, asio::use_awaitable);
    if (!passed) throw std::system_error(asio::error::operation_aborted);
}

asio::awaitable<bool> pauseFor(std::shared_ptr<LinkClock> clock, double seconds) {
    try {
        co_await sleepFor(std::move(clock), seconds);
        co_return true;
    } catch (const std::system_error&) {
        co_return false;
    }
}

asio::awaitable<bool> finished(asio::awaitable<void> work) {
    co_await std::move(work);
    co_return true;
}

} // namespace fb
