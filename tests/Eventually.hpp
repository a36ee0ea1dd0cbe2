#pragma once
// Waiting in a test until something another thread or an event loop does has happened.

#include <chrono>
#include <concepts>
#include <thread>

namespace fb::test {

/// Asks `ready` until it holds, calling `between` after each miss (to sleep, or to run an event loop),
/// for at most `limit`; false when it never did.
template <class F, class Between>
requires std::invocable<Between&>
bool eventually(F&& ready, std::chrono::milliseconds limit, Between&& between) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        between();
    }
    return true;
}

/// Asks `ready` every `every` until it holds, for at most `limit`; false when it never did.
template <class F>
bool eventually(F&& ready, std::chrono::milliseconds limit = std::chrono::seconds(20),
                std::chrono::milliseconds every = std::chrono::milliseconds(10)) {
    return eventually(ready, limit, [every] { std::this_thread::sleep_for(every); });
}

} // namespace fb::test
