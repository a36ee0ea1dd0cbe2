#pragma once
// Cutting agent output and script text into lines.

#include <string>
#include <string_view>
#include <vector>

namespace fb {

/// The non-empty lines of a text, cut at LF, VT, FF, CR, CR LF, U+0085, U+2028 and U+2029.
std::vector<std::string> textLines(std::string_view text);

/// The text without horizontal white space (tabs and space separators) at either end.
std::string trimBlanks(std::string_view text);

/// The text without spaces and tabs at either end.
std::string_view trimSpacesAndTabs(std::string_view text);

} // namespace fb
