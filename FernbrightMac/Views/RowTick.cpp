/*
 * Creates and starts one repeating timer on the first call and never deletes it.
 */
#include "RowTick.hpp"

namespace fb {

QTimer& rowTick() {
    static QTimer* timer = [] {
        auto* t = new QTimer;
        t->setInterval(1000);
        t->start();
        return t;
    }();
    return *timer;
}

} // namespace fb
