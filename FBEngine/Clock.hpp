#pragma once
// The engine's two clocks: wall time for records, and a monotonic clock that keeps counting while the
// machine sleeps, for the ticker.

#include "FBCore/BootClock.hpp"
#include "FBCore/Values.hpp"

#include <functional>

namespace fb {

/// Wall-clock time; tests pass their own.
using WallClock = std::function<Date()>;

} // namespace fb
