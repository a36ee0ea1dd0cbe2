/*
 * Checks that withLock runs each callback alone, hands its result back and frees the lock when the
 * callback throws.
 */
#include "FBCore/Locked.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

namespace fb {
namespace {

TEST(Locked, ConcurrentChangesAreNotLost) {
    Locked<int> counter(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i)
                counter.withLock([](int& value) { ++value; });
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(counter.current(), 40000);
}

TEST(Locked, ThrownFailurePassesThroughAndReleasesTheLock) {
    Locked<std::string> text("a");
    EXPECT_THROW(text.withLock([](std::string& value) -> int {
        value += "b";
        throw std::runtime_error("no");
    }),
                 std::runtime_error);
    // This could hang if the throw had left the lock held; the append before the throw stays, so
    // "ab" plus "c" gives "abc".
    EXPECT_EQ(text.withLock([](std::string& value) { return value + "c"; }), "abc");
}

} // namespace
} // namespace fb
