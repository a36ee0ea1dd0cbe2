/*
 * Tags a text with its source, which decides how `resolve` looks it up, and maps tones to inks.
 */
#include "ViewText.hpp"

namespace fb {

ViewText ViewText::engine(std::string text) {
    ViewText value{Source::engine};
    value.loc.key = std::move(text);
    return value;
}

ViewText ViewText::plain(std::string text) {
    ViewText value{Source::plain};
    value.loc.key = std::move(text);
    return value;
}

// Only `app` uses the whole template with its values; `engine` looks up the finished text in
// `loc.key`, and `plain` returns it untouched.
std::string ViewText::resolve(Localizer& localizer) const {
    switch (source) {
    case Source::app:
        return localizer.tr(loc);
    case Source::engine:
        return localizer.trText(loc.key);
    case Source::plain:
        break;
    }
    return loc.key;
}

Ink ink(Tone tone) {
    switch (tone) {
    case Tone::accent:
        return Ink::accent;
    case Tone::warn:
        return Ink::warn;
    case Tone::bad:
        return Ink::bad;
    case Tone::secondary:
        break;
    }
    return Ink::secondary;
}

} // namespace fb
