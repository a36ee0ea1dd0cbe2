#pragma once
// Letting shown widgets settle: the Qt events they queue, the ones those queue in turn, and the widgets they
// replaced deleted (outside an event loop a deferred delete waits for an explicit send).

#include "../FernbrightMacCore/AppModelFixture.hpp"

#include <QApplication>

#include <functional>

namespace fb::testing_app {

/// Four rounds of the widgets' events, with `between` run before the first and after each.
inline void settle(const std::function<void()>& between = [] {}) {
    between();
    for (int i = 0; i < 4; ++i) {
        QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        between();
    }
}

/// With the model's loop run between the rounds, for clicks that reach the model and changes that reach
/// the widgets.
inline void settle(AppHarness& h) {
    settle([&h] { h.settle(); });
}

} // namespace fb::testing_app
