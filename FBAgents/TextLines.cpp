#include "TextLines.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace fb {

namespace {

bool isLineBreak(UChar32 c) {
    return c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x85 || c == 0x2028 || c == 0x2029;
}

} // namespace

std::vector<std::string> textLines(std::string_view text) {
    std::vector<std::string> lines;
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    auto length = static_cast<int32_t>(text.size());
    int32_t start = 0;
    for (int32_t i = 0; i < length;) {
        int32_t at = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (!isLineBreak(c)) continue;
        if (at > start) lines.emplace_back(text.substr(start, at - start));
        start = i; // a CR LF pair leaves an empty piece between them, which is dropped
    }
    if (length > start) lines.emplace_back(text.substr(start));
    return lines;
}

std::string trimBlanks(std::string_view text) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    auto length = static_cast<int32_t>(text.size());
    int32_t begin = 0;
    while (begin < length) {
        int32_t next = begin;
        UChar32 c;
        U8_NEXT(s, next, length, c);
        if (!u_isblank(c)) break;
        begin = next;
    }
    int32_t end = length;
    while (end > begin) {
        int32_t previous = end;
        UChar32 c;
        U8_PREV(s, begin, previous, c);
        if (!u_isblank(c)) break;
        end = previous;
    }
    return std::string(text.substr(begin, end - begin));
}

std::string_view trimSpacesAndTabs(std::string_view text) {
    auto begin = text.find_first_not_of(" \t");
    if (begin == std::string_view::npos) return {};
    auto end = text.find_last_not_of(" \t");
    return text.substr(begin, end - begin + 1);
}

std::string repairedUTF8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
    auto length = static_cast<int32_t>(bytes.size());
    for (int32_t i = 0; i < length;) {
        int32_t at = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0)
            out += "\xEF\xBF\xBD";
        else
            out.append(bytes.substr(at, i - at));
    }
    return out;
}

} // namespace fb
