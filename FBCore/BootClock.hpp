#pragma once
// CLOCK_BOOTTIME as a chrono clock, for timers that must count the time the machine sleeps.

#include <time.h>

#include <chrono>

namespace fb {

/// Monotonic, and counting through suspend.
struct BootClock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<BootClock>;
    static constexpr bool is_steady = true;

    static time_point now() noexcept {
        timespec spec{};
        ::clock_gettime(CLOCK_BOOTTIME, &spec);
        return time_point(std::chrono::seconds(spec.tv_sec) + std::chrono::nanoseconds(spec.tv_nsec));
    }
};

} // namespace fb
