#pragma once
// A unified diff as the patch box shows it: its lines (at most 2500), each line's band and text colour,
// and the box's height.

#include "ViewText.hpp"

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace fb {

struct PatchLine {
    std::string_view text;
    /// The soft band behind the line: `added`, `removed`, or none.
    std::optional<Ink> band;
    Ink ink = Ink::primary;
    bool operator==(const PatchLine&) const = default;
};

inline constexpr std::size_t patchLineLimit = 2500;
inline constexpr double patchRowHeight = 17;

/// The patch split at every line feed, empty pieces kept (an empty patch is one empty line), cut to the
/// first 2500 lines; a carriage return before a line feed is dropped. The lines point into `patch`.
std::vector<PatchLine> patchLines(std::string_view patch);
/// 17 points a line and 6 above and below, at most `maxHeight`.
double patchHeight(std::size_t lines, double maxHeight);

} // namespace fb
