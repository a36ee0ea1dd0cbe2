#pragma once
// What a count of changed lines leaves out: the files whose lines git did not count, never shown as none.

#include "Loc.hpp"

#include "FBCore/WireDiff.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace fb {

/// Of `files`, git did not count `uncounted`: nothing when it counted them all, "lines not counted" when it
/// counted none, else "1 file not counted" or "%@ files not counted".
std::optional<Loc> leftOut(std::int64_t uncounted, std::int64_t files);

/// How many of a diff's files git did not count.
std::int64_t uncountedFiles(const std::vector<FileDiff>& files);

} // namespace fb
