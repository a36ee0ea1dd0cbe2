#pragma once
// A store in a fresh folder with a clock the test sets, and a second connection to its database
// for what the store's own operations cannot do.

#include "FBStore/Store.hpp"
#include "tests/TempFolder.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace fb::test {

class StoreFixture : public testing::Test {
protected:
    TempFolder folder;
    double now = 1'700'000'000; // seconds since 1970
    Store store{folder.path, [this] { return Date::fromUnixSeconds(now); }};
    SQLite raw{folder.path / "fernbright.sqlite"};

    /// A saved task, so that items can refer to it.
    UUID addTask(const UUID& project = UUID::random()) {
        auto task = TaskRecord::make(UUID::random(), project, TaskKind::agent, "Task", "Do it",
                                     AgentKind::mock, "", AccessMode::supervised, Date::fromUnixSeconds(now));
        store.save(task);
        return task.id;
    }

    static std::string errorOf(const std::function<void()>& body) {
        try {
            body();
        } catch (const HostError& error) {
            return error.description;
        }
        return "no error";
    }
};

} // namespace fb::test
