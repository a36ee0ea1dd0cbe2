#pragma once
// The product's name and the build version text both programs carry.

#include <string_view>

namespace fb {

struct Product {
    static constexpr std::string_view name = "Fern Bright";
    static constexpr std::string_view version = FB_PRODUCT_VERSION;
};

} // namespace fb
