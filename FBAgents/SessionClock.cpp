/*
 * Supplies the real clock behind SessionClock: readings come from the steady clock, so setting the
 * system time does not disturb them, and sleeps from a timer on the awaiting coroutine's executor.
 */
#include "SessionClock.hpp"

#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace fb {

namespace {

struct SteadySessionClock final : SessionClock {
    duration now() const override { return std::chrono::steady_clock::now().time_since_epoch(); }
    asio::awaitable<void> sleep(duration length) override {
        asio::steady_timer timer(co_await asio::this_coro::executor, length);
        asio::error_code ignored; // a cancelled wait counts as elapsed
        // Plain use_awaitable would throw the wait's error into the caller.
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
};

} // namespace

std::shared_ptr<SessionClock> SessionClock::system() {
    static const auto clock = std::make_shared<SteadySessionClock>();
    return clock;
}

} // namespace fb
