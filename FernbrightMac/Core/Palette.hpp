#pragma once
// The app's named colours: each an sRGB value for the light appearance and one for the dark appearance.

#include <array>
#include <cstdint>

namespace fb {

/// Two 0xRRGGBB values; the dark one only when the drawing appearance is dark.
struct LightDark {
    std::uint32_t light, dark;
    constexpr std::uint32_t resolve(bool darkAppearance) const { return darkAppearance ? dark : light; }
};

namespace Palette {
inline constexpr LightDark page{0xFFFFFF, 0x16181A};
inline constexpr LightDark side{0xF4F5F5, 0x101214};
inline constexpr LightDark hover{0xE9EBEB, 0x1C1F22};
inline constexpr LightDark selected{0xE1E5E4, 0x23272A};
inline constexpr LightDark accent{0x176B59, 0x4CCBAD};
inline constexpr LightDark warn{0x8F4E00, 0xF2A541};
inline constexpr LightDark warnSoft{0xFBF0DD, 0x2E2413};
inline constexpr LightDark bad{0xC0362C, 0xFF8A80};
inline constexpr LightDark badSoft{0xFBE9E7, 0x351917};
inline constexpr LightDark line{0xDFE3E2, 0x282C2F};
inline constexpr LightDark rest{0xC9CFCD, 0x3A4245};
inline constexpr LightDark raise{0xF4F5F5, 0x1C1F22};
inline constexpr LightDark code{0xF8F9F9, 0x0F1113};
inline constexpr LightDark onAccent{0xFFFFFF, 0x06231C};
inline constexpr LightDark added{0x176B59, 0x6BD9BE};
inline constexpr LightDark addedSoft{0xE6F4EF, 0x12302A};
inline constexpr LightDark removed{0xB3382E, 0xFF9A91};
inline constexpr LightDark removedSoft{0xFBECEA, 0x351B19};
} // namespace Palette

/// The logo's gradient: stops at 0, 0.55 and 1, darkest first.
struct GradientStop {
    double location;
    LightDark color;
};
inline constexpr std::array<GradientStop, 3> logoGradient{{
    {0.0, {0x0B5794, 0x0F63A6}},
    {0.55, {0x1F86C6, 0x2A98D8}},
    {1.0, {0x46AEE3, 0x9ED8F2}},
}};

/// The colour that stands for a record's state: three palette colours, or the platform's secondary
/// foreground colour.
enum class Tone : std::uint8_t { accent, warn, bad, secondary };

} // namespace fb
