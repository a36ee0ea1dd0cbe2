/*
 * Gathers change notices and answers them with a single later render. The observer in followModel
 * filters and records each property, then asks a DeferredRender, whose zero timer fires once
 * control is back in the event loop. Recorder and deferred render are shared with that observer,
 * which keeps them alive.
 */
#include "Follow.hpp"

#include <QTimer>

#include <algorithm>
#include <utility>

namespace fb {

DeferredRender::DeferredRender(QObject* context, std::function<void()> render)
    : context_(context), state_(std::make_shared<State>(State{std::move(render)})) {}

void DeferredRender::ask() {
    if (state_->pending) return;
    state_->pending = true;
    QTimer::singleShot(0, context_, [weak = std::weak_ptr<State>(state_)] {
        auto state = weak.lock();
        if (!state) return;
        // Cleared before the render, so that a change made while it runs queues another one
        // instead of being lost.
        state->pending = false;
        state->render();
    });
}

Subscription followModel(AppModel& model, QObject* context, std::vector<int> properties,
                         std::function<void(const ModelChanges&)> render) {
    auto changes = std::make_shared<ModelChanges>();
    // The record is emptied as it is handed over, so properties that change during the render
    // count towards the next.
    auto deferred = std::make_shared<DeferredRender>(
        context, [changes, render = std::move(render)] { render(std::exchange(*changes, {})); });
    return model.observe([changes, deferred, properties = std::move(properties)](int property) {
        if (!properties.empty() &&
            std::find(properties.begin(), properties.end(), property) == properties.end())
            return;
        changes->add(property);
        deferred->ask();
    });
}

Subscription followModel(AppModel& model, QObject* context, std::vector<int> properties,
                         std::function<void()> render) {
    return followModel(model, context, std::move(properties),
                       [render = std::move(render)](const ModelChanges&) { render(); });
}

} // namespace fb
