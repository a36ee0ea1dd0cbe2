/*
 * Keeps all letters in one locked list and filters it by box. Posting also adds to a second list
 * that removals and sweeps never touch, so a test can tell a letter taken back from one never
 * sent. Coroutines and the test thread use the object at once, hence the locks and atomics. Pauses
 * go by the clock passed in, so with a hand-moved clock they end when the test moves it.
 */
#pragma once
// A mailbox in memory for the relay tests: letters come back in the order they were put in, every call
// is recorded, and posting, reading and readiness fail or hang when a test says so.

#include "FBLink/LinkWait.hpp"
#include "FBLink/Mailbox.hpp"

#include "FBCore/Locked.hpp"

#include "LinkTestSupport.hpp"

#include <map>
#include <optional>

namespace fb::test {

class MemoryMailbox final : public Mailbox {
public:
    explicit MemoryMailbox(std::shared_ptr<LinkClock> clock) : clock(std::move(clock)) {}

    Pace pace() const override { return {0.1, 1}; }
    double patience() const override { return patienceSeconds; }
    Date now() override { return clock->now(); }
    asio::awaitable<void> ready() override {
        // The flag is read once on entry, so clearing it later does not release a call that
        // already hangs.
        if (readyHangs) {
            auto hanging = sleepFor(clock, 1e9);
            co_await std::move(hanging);
        }
    }
    asio::awaitable<void> post(Letter letter) override {
        // Thrown before either list changes, so a failed post leaves no trace.
        if (auto failure = postFailure.current()) throw *failure;
        // Copied here first and moved only in the next step; the other way round, a moved-from
        // letter would be recorded.
        posted.withLock([&](auto& all) { all.push_back(letter); });
        stored.withLock([&](auto& all) { all.push_back(std::move(letter)); });
        co_return;
    }
    asio::awaitable<std::vector<Letter>> letters(std::string box) override {
        // Counted ahead of the failure check, so failed reads are included.
        boxesAsked.withLock([&](auto& all) { ++all[box]; });
        if (failLetters) throw LinkError::failed("unreadable");
        co_return stored.withLock([&](auto& all) {
            std::vector<Letter> found;
            for (const auto& letter : all)
                if (letter.box == box) found.push_back(letter);
            return found;
        });
    }
    asio::awaitable<void> remove(std::vector<Letter> letters) override {
        stored.withLock([&](auto& all) {
            std::erase_if(all, [&](const Letter& kept) {
                for (const auto& gone : letters)
                    if (gone.name() == kept.name()) return true;
                return false;
            });
        });
        co_return;
    }
    asio::awaitable<void> sweep(Date before) override {
        sweeps.withLock([&](auto& all) { all.push_back(before); });
        // A letter sent exactly at the given time stays.
        stored.withLock(
            [&](auto& all) { std::erase_if(all, [&](const Letter& l) { return l.sent < before; }); });
        co_return;
    }
    asio::awaitable<void> wait(std::string, double timeout) override {
        // Recorded before the pause begins, so waitCount rises when a pass ends and not when its
        // pause is over. RelayTest::pass relies on that.
        waits.withLock([&](auto& all) { all.push_back(timeout); });
        auto pausing = pauseFor(clock, timeout);
        co_await std::move(pausing);
    }

    // Stores a letter as if another party had left it: it is not recorded as posted, and
    // postFailure does not apply.
    void put(Letter letter) {
        stored.withLock([&](auto& all) { all.push_back(std::move(letter)); });
    }
    std::vector<Letter> in(const std::string& box) {
        return stored.withLock([&](auto& all) {
            std::vector<Letter> found;
            for (const auto& letter : all)
                if (letter.box == box) found.push_back(letter);
            return found;
        });
    }
    int waitCount() { return static_cast<int>(waits.current().size()); }

    std::shared_ptr<LinkClock> clock;
    Locked<std::vector<Letter>> stored;
    Locked<std::vector<Letter>> posted;
    Locked<std::vector<double>> waits;
    Locked<std::vector<Date>> sweeps;
    /// How many reads each box had.
    Locked<std::map<std::string, int>> boxesAsked;
    Locked<std::optional<LinkError>> postFailure;
    std::atomic<bool> failLetters = false;
    std::atomic<bool> readyHangs = false;
    std::atomic<double> patienceSeconds = 1;
};

} // namespace fb::test
