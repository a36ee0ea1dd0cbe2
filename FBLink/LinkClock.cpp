#include "LinkClock.hpp"

#include <asio/basic_waitable_timer.hpp>

#include <time.h>

#include <chrono>

namespace fb {

namespace {

/// A chrono clock over CLOCK_BOOTTIME: monotonic, and counting while the machine is suspended.
struct BootTime {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<BootTime>;
    static constexpr bool is_steady = true;

    static time_point now() noexcept {
        timespec now{};
        ::clock_gettime(CLOCK_BOOTTIME, &now);
        return time_point(std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec));
    }
};

class BootTimer final : public LinkTimer {
public:
    BootTimer(const asio::any_io_executor& executor, double seconds, std::function<void()> fire)
        : timer(executor, std::chrono::duration_cast<BootTime::duration>(std::chrono::duration<double>(seconds))) {
        timer.async_wait([fire = std::move(fire)](std::error_code error) {
            if (!error) fire();
        });
    }
    ~BootTimer() override { timer.cancel(); }
    void cancel() override { timer.cancel(); }

private:
    asio::basic_waitable_timer<BootTime> timer;
};

class BootClock final : public LinkClock {
public:
    Date now() override { return Date::now(); }
    std::unique_ptr<LinkTimer> after(const asio::any_io_executor& executor, double seconds,
                                     std::function<void()> fire) override {
        return std::make_unique<BootTimer>(executor, seconds, std::move(fire));
    }
};

} // namespace

std::shared_ptr<LinkClock> bootClock() {
    static auto clock = std::make_shared<BootClock>();
    return clock;
}

} // namespace fb
