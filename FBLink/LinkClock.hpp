#pragma once
// The link's one source of time: the wall clock for expiries, and one-shot timers on a clock that keeps
// counting while the machine sleeps. Tests give a clock they move by hand.

#include "FBCore/Values.hpp"

#include <asio/any_io_executor.hpp>

#include <functional>
#include <memory>

namespace fb {

/// A scheduled call; destroying it or calling cancel() before it fires stops it.
class LinkTimer {
public:
    virtual ~LinkTimer() = default;
    virtual void cancel() = 0;
};

class LinkClock {
public:
    virtual ~LinkClock() = default;

    /// The wall-clock instant.
    virtual Date now() = 0;
    /// Calls `fire` on `executor` once `seconds` have passed. The timer is used on that executor only.
    virtual std::unique_ptr<LinkTimer> after(const asio::any_io_executor& executor, double seconds,
                                             std::function<void()> fire) = 0;
};

/// The system's clock: timers count on CLOCK_BOOTTIME, so time asleep counts.
std::shared_ptr<LinkClock> bootClock();

} // namespace fb
