#pragma once
// A record store that wraps another for the cloud mailbox tests: it fails or hangs the next request of a
// kind, reports a chosen account status, runs a hook before each request, and counts requests and batch
// sizes.

#include "FBLink/CloudDatabase.hpp"
#include "FBLink/LinkWait.hpp"

#include "FBCore/Locked.hpp"

#include <functional>
#include <map>
#include <optional>
#include <stdexcept>

namespace fb::test {

class FaultyCloud final : public CloudDatabase {
public:
    enum class Kind { account, user, zone, save, erase, fetch, changes };

    FaultyCloud(std::shared_ptr<CloudDatabase> inner, std::shared_ptr<LinkClock> clock)
        : inner(std::move(inner)), clock(std::move(clock)) {}

    /// The next request of the kind fails with the store's error.
    void failNext(Kind kind, CloudError error) {
        faults.withLock([&](auto& all) { all[kind] = Fault{std::make_exception_ptr(error), false}; });
    }
    /// The next request of the kind fails with an error that has only a text.
    void failNextWithText(Kind kind, std::string text) {
        faults.withLock([&](auto& all) {
            all[kind] = Fault{std::make_exception_ptr(std::runtime_error(text)), false};
        });
    }
    /// The next request of the kind answers only when it is cancelled.
    void hangNext(Kind kind) {
        faults.withLock([&](auto& all) { all[kind] = Fault{nullptr, true}; });
    }
    int count(Kind kind) {
        return counts.withLock([&](auto& all) { return all[kind]; });
    }
    std::vector<std::size_t> batches(Kind kind) {
        return sizes.withLock([&](auto& all) { return all[kind]; });
    }

    /// The account status reported instead of the inner store's.
    Locked<std::optional<int>> status;
    /// Runs before each request reaches the inner store.
    std::function<asio::awaitable<void>(Kind)> before;

    asio::awaitable<int> accountStatus() override {
        auto starting = start(Kind::account, 0);
        co_await std::move(starting);
        if (auto chosen = status.current()) co_return *chosen;
        co_return co_await inner->accountStatus();
    }
    asio::awaitable<std::string> userRecordName() override {
        auto starting = start(Kind::user, 0);
        co_await std::move(starting);
        co_return co_await inner->userRecordName();
    }
    asio::awaitable<void> saveZone(std::string zone) override {
        auto starting = start(Kind::zone, 0);
        co_await std::move(starting);
        auto saving = inner->saveZone(std::move(zone));
        co_await std::move(saving);
    }
    asio::awaitable<std::map<std::string, CloudResult<CloudRecord>>>
    saveRecords(std::string zone, std::vector<CloudRecord> records) override {
        auto starting = start(Kind::save, records.size());
        co_await std::move(starting);
        auto saving = inner->saveRecords(std::move(zone), std::move(records));
        co_return co_await std::move(saving);
    }
    asio::awaitable<std::map<std::string, std::optional<CloudError>>>
    deleteRecords(std::string zone, std::vector<std::string> names) override {
        auto starting = start(Kind::erase, names.size());
        co_await std::move(starting);
        auto deleting = inner->deleteRecords(std::move(zone), std::move(names));
        co_return co_await std::move(deleting);
    }
    asio::awaitable<std::map<std::string, CloudResult<CloudRecord>>>
    fetchRecords(std::string zone, std::vector<std::string> names) override {
        auto starting = start(Kind::fetch, names.size());
        co_await std::move(starting);
        auto fetching = inner->fetchRecords(std::move(zone), std::move(names));
        co_return co_await std::move(fetching);
    }
    asio::awaitable<CloudChanges> zoneChanges(std::string zone, std::optional<std::string> token,
                                              std::vector<std::string> keys) override {
        auto starting = start(Kind::changes, 0);
        co_await std::move(starting);
        auto reading = inner->zoneChanges(std::move(zone), std::move(token), std::move(keys));
        co_return co_await std::move(reading);
    }

private:
    struct Fault {
        std::exception_ptr error;
        bool hang = false;
    };

    asio::awaitable<void> start(Kind kind, std::size_t size) {
        counts.withLock([&](auto& all) { ++all[kind]; });
        if (size) sizes.withLock([&](auto& all) { all[kind].push_back(size); });
        auto fault = faults.withLock([&](auto& all) {
            std::optional<Fault> taken;
            if (auto found = all.find(kind); found != all.end()) {
                taken = found->second;
                all.erase(found);
            }
            return taken;
        });
        if (fault && fault->hang) {
            auto hanging = sleepFor(clock, 1e9);
            co_await std::move(hanging);
        }
        if (fault && fault->error) std::rethrow_exception(fault->error);
        if (before) {
            auto hook = before(kind);
            co_await std::move(hook);
        }
    }

    std::shared_ptr<CloudDatabase> inner;
    std::shared_ptr<LinkClock> clock;
    Locked<std::map<Kind, Fault>> faults;
    Locked<std::map<Kind, int>> counts;
    Locked<std::map<Kind, std::vector<std::size_t>>> sizes;
};

} // namespace fb::test
