#pragma once
// The service's share of open file descriptors: as many as the system lets it have, and only a part of
// them for app connections, so idle or slow clients never starve the engine's Git runs, agents and store.

#include <cstddef>

namespace fb {

/// Raises the soft limit of open descriptors to the hard limit; returns the soft limit then in force
/// (the old one when it cannot be raised).
std::size_t raiseDescriptorLimit();

/// How many connections to serve at once with `descriptors` in all: a quarter of them, at most `cap`.
std::size_t connectionCap(std::size_t descriptors, std::size_t cap);

} // namespace fb
