/*
 * Checks a value handed from a producer to coroutines that wait for it on an asio context, once
 * with the value arriving after the wait begins and once before it.
 */
#include "FBCore/Completion.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <gtest/gtest.h>

#include <thread>

namespace fb {
namespace {

TEST(Completion, ValueFromAnotherThreadResumesTheWaiterOnItsExecutor) {
    asio::io_context context;
    Completion<int> completion;
    std::optional<int> got;
    std::thread::id resumedOn;
    asio::co_spawn(
        context,
        [&]() -> asio::awaitable<void> {
            got = co_await completion.wait();
            resumedOn = std::this_thread::get_id();
        },
        asio::detached);
    std::thread producer([&] {
        // The pause lets run() reach the wait first, so the value should arrive while the
        // coroutine is suspended.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        completion.complete(7);
        // The first value stands: 8 comes too late and the waiter still ends with 7.
        completion.complete(8);
    });
    context.run(); // returns only once the waiter has resumed
    producer.join();
    EXPECT_EQ(got, 7);
    EXPECT_EQ(resumedOn, std::this_thread::get_id());
}

TEST(Completion, WaitingAfterTheValueArrivedGetsItAtOnce) {
    asio::io_context context;
    Completion<std::string> completion;
    completion.complete("done");
    std::vector<std::string> got;
    // Two waiters share one completion, so taking the value must not use it up.
    for (int i = 0; i < 2; ++i)
        asio::co_spawn(
            context, [&]() -> asio::awaitable<void> { got.push_back(co_await completion.wait()); },
            asio::detached);
    context.run();
    EXPECT_EQ(got, (std::vector<std::string>{"done", "done"}));
}

} // namespace
} // namespace fb
