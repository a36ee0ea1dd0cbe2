#pragma once
// Ordering names whose runs of digits compare as numbers (2.10.0 after 2.9.1, log-10 after log-9).

#include <string_view>

namespace fb {

/// Negative, zero or positive as `a` sorts before, with or after `b`.
int numericCompare(std::string_view a, std::string_view b);

} // namespace fb
