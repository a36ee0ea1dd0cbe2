/*
 * Builds one-shot timers from asio waitable timers that run on BootClock. bootClock hands out one
 * shared clock, and its after() wraps the callback in a BootTimer that owns the wait, so the
 * caller must keep the returned timer for as long as the callback is wanted.
 */
#include "LinkClock.hpp"

#include "FBCore/BootClock.hpp"

#include <asio/basic_waitable_timer.hpp>

#include <chrono>

namespace fb {

namespace {

class BootTimer final : public LinkTimer {
public:
    BootTimer(const asio::any_io_executor& executor, double seconds, std::function<void()> fire)
        : timer(executor,
                std::chrono::duration_cast<BootClock::duration>(std::chrono::duration<double>(seconds))) {
        timer.async_wait([fire = std::move(fire)](std::error_code error) {
            // Cancelling completes the wait with an error, so this test keeps fire from running
            // then.
            if (!error) fire();
        });
    }
    ~BootTimer() override { timer.cancel(); }
    void cancel() override { timer.cancel(); }

private:
    asio::basic_waitable_timer<BootClock> timer;
};

class SystemLinkClock final : public LinkClock {
public:
    Date now() override { return Date::now(); }
    std::unique_ptr<LinkTimer> after(const asio::any_io_executor& executor, double seconds,
                                     std::function<void()> fire) override {
        return std::make_unique<BootTimer>(executor, seconds, std::move(fire));
    }
};

} // namespace

std::shared_ptr<LinkClock> bootClock() {
    static auto clock = std::make_shared<SystemLinkClock>();
    return clock;
}

} // namespace fb
