/*
 * Turns free text into ASCII names and one-line titles, and checks branch prefixes; the functions
 * share no state and work from their arguments alone.
 */
#include "Slug.hpp"

#include "Unicode.hpp"

#include <algorithm>

namespace fb {

namespace {

bool isAsciiLetterOrDigit(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

} // namespace

std::string Slug::make(std::string_view text, std::size_t limit) {
    std::string slug;
    bool separatorPending = false;
    // Other characters only set the flag, and the dash is written when a letter or digit follows,
    // so none leads or trails: "Fix: the bug!" gives "fix-the-bug".
    for (char32_t c : unicode::scalars(unicode::lowercased(text))) {
        if (isAsciiLetterOrDigit(c)) {
            if (separatorPending && !slug.empty()) slug += '-';
            slug += static_cast<char>(c);
            separatorPending = false;
        } else {
            separatorPending = true;
        }
        if (slug.size() >= limit) break;
    }
    return slug.empty() ? "task" : slug;
}

std::string Slug::title(std::string_view text, std::size_t limit) {
    auto lines = unicode::split(text, unicode::isNewline);
    std::string_view line = unicode::trimmed(lines.empty() ? text : lines.front(), unicode::isBlank);
    auto starts = unicode::characterStarts(line);
    if (starts.size() - 1 > limit) {
        std::size_t cut = starts[limit];
        // The cut moves back to the last space, but only past half the limit: with 10, a space at
        // index 7 cuts there, while one at 4 leaves the cut at 10.
        for (std::size_t i = limit; i-- > 0;) {
            if (line.substr(starts[i], starts[i + 1] - starts[i]) != " ") continue;
            if (i > limit / 2) cut = starts[i];
            break;
        }
        return std::string(line.substr(0, cut)) + "\u2026";
    }
    if (line.empty()) return "Untitled task";
    return std::string(line);
}

// An empty prefix passes. Git would take a leading dash for an option and allows no ".." in a ref
// name.
bool Slug::isSafeRefPrefix(std::string_view prefix) {
    if (prefix.starts_with('-') || prefix.starts_with('/')) return false;
    if (prefix.find("..") != std::string_view::npos || prefix.find("//") != std::string_view::npos)
        return false;
    return std::all_of(prefix.begin(), prefix.end(), [](char c) {
        return isAsciiLetterOrDigit(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '/' ||
               c == '.';
    });
}

} // namespace fb
