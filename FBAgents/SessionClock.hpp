#pragma once
// The monotonic clock an agent session times its requests and tool calls with; tests pass their own.

#include <asio/awaitable.hpp>

#include <chrono>
#include <memory>

namespace fb {

class SessionClock {
public:
    using duration = std::chrono::nanoseconds;

    virtual ~SessionClock() = default;
    /// Monotonic time since an arbitrary origin.
    virtual duration now() const = 0;
    /// Resumes the caller on its own executor once the duration has passed.
    virtual asio::awaitable<void> sleep(duration length) = 0;

    /// The system's monotonic clock.
    static std::shared_ptr<SessionClock> system();
};

/// Whole milliseconds between two readings of a session clock.
inline std::int64_t millisecondsBetween(SessionClock::duration from, SessionClock::duration to) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

} // namespace fb
