#pragma once
// Observed state: a value that tells its registry when it changes, and only then.

#include "Subscription.hpp"

#include <cstddef>
#include <functional>
#include <utility>

namespace fb {

/// Tells every observer which property changed; properties are named by a small integer of the owner's.
class ObservationRegistry {
public:
    using Observer = std::function<void(int property)>;

    [[nodiscard]] Subscription observe(Observer observer) { return observers.add(std::move(observer)); }
    void changed(int property) const { observers.notify(property); }
    std::size_t observerCount() const { return observers.count(); }

private:
    Observers<int> observers;
};

template <class T> class Observed {
public:
    Observed(ObservationRegistry& registry, int property, T initial = T{})
        : registry(registry), property(property), value(std::move(initial)) {}
    Observed(const Observed&) = delete;
    Observed& operator=(const Observed&) = delete;

    const T& operator()() const { return value; }
    const T* operator->() const { return &value; }

    /// Stores the value; tells the observers only when it differs from the stored one.
    bool set(T next) {
        if (next == value) return false;
        value = std::move(next);
        registry.changed(property);
        return true;
    }
    /// Changes the value in place; `change` returns whether it changed anything.
    template <class F> bool mutate(F&& change) {
        if (!change(value)) return false;
        registry.changed(property);
        return true;
    }

private:
    ObservationRegistry& registry;
    const int property;
    T value;
};

} // namespace fb
