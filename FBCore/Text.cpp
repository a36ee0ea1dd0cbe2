/*
 * Puts the separator before each part except the first, so none trails the text.
 */
#include "Text.hpp"

namespace fb {

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) text += separator;
        text += parts[i];
    }
    return text;
}

} // namespace fb
