#include "Follow.hpp"

#include <QTimer>

#include <algorithm>
#include <memory>

namespace fb {

Subscription followModel(AppModel& model, QObject* context, std::vector<int> properties,
                         std::function<void()> render) {
    auto pending = std::make_shared<bool>(false);
    return model.observe(
        [context, properties = std::move(properties), render = std::move(render), pending](int property) {
            if (*pending) return;
            if (!properties.empty() &&
                std::find(properties.begin(), properties.end(), property) == properties.end())
                return;
            *pending = true;
            QTimer::singleShot(0, context, [pending, render] {
                *pending = false;
                render();
            });
        });
}

} // namespace fb
