/*
 * Shortens text for display and makes control characters visible. head and tail work on byte
 * limits but move the cut inwards to a character boundary found by the unicode helpers, so no
 * character is split. The ellipsis and its line feed come on top of the limit.
 */
#include "TextBound.hpp"

#include "Unicode.hpp"

#include <charconv>

namespace fb {

namespace {

constexpr std::string_view ellipsis = "\u2026";
// A line start found among this many characters of a tail's kept part begins the kept text.
constexpr std::size_t lineStartReach = 400;

bool isBidiControl(char32_t c) {
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

} // namespace

std::string TextBound::head(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return std::string(text);
    std::size_t end = unicode::characterStartAtOrBefore(text, limit);
    std::string out(text.substr(0, end));
    out += '\n';
    out += ellipsis;
    return out;
}

// A text of 10 bytes with a limit of 4 is cut at offset 6, or later when 6 lies inside a
// character.
std::string TextBound::tail(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return std::string(text);
    std::string_view kept = text.substr(unicode::characterStartAtOrAfter(text, text.size() - limit));
    // The first line feed that is a character of its own (not the end of a CR LF pair).
    std::size_t lineFeed = kept.find('\n');
    while (lineFeed != std::string_view::npos && lineFeed > 0 && kept[lineFeed - 1] == '\r')
        lineFeed = kept.find('\n', lineFeed + 1);
    // A line feed further in is ignored, since starting after it would drop too much of the kept
    // text.
    if (lineFeed != std::string_view::npos &&
        unicode::characterCount(kept.substr(0, lineFeed)) < lineStartReach)
        kept.remove_prefix(lineFeed + 1);
    std::string out(ellipsis);
    out += '\n';
    out += kept;
    return out;
}

std::string TextBound::visible(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : unicode::scalars(text)) {
        if (c == '\t' || c == '\n') {
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            // The control pictures mirror the C0 codes from U+2400 on: escape, 0x1B, becomes
            // U+241B, and a carriage return U+240D.
            unicode::appendScalar(out, 0x2400 + c);
        } else if (c == 0x7F) {
            unicode::appendScalar(out, 0x2421);
        } else if (isBidiControl(c)) {
            char hex[8];
            auto end = std::to_chars(hex, hex + sizeof hex, static_cast<unsigned>(c), 16).ptr;
            out += "\u27E6U+";
            // to_chars writes lower-case digits, so 202e is raised to 202E here.
            for (char* p = hex; p != end; ++p)
                if (*p >= 'a') *p -= 'a' - 'A';
            out.append(hex, end);
            out += "\u27E7";
        } else {
            unicode::appendScalar(out, c);
        }
    }
    return out;
}

} // namespace fb
