/*
 * Checks that a coroutine still suspended in a wait when its LinkLoop is destroyed goes with the
 * loop, together with the parameters it holds. For each case a task takes ownership of a shared
 * int and signals that it has begun. The test then ends the loop and looks at the int through a
 * weak pointer.
 */
#include "FBLink/LinkLoop.hpp"
#include "FBLink/LinkWait.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <vector>

namespace fb {
namespace {

using Wait = asio::awaitable<void> (*)(std::shared_ptr<LinkClock>);

asio::awaitable<void> waitAsleep([[maybe_unused]] std::shared_ptr<int> held, std::promise<void>& begun,
                                 Wait wait) {
    begun.set_value(); // the loop runs on to the wait's first suspension before it can stop
    co_await wait(bootClock());
}

TEST(LinkWait, ATaskWaitingWhenItsLoopEndsIsFreedWithWhatItHolds) {
    struct Case {
        const char* name;
        Wait wait;
    };
    for (const Case& c : std::vector<Case>{
             {"a sleep",
              [](std::shared_ptr<LinkClock> clock) -> asio::awaitable<void> {
                  co_await sleepFor(clock, 1000);
              }},
             {"a pause",
              [](std::shared_ptr<LinkClock> clock) -> asio::awaitable<void> {
                  co_await pauseFor(clock, 1000);
              }},
             {"a race against time",
              [](std::shared_ptr<LinkClock> clock) -> asio::awaitable<void> {
                  // The inner sleep of 2000 outlasts the limit of 1000, so both sides of the race
                  // are still pending when the loop ends.
                  auto slow = finished(sleepFor(clock, 2000));
                  co_await within(clock, 1000, std::move(slow), LinkError::timeout(), LinkError::closed());
              }},
         }) {
        SCOPED_TRACE(c.name);
        auto held = std::make_shared<int>(0);
        std::weak_ptr<int> watched = held;
        {
            LinkLoop loop;
            std::promise<void> begun;
            // The pointer is moved in, so no strong reference stays in the test; a copy left here
            // would keep watched from expiring.
            asio::co_spawn(loop.executor(), waitAsleep(std::move(held), begun, c.wait), asio::detached);
            begun.get_future().wait();
        }
        EXPECT_TRUE(watched.expired());
    }
}

} // namespace
} // namespace fb
