/*
 * Checks that a cancellable sleep tells how it ended: true when it ran its full time, false when
 * it was cancelled, be it during the sleep from another thread or before it began. Each test runs
 * one sleep to its end on a context of its own.
 */
#include "FBCore/Cancellation.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <gtest/gtest.h>

#include <thread>

namespace fb {
namespace {

using namespace std::chrono_literals;

// Blocks until the context has no work left. An empty result means the coroutine never got past
// its sleep, which differs from both true and false.
std::optional<bool> sleepIn(asio::io_context& context, Cancellation& cancellation,
                            std::chrono::steady_clock::duration duration) {
    std::optional<bool> woke;
    asio::co_spawn(
        context, [&]() -> asio::awaitable<void> { woke = co_await cancellation.sleep(duration); },
        asio::detached);
    context.run();
    return woke;
}

TEST(Cancellation, SleepThatIsNotCancelledRunsItsCourse) {
    asio::io_context context;
    Cancellation cancellation;
    EXPECT_EQ(sleepIn(context, cancellation, 10ms), true);
    EXPECT_FALSE(cancellation.isCancelled());
}

TEST(Cancellation, CancelFromAnotherThreadEndsTheSleepEarly) {
    asio::io_context context;
    Cancellation cancellation;
    std::thread canceller([&] {
        // Gives the sleep time to begin, so that the cancel normally meets a running timer.
        std::this_thread::sleep_for(20ms);
        cancellation.cancel();
    });
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(sleepIn(context, cancellation, 60s), false);
    canceller.join();
    // Half the full sleep: ample for a slow machine, yet out of reach if the cancel were ignored.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}

TEST(Cancellation, SleepAfterCancelReturnsAtOnce) {
    asio::io_context context;
    Cancellation cancellation;
    cancellation.cancel();
    EXPECT_EQ(sleepIn(context, cancellation, 60s), false);
    EXPECT_TRUE(cancellation.isCancelled());
}

} // namespace
} // namespace fb
