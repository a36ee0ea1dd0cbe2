/*
 * Words what a line count leaves out; "not counted" for all files comes before the singular, so 1
 * of 1 gives "lines not counted".
 */
#include "ChangeCounts.hpp"

#include <algorithm>

namespace fb {

std::optional<Loc> leftOut(std::int64_t uncounted, std::int64_t files) {
    if (uncounted <= 0) return std::nullopt;
    if (uncounted >= files) return Loc("lines not counted");
    return uncounted == 1 ? Loc("1 file not counted") : Loc("%@ files not counted", uncounted);
}

std::int64_t uncountedFiles(const std::vector<FileDiff>& files) {
    return std::ranges::count_if(files, &FileDiff::uncounted);
}

} // namespace fb
