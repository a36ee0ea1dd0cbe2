#pragma once
// The engine's two clocks: wall time for records, and a monotonic clock that keeps counting while the
// machine sleeps, for the ticker.

#include "FBCore/Values.hpp"

#include <chrono>
#include <ctime>
#include <functional>

namespace fb {

/// Wall-clock time; tests pass their own.
using WallClock = std::function<Date()>;

/// CLOCK_BOOTTIME as a chrono clock: monotonic, and counting through suspend.
struct BootClock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<BootClock>;
    static constexpr bool is_steady = true;

    static time_point now() noexcept {
        timespec spec{};
        clock_gettime(CLOCK_BOOTTIME, &spec);
        return time_point(std::chrono::seconds(spec.tv_sec) + std::chrono::nanoseconds(spec.tv_nsec));
    }
};

} // namespace fb
