#pragma once
// A cancel flag shared by an owner and the work it started, with sleeps that a cancel cuts short.

#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

namespace fb {

class Cancellation {
public:
    Cancellation() = default;
    Cancellation(const Cancellation&) = delete;
    Cancellation& operator=(const Cancellation&) = delete;

    /// Marks the work cancelled (from any thread) and ends every sleep in progress.
    void cancel();
    bool isCancelled() const;

    /// Sleeps on the calling coroutine's executor; false when cancelled before or during the sleep.
    asio::awaitable<bool> sleep(std::chrono::steady_clock::duration duration);

private:
    mutable std::mutex mutex_;
    bool cancelled_ = false;
    std::vector<std::shared_ptr<asio::steady_timer>> sleeping_;
};

} // namespace fb
