/*
 * Checks the order, the threads and the shutdown of closures handed to a GitQueue. run and beside
 * are awaited from coroutines on an io_context: the closure runs on another thread, then the
 * coroutine resumes on the thread that runs the io_context, with the value or the exception. call
 * hands either one to a blocking caller. Closures given to run follow one another, while beside
 * puts them in a lane chosen by name, which keeps its own order apart from the queue and other
 * lanes.
 */
#include "FBGit/GitQueue.hpp"

#include "FBCore/HostError.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <vector>

namespace fb {
namespace {

TEST(GitQueue, ClosuresFromDifferentCoroutinesNeverOverlapAndKeepTheirOrder) {
    asio::io_context io;
    GitQueue queue;
    std::atomic<int> inside = 0;
    std::atomic<bool> overlapped = false;
    std::vector<int> order; // written only on the worker
    std::vector<int> results;
    auto step = [&](int n) -> asio::awaitable<void> {
        int value = co_await queue.run([&, n] {
            // fetch_add returns the count before the addition, so anything but 0 means that
            // another closure was still inside.
            if (inside.fetch_add(1) != 0) overlapped = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5)); // room for an overlap to show
            order.push_back(n);
            inside.fetch_sub(1);
            return n * 10;
        });
        results.push_back(value);
    };
    // The coroutines start once io.run() begins, in the order they were spawned, so the closures
    // are submitted as 0, 1, 2, 3.
    for (int n = 0; n < 4; ++n)
        asio::co_spawn(io, step(n), asio::detached);
    io.run();
    EXPECT_FALSE(overlapped);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(results, (std::vector<int>{0, 10, 20, 30}));
}

TEST(GitQueue, CallerResumesOnItsOwnThreadWithTheValueOrTheError) {
    asio::io_context io;
    GitQueue queue;
    std::thread::id caller, worker, resumed;
    std::string caught;
    bool voidDone = false;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            // Read inside the coroutine, so this is the thread that runs io.run() and the one the
            // coroutine has to come back to.
            caller = std::this_thread::get_id();
            co_await queue.run([&] { worker = std::this_thread::get_id(); });
            resumed = std::this_thread::get_id();
            voidDone = true;
            try {
                // Thrown on the worker, the error has to surface at this co_await to be caught
                // below.
                co_await queue.run([]() -> int { throw HostError("git status: broken"); });
            } catch (const HostError& error) {
                caught = error.description;
            }
        },
        asio::detached);
    io.run();
    EXPECT_TRUE(voidDone);
    EXPECT_NE(worker, caller);
    EXPECT_EQ(resumed, caller);
    EXPECT_EQ(caught, "git status: broken");
}

TEST(GitQueue, BlockingCallsGiveTheValueOrRethrow) {
    GitQueue queue;
    EXPECT_EQ(queue.call([] { return std::string("abc"); }), "abc");
    EXPECT_THROW(queue.call([]() -> int { throw HostError("Invalid ref"); }), HostError);
}

TEST(GitQueue, StoppingRunsWhatWasSubmitted) {
    // The counter and the io_context outlive the queue, since closures may still run while the
    // queue is destroyed and their callers are resumed after it is gone.
    std::atomic<int> done = 0;
    asio::io_context io;
    {
        GitQueue queue;
        for (int n = 0; n < 3; ++n)
            asio::co_spawn(io, queue.run([&] { ++done; }), asio::detached);
        io.poll(); // submits the three closures
    }
    EXPECT_EQ(done, 3);
    io.run(); // the callers are resumed afterwards
}

TEST(GitQueue, ALaneHoldsNeitherTheQueueNorAnotherLaneAndKeepsItsOwnOrder) {
    asio::io_context io;
    GitQueue queue;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::vector<std::string> answered; // written only on the io_context's thread
    std::vector<int> slowLane;         // written only on that lane's thread
    auto step = [&](std::string name, asio::awaitable<void> work) -> asio::awaitable<void> {
        co_await std::move(work);
        answered.push_back(std::move(name));
        // "queue" and "other lane" answer first, which makes the size 2 and releases the slow
        // closure; "slow" then makes it 3. The promise is thus set once; a second set_value would
        // throw.
        if (answered.size() == 2) release.set_value(); // the slow lane's first closure may end now
    };
    auto slow = [&]() -> asio::awaitable<void> {
        auto held = [&] {
            released.wait();
            slowLane.push_back(1);
        };
        co_await queue.beside("repo-a", held);
        auto after = [&] { slowLane.push_back(2); };
        co_await queue.beside("repo-a", after);
    };
    auto queued = [&]() -> asio::awaitable<void> { co_await queue.run([] {}); };
    auto other = [&]() -> asio::awaitable<void> { co_await queue.beside("repo-b", [] {}); };
    asio::co_spawn(io, step("slow", slow()), asio::detached);
    asio::co_spawn(io, step("queue", queued()), asio::detached);
    asio::co_spawn(io, step("other lane", other()), asio::detached);
    io.run();
    // The slow closure ends only once the others have answered: had either waited on it, none would.
    EXPECT_THAT(answered, testing::UnorderedElementsAre("queue", "other lane", "slow"));
    EXPECT_EQ(answered.back(), "slow");
    EXPECT_EQ(slowLane, (std::vector<int>{1, 2}));
}

TEST(GitQueue, ALaneNamedByALongPathIsReleasedOnce) {
    // Longer than a string keeps without the heap: a second release of the lane's name is a double free.
    asio::io_context io;
    GitQueue queue;
    const std::string repo = "/home/someone/projects/a-repository-with-a-long-path";
    std::vector<std::string> ran; // written only on the lanes' threads, one closure at a time
    auto steps = [&]() -> asio::awaitable<void> {
        auto first = [&] { ran.push_back("named"); };
        // The name comes from a variable here, from a literal in the next call and from a joined
        // temporary in the last, so three ways of passing it are covered.
        co_await queue.beside(repo, first);
        co_await queue.beside("/home/someone/projects/another-repository", [&] { ran.push_back("made"); });
        co_await queue.beside(repo + "/again", [&] { ran.push_back("joined"); });
    };
    asio::co_spawn(io, steps(), asio::detached);
    io.run();
    EXPECT_EQ(ran, (std::vector<std::string>{"named", "made", "joined"}));
}

TEST(GitQueue, StoppingRunsWhatWasSubmittedToTheLanes) {
    std::atomic<int> done = 0;
    asio::io_context io;
    {
        GitQueue queue;
        // One closure goes to lane a and two to lane b, so stopping has to finish more than one
        // lane and more than one closure in a lane.
        for (int n = 0; n < 3; ++n)
            asio::co_spawn(io, queue.beside(n == 0 ? "a" : "b", [&] { ++done; }), asio::detached);
        // Runs the coroutines far enough to submit, without waiting for their results; the queue
        // is destroyed right afterwards.
        io.poll();
    }
    EXPECT_EQ(done, 3);
    io.run();
}

} // namespace
} // namespace fb
