#pragma once
// The symbol images the screens name, drawn as glyphs of the Material Icons font (Debian's
// fonts-material-design-icons-iconfont, Apache 2.0).

#include <optional>
#include <string_view>

namespace fb {

inline constexpr std::string_view symbolFontFamily = "Material Icons";
inline constexpr std::string_view symbolFontFile =
    "/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf";

/// The glyph that stands for a symbol name such as "xmark.circle.fill"; none for an unknown name.
std::optional<char32_t> symbolGlyph(std::string_view name);

} // namespace fb
