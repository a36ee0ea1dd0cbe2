#pragma once
// The one-second tick that every row clock shares.

#include <QTimer>

namespace fb {

/// Started on first use; clocks connect to its `timeout`.
QTimer& rowTick();

} // namespace fb
