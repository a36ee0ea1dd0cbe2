#include "FBCore/BlockingRun.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <thread>

namespace fb {
namespace {

/// Tells the thread its owner was destroyed on.
struct Witness {
    std::promise<std::thread::id>* destroyedOn;
    ~Witness() { destroyedOn->set_value(std::this_thread::get_id()); }
};

// A context that goes while blocking work still runs: the strands go before the blocking threads (the
// delivery then ends the waiting frame on the work's own thread) or after them (on the context's).
TEST(BlockingRun, AContextGoesOnlyAfterItsBlockingWorkAndTheFramesWaitingOnItEndWhereverTheyMust) {
    for (bool strandsFirst : {false, true}) {
        SCOPED_TRACE(strandsFirst ? "strands shut down first" : "blocking threads joined first");
        std::optional<asio::io_context> context(std::in_place);
        // Services shut down in the reverse order of their making.
        if (strandsFirst) asio::use_service<BlockingThreads>(*context);

        std::promise<void> started;
        std::atomic<bool> released = false;
        std::atomic<bool> workEnded = false;
        std::promise<std::thread::id> workThread, frameEndedOn;
        bool resumed = false;
        // Only the coroutine holds its strand: none may outlive the context.
        asio::co_spawn(
            asio::make_strand(*context),
            [&]() -> asio::awaitable<void> {
                Witness witness{&frameEndedOn};
                co_await runBlocking([&] {
                    workThread.set_value(std::this_thread::get_id());
                    started.set_value();
                    while (!released)
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    workEnded = true;
                    return 1;
                });
                resumed = true;
            },
            asio::detached);
        std::thread runner([&] { context->run(); });
        started.get_future().wait();
        context->stop();
        runner.join();

        std::thread releaser([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            released = true;
        });
        context.reset();
        EXPECT_TRUE(workEnded) << "the context went while its blocking work still ran";
        releaser.join();

        EXPECT_FALSE(resumed);
        std::thread::id expected = strandsFirst ? workThread.get_future().get() : std::this_thread::get_id();
        EXPECT_EQ(frameEndedOn.get_future().get(), expected);
    }
}

// A work that never ends on its own holds neither its context's end nor, waited for first as the engine
// does, the engine's: it is left and logged, and when it ends after all, its result goes nowhere.
TEST(BlockingRun, AWorkThatDoesNotEndIsLeftAndLoggedAndNeverDeliversIntoTheContextItOutlived) {
    for (bool waitedForFirst : {false, true}) {
        SCOPED_TRACE(waitedForFirst ? "waited for before the context goes" : "the context goes");
        std::optional<asio::io_context> context(std::in_place);
        asio::make_service<BlockingThreads>(*context, std::chrono::milliseconds(100));

        std::promise<void> started;
        std::atomic<bool> released = false;
        bool resumed = false;
        asio::co_spawn(
            asio::make_strand(*context),
            [&]() -> asio::awaitable<void> {
                co_await runBlocking([&] {
                    started.set_value();
                    while (!released)
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    return 1;
                });
                resumed = true;
            },
            asio::detached);
        std::thread runner([&] { context->run(); });
        started.get_future().wait();
        context->stop();
        runner.join();

        testing::internal::CaptureStderr();
        auto ending = std::async(std::launch::async, [&] {
            if (waitedForFirst) BlockingThreads::joinAll(*context);
            context.reset();
        });
        EXPECT_EQ(ending.wait_for(std::chrono::seconds(60)), std::future_status::ready)
            << "the end waited for a work that does not end";
        released = true;
        ending.wait();
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("1 blocking run was left running"), std::string::npos) << log;
        EXPECT_FALSE(resumed);
    }
}

/// Counts its destructions.
struct Counted {
    explicit Counted(std::atomic<int>& destroyed) : destroyed(destroyed) {}
    ~Counted() { ++destroyed; }
    std::atomic<int>& destroyed;
};

// A work that owns a reference-counted object, and hands a copy back, releases it once for each copy it
// made, whether it resumes its frame, its delivery waits in the context as the context ends, it still runs
// then, or it is left: a left one keeps what it holds for the process's life. Given as a temporary, such a
// work does not build (g++ 12 would release what it owns once more as the co_await expression ends).
TEST(BlockingRun, WhatAWorkOwnsIsReleasedOnceWhereverTheContextEnds) {
    struct Owning {
        std::shared_ptr<int> held;
        int operator()() const { return *held; }
    };
    struct Borrowing {
        const int* held;
        int operator()() const { return *held; }
    };
    static_assert(!BlockingWork<Owning> && BlockingWork<Owning&> && BlockingWork<Borrowing>);

    enum class End { resumes, deliveryQueued, runsAsTheContextEnds, left };
    for (End end : {End::resumes, End::deliveryQueued, End::runsAsTheContextEnds, End::left}) {
        SCOPED_TRACE(static_cast<int>(end));
        std::atomic<int> destroyed = 0;
        auto held = std::make_shared<Counted>(destroyed);
        std::optional<asio::io_context> context(std::in_place);
        if (end == End::left) asio::make_service<BlockingThreads>(*context, std::chrono::milliseconds(100));

        std::promise<void> started;
        std::atomic<bool> released = end == End::resumes;
        std::shared_ptr<Counted> handedBack;
        asio::co_spawn(
            asio::make_strand(*context),
            [&]() -> asio::awaitable<void> {
                auto work = [held, &started, &released] {
                    started.set_value();
                    while (!released)
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    return held;
                };
                handedBack = co_await runBlocking(work);
            },
            asio::detached);
        std::thread runner([&] { context->run(); });
        started.get_future().wait();
        if (end != End::resumes) context->stop();
        runner.join();

        std::thread releaser;
        if (end == End::deliveryQueued) {
            released = true;
            BlockingThreads::joinAll(*context);
        } else if (end == End::runsAsTheContextEnds) {
            releaser = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                released = true;
            });
        }
        if (end == End::left) testing::internal::CaptureStderr();
        context.reset();
        if (releaser.joinable()) releaser.join();
        EXPECT_EQ(handedBack, end == End::resumes ? held : nullptr);
        handedBack.reset();
        if (end == End::left) {
            testing::internal::GetCapturedStderr();
            // Released only now, the left work returns; what it hands back is kept with it and its frame.
            released = true;
            auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (held.use_count() < 4 && std::chrono::steady_clock::now() < limit)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(destroyed, 0) << "released while the test still holds it";
        EXPECT_EQ(held.use_count(), end == End::left ? 4 : 1);
        held.reset();
        EXPECT_EQ(destroyed, end == End::left ? 0 : 1);
    }
}

} // namespace
} // namespace fb
