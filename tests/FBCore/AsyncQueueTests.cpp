/*
 * Checks that a queue hands its elements to a coroutine in the order they were pushed, including
 * those pushed from another thread or before anyone was reading. The reader loops until next()
 * yields nothing, which finish() brings about once the waiting elements are taken.
 */
#include "FBCore/AsyncQueue.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <gtest/gtest.h>

#include <thread>

namespace fb {
namespace {

/// Takes every element until the queue gives none.
std::vector<int> drain(asio::io_context& context, AsyncQueue<int>& queue) {
    std::vector<int> taken;
    asio::co_spawn(
        context,
        [&]() -> asio::awaitable<void> {
            while (auto element = co_await queue.next())
                taken.push_back(*element);
        },
        asio::detached);
    context.run();
    return taken;
}

TEST(AsyncQueue, ElementsPushedFromAnotherThreadArriveInOrderUntilFinish) {
    asio::io_context context;
    AsyncQueue<int> queue;
    std::thread producer([&] {
        for (int i = 0; i < 1000; ++i)
            queue.push(i);
        queue.finish();
        // An element pushed after the finish must be dropped: the count below stays 1000.
        queue.push(-1);
    });
    auto taken = drain(context, queue);
    producer.join();
    ASSERT_EQ(taken.size(), 1000u);
    for (int i = 0; i < 1000; ++i)
        EXPECT_EQ(taken[static_cast<std::size_t>(i)], i);
}

// Everything, the finish included, happens before the reader exists, so nothing may depend on a
// waiting coroutine.
TEST(AsyncQueue, ElementsPushedBeforeFinishAreStillDelivered) {
    asio::io_context context;
    AsyncQueue<int> queue;
    queue.push(1);
    queue.push(2);
    queue.finish();
    EXPECT_EQ(drain(context, queue), (std::vector<int>{1, 2}));
}

} // namespace
} // namespace fb
