// Observers that end with their subscription, whichever of the list and the subscription goes first.
#include "FernbrightMac/Core/Observed.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fb {
namespace {

// Each notify passes its own number, so the entries in told show which subscriptions were still
// live at that call.
TEST(Subscription, EndsWhenDestroyedMovedOrReset) {
    Observers<int> list;
    std::vector<std::string> told;
    auto first = list.add([&](int n) { told.push_back("first " + std::to_string(n)); });
    {
        auto second = list.add([&](int n) { told.push_back("second " + std::to_string(n)); });
        EXPECT_EQ(list.count(), 2u);
        list.notify(1);
    }
    EXPECT_EQ(list.count(), 1u) << "ended with its scope";
    list.notify(2);
    Subscription moved = std::move(first);
    list.notify(3);
    EXPECT_EQ(list.count(), 1u) << "a move hands the place on";
    // Assigning an empty Subscription drops the place that moved was holding, so notify(4) reaches
    // nobody and told ends at "first 3".
    moved = Subscription();
    list.notify(4);
    EXPECT_EQ(list.count(), 0u) << "assigning over it ends it";
    EXPECT_EQ(told, (std::vector<std::string>{"first 1", "second 1", "first 2", "first 3"}));
}

TEST(Subscription, OutlivesItsListSafely) {
    std::optional<Subscription> kept;
    {
        ObservationRegistry registry;
        kept = registry.observe([](int) {});
        EXPECT_EQ(registry.observerCount(), 1u);
    }
    // The registry is already destroyed here. reset() ends the subscription by hand, then
    // kept.reset() destroys the Subscription object, so neither step may reach into the dead list.
    kept->reset();
    kept.reset();
}

TEST(Subscription, AnObserverMayEndSubscriptionsOrAddOnesWhileTheListTells) {
    Observers<> list;
    std::vector<std::string> told;
    Subscription self, later, added;
    // The callback goes on using its captured references after self.reset(), so the list has to
    // keep the callable alive until it returns.
    self = list.add([&] {
        told.push_back("self");
        self.reset();
        later.reset();
        added = list.add([&] { told.push_back("added"); });
    });
    later = list.add([&] { told.push_back("later"); });
    list.notify();
    EXPECT_EQ(told, (std::vector<std::string>{"self"})) << "an ended one is not told, a new one waits";
    list.notify();
    EXPECT_EQ(told, (std::vector<std::string>{"self", "added"}));
}

TEST(Subscription, AnObserverMayDestroyTheListsOwner) {
    auto owner = std::make_unique<ObservationRegistry>();
    int told = 0;
    // The registry is destroyed inside its own changed() call. Once the callback returns, the
    // notifying loop must not touch the registry's members, and both subscriptions must outlive
    // it.
    auto ending = owner->observe([&](int) {
        ++told;
        owner.reset();
    });
    auto next = owner->observe([&](int) { ++told; });
    owner->changed(0);
    EXPECT_EQ(told, 1) << "no one is told of a subject that is gone";
    EXPECT_FALSE(owner);
}

} // namespace
} // namespace fb
