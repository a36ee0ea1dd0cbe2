#pragma once
// The thirteen catalog texts compiled into the app, in section order (generated at build time).

#include <string_view>
#include <vector>

namespace fb {

std::vector<std::string_view> catalogTexts();

} // namespace fb
