#pragma once
// What a view model hands its widget for one text and one colour: an app template, an engine-made text
// or a name shown as it is, and a colour named by its role.

#include "Loc.hpp"
#include "Localizer.hpp"
#include "Palette.hpp"

#include <string>

namespace fb {

struct ViewText {
    enum class Source : std::uint8_t { app, engine, plain };
    Source source = Source::plain;
    /// The template and its values; for the other sources the text alone, in `loc.key`.
    Loc loc{""};

    static ViewText app(Loc loc) { return {Source::app, std::move(loc)}; }
    /// A finished text from the engine or an agent, looked up as such.
    static ViewText engine(std::string text);
    /// A name or a piece of text that is never translated.
    static ViewText plain(std::string text);

    std::string resolve(Localizer& localizer = Localizer::shared()) const;
    bool operator==(const ViewText&) const = default;
};

/// The colour of a text or a mark by its role: the foreground styles and the palette's named colours.
enum class Ink : std::uint8_t { primary, secondary, tertiary, accent, warn, bad, rest, added, removed, line };

Ink ink(Tone tone);

} // namespace fb
