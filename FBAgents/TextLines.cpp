/*
 * Cuts text into its non-empty lines and trims white space from its ends, working on UTF-8 without
 * changing the bytes it keeps.
 */
#include "TextLines.hpp"

#include "FBCore/Unicode.hpp"

#include <unicode/utf8.h>

namespace fb {

std::vector<std::string> textLines(std::string_view text) {
    std::vector<std::string> lines;
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    auto length = static_cast<int32_t>(text.size());
    int32_t start = 0;
    for (int32_t i = 0; i < length;) {
        int32_t at = i;
        UChar32 c;
        // Moves i past one character; ill-formed bytes read as U+FFFD, so they neither stop the
        // scan nor count as a newline.
        U8_NEXT_OR_FFFD(s, i, length, c);
        if (!unicode::isNewline(static_cast<char32_t>(c))) continue;
        if (at > start) lines.emplace_back(text.substr(start, at - start));
        start = i; // a CR LF pair leaves an empty piece between them, which is dropped
    }
    if (length > start) lines.emplace_back(text.substr(start));
    return lines;
}

std::string trimBlanks(std::string_view text) {
    return std::string(unicode::trimmed(text, unicode::isBlank));
}

// The result points into the argument, whose characters must outlive it.
std::string_view trimSpacesAndTabs(std::string_view text) {
    auto begin = text.find_first_not_of(" \t");
    if (begin == std::string_view::npos) return {};
    auto end = text.find_last_not_of(" \t");
    return text.substr(begin, end - begin + 1);
}

} // namespace fb
