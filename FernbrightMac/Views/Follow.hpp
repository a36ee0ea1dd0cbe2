#pragma once
// How a view follows the model: one render soon after a change of what it shows, however many properties
// a merge changed, never in the middle of a merge, and none once the view is gone.

#include "FernbrightMac/Core/AppModel.hpp"

#include <QObject>

#include <bitset>
#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

namespace fb {

/// The model's properties that changed since a view last drew.
class ModelChanges {
public:
    void add(int property) { bits_.set(std::size_t(property)); }
    bool has(int property) const { return bits_.test(std::size_t(property)); }
    bool any(std::initializer_list<int> properties) const {
        for (int property : properties)
            if (has(property)) return true;
        return false;
    }

private:
    static_assert(AppModel::pLooks < 64, "every property has a bit");
    std::bitset<64> bits_;
};

/// Calls `render` once, on the next turn of the event loop, after changes of `properties` (any property
/// when empty), with every one of them that changed meanwhile. It ends with the returned subscription and
/// never runs once `context` is gone.
[[nodiscard]] Subscription followModel(AppModel& model, QObject* context, std::vector<int> properties,
                                       std::function<void(const ModelChanges&)> render);
[[nodiscard]] Subscription followModel(AppModel& model, QObject* context, std::vector<int> properties,
                                       std::function<void()> render);

/// Defers a render to the next turn of the event loop, once however often it is asked for meanwhile, and
/// never after it is destroyed.
class DeferredRender {
public:
    DeferredRender(QObject* context, std::function<void()> render);
    void ask();

private:
    struct State {
        std::function<void()> render;
        bool pending = false;
    };
    QObject* context_;
    // The queued call holds it weakly: once this is gone, nothing is drawn.
    std::shared_ptr<State> state_;
};

/// The same for a screen's own view model (the composer, a Mine page or its setup), which tells of a change
/// without naming it.
template <class ViewModel>
[[nodiscard]] Subscription followModel(ViewModel& viewModel, QObject* context, std::function<void()> render) {
    return viewModel.observe(
        [deferred = std::make_shared<DeferredRender>(context, std::move(render))] { deferred->ask(); });
}

} // namespace fb
