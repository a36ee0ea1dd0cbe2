#pragma once
// The launcher's inner stage, run by bubblewrap inside the new namespaces.

#include "FernbrightCage/LaunchArguments.hpp"

namespace fb {

/// Starts the gate relays, applies Landlock, runs the program and returns its exit status
/// (128 + the signal's number when a signal ended it).
int runInside(const LaunchArguments& arguments);

} // namespace fb
