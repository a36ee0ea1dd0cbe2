#pragma once
// Plain text assembly shared by every module.

#include <string>
#include <string_view>
#include <vector>

namespace fb {

/// The parts with the separator between each two of them; "" for none.
std::string joined(const std::vector<std::string>& parts, std::string_view separator);

} // namespace fb
