#pragma once
// Cutting long texts to a byte budget on character boundaries, and showing invisible controls.

#include <cstddef>
#include <string>
#include <string_view>

namespace fb {

struct TextBound {
    TextBound() = delete;

    /// The text's beginning within `limit` bytes, followed by "\n…" when cut.
    static std::string head(std::string_view text, std::size_t limit);
    /// "…\n" followed by the text's end within `limit` bytes, from a line start when one is near.
    static std::string tail(std::string_view text, std::size_t limit);
    /// C0 controls (but tab and line feed) as control pictures, and bidirectional controls as ⟦U+XXXX⟧.
    static std::string visible(std::string_view text);
};

} // namespace fb
