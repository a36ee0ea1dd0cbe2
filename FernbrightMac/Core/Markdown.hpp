#pragma once
// Inline Markdown into styled runs: emphasis, strong emphasis, code spans and links. Block syntax is
// not read, and all white space and line breaks stay as they are.

#include "Format.hpp"

namespace fb {

std::vector<StyledRun> inlineMarkdown(std::string_view text);

} // namespace fb
