#include "PatchLines.hpp"

#include <algorithm>

namespace fb {

namespace {

/// The marker the agent adapters put before each file's part of an edit.
constexpr std::string_view fileMarker = "\u2500\u2500";

PatchLine patchLine(std::string_view text) {
    PatchLine line{text, std::nullopt, Ink::primary};
    if (text.starts_with('+')) {
        line.band = Ink::added;
        line.ink = Ink::added;
    } else if (text.starts_with('-')) {
        line.band = Ink::removed;
        line.ink = Ink::removed;
    } else if (text.starts_with('@') || text.starts_with(fileMarker)) {
        line.ink = Ink::secondary;
    }
    return line;
}

} // namespace

std::vector<PatchLine> patchLines(std::string_view patch) {
    std::vector<PatchLine> lines;
    while (lines.size() < patchLineLimit) {
        auto lineFeed = patch.find('\n');
        auto text = patch.substr(0, lineFeed);
        // A CR LF ending shows no stray carriage return.
        if (lineFeed != std::string_view::npos && text.ends_with('\r')) text.remove_suffix(1);
        lines.push_back(patchLine(text));
        if (lineFeed == std::string_view::npos) break;
        patch.remove_prefix(lineFeed + 1);
    }
    return lines;
}

double patchHeight(std::size_t lines, double maxHeight) {
    return std::min(patchRowHeight * static_cast<double>(lines) + 12, maxHeight);
}

} // namespace fb
