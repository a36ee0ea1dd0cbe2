#pragma once
// A value shared between threads, only touched while its lock is held. Not re-entrant.

#include <mutex>
#include <utility>

namespace fb {

template <class T> class Locked {
public:
    Locked() = default;
    explicit Locked(T value) : value_(std::move(value)) {}
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

    /// Runs `body` with exclusive access to the value; its result or its exception passes through.
    template <class F> decltype(auto) withLock(F&& body) {
        std::lock_guard guard(mutex_);
        return std::forward<F>(body)(value_);
    }

    /// A copy of the value, read under the lock.
    T current() const {
        std::lock_guard guard(mutex_);
        return value_;
    }

private:
    mutable std::mutex mutex_;
    T value_{};
};

} // namespace fb
