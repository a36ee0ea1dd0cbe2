/*
 * Maps an ink role to a colour of the shared theme, looked up anew at each call.
 */
#include "Inks.hpp"

#include "Theme.hpp"

namespace fb {

QColor inkColor(Ink ink) {
    auto& theme = Theme::shared();
    switch (ink) {
    case Ink::primary:
        return theme.primaryText();
    case Ink::secondary:
        return theme.secondaryText();
    // Tertiary has no theme colour of its own: it is the secondary text at 70% opacity.
    case Ink::tertiary: {
        auto color = theme.secondaryText();
        color.setAlphaF(0.7);
        return color;
    }
    case Ink::accent:
        return theme.color(Palette::accent);
    case Ink::warn:
        return theme.color(Palette::warn);
    case Ink::bad:
        return theme.color(Palette::bad);
    case Ink::rest:
        return theme.color(Palette::rest);
    case Ink::added:
        return theme.color(Palette::added);
    case Ink::removed:
        return theme.color(Palette::removed);
    // Line shares the return below the switch, which also gives a value outside the enum a colour.
    case Ink::line:
        break;
    }
    return theme.color(Palette::line);
}

} // namespace fb
