#pragma once
// Short names for Git branches, folders and task titles made from free text.

#include <cstddef>
#include <string>
#include <string_view>

namespace fb {

struct Slug {
    Slug() = delete;

    /// Lower-case ASCII letters and digits joined by "-"; "task" when none remain.
    static std::string make(std::string_view text, std::size_t limit);
    /// The first line, trimmed, within `limit` characters plus "…" when cut; "Untitled task" when blank.
    static std::string title(std::string_view text, std::size_t limit);
    /// Whether a branch prefix is safe to put in front of Git branch names.
    static bool isSafeRefPrefix(std::string_view prefix);
};

} // namespace fb
