#pragma once
// The children of one of our widget classes. They carry no meta-object of their own, so qobject_cast
// (and with it findChildren) takes any object of their Qt base class for one of them.

#include <QObject>

#include <vector>

namespace fb::testing_app {

template <class W> std::vector<W*> childrenOf(const QObject& parent) {
    std::vector<W*> found;
    for (auto* child : parent.findChildren<QObject*>())
        if (auto* widget = dynamic_cast<W*>(child)) found.push_back(widget);
    return found;
}

} // namespace fb::testing_app
