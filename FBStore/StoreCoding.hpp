#pragma once
// The store's JSON text: sorted keys, compact, every solidus escaped, dates in milliseconds since 1970.

#include "FBCore/Coding.hpp"

#include <string>
#include <string_view>

namespace fb {

/// The store's text of compact JSON text: every solidus escaped.
std::string storeText(std::string text);

/// Lower-case hexadecimal FNV-1a hash of a text, without leading zeros.
std::string fingerprintHex(std::string_view text);

} // namespace fb
