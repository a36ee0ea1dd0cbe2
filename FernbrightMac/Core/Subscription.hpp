#pragma once
// Observers that end: a list of observers tells each one of a change, and each observer is held by a
// subscription that takes it off the list when destroyed. Either may go first, and an observer may end
// any subscription, its own included, while the list is telling.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace fb {

namespace detail {

/// What a subscription takes itself off.
class ObserverList {
public:
    virtual ~ObserverList() = default;
    virtual void remove(std::uint64_t id) = 0;
};

} // namespace detail

/// One observer's place on a list; move-only, ends with its holder. A default one holds nothing.
class [[nodiscard]] Subscription {
public:
    Subscription() = default;
    Subscription(std::weak_ptr<detail::ObserverList> list, std::uint64_t id)
        : list_(std::move(list)), id_(id) {}
    Subscription(Subscription&& other) noexcept : list_(std::move(other.list_)), id_(other.id_) {
        other.list_.reset();
    }
    Subscription& operator=(Subscription&& other) noexcept {
        if (this != &other) {
            reset();
            list_ = std::move(other.list_);
            id_ = other.id_;
            other.list_.reset();
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { reset(); }

    /// Ends the subscription now; the observer is not told again, even later in a telling under way.
    void reset() {
        if (auto list = list_.lock()) list->remove(id_);
        list_.reset();
    }

private:
    std::weak_ptr<detail::ObserverList> list_;
    std::uint64_t id_ = 0;
};

/// The observers of one kind of change, told in the order they subscribed. Main thread only.
template <class... Args> class Observers {
public:
    using Observer = std::function<void(Args...)>;

    Observers() = default;
    /// A telling under way when the list goes stops: its subject is gone.
    ~Observers() {
        for (auto& entry : list_->entries)
            entry->ended = true;
    }
    Observers(const Observers&) = delete;
    Observers& operator=(const Observers&) = delete;

    [[nodiscard]] Subscription add(Observer observer) {
        const auto id = ++list_->next;
        list_->entries.push_back(std::make_shared<Entry>(Entry{id, std::move(observer)}));
        return Subscription(list_, id);
    }

    /// Tells the observers subscribed when it starts; one that subscribes meanwhile waits for the next.
    void notify(const Args&... args) const {
        // Both kept for the whole telling: an observer may end subscriptions or destroy the list's owner.
        const auto list = list_;
        const auto told = list->entries;
        for (const auto& entry : told)
            if (!entry->ended) entry->observer(args...);
    }

    std::size_t count() const { return list_->entries.size(); }

private:
    struct Entry {
        std::uint64_t id;
        Observer observer;
        bool ended = false;
    };
    struct List final : detail::ObserverList {
        std::vector<std::shared_ptr<Entry>> entries;
        std::uint64_t next = 0;
        void remove(std::uint64_t id) override {
            for (auto entry = entries.begin(); entry != entries.end(); ++entry)
                if ((*entry)->id == id) {
                    (*entry)->ended = true;
                    entries.erase(entry);
                    return;
                }
        }
    };

    std::shared_ptr<List> list_ = std::make_shared<List>();
};

} // namespace fb
