#pragma once
// How a view follows the model: one render soon after a change of what it shows, however many properties
// a merge changed, and none once the view is gone.

#include "FernbrightMac/Core/AppModel.hpp"

#include <QObject>

#include <functional>
#include <vector>

namespace fb {

/// Calls `render` once, on the next turn of the event loop, after a change of one of `properties` (any
/// property when empty). It ends with the returned subscription and never runs once `context` is gone.
[[nodiscard]] Subscription followModel(AppModel& model, QObject* context, std::vector<int> properties,
                                       std::function<void()> render);

} // namespace fb
