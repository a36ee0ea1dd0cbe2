#pragma once
// The display formats that every screen shares: durations, ages, countdowns, moments, and agent text
// with inline Markdown.

#include "FBCore/Values.hpp"
#include "Localizer.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fb {

/// One piece of styled text; the link target is shown, never loaded.
struct StyledRun {
    std::string text;
    bool strong = false;
    bool emphasis = false;
    bool code = false;
    std::string link = {};

    bool operator==(const StyledRun&) const = default;
};

namespace Format {

/// Inline Markdown (emphasis, strong emphasis, code spans, links); block syntax stays as plain characters
/// and white space is kept.
std::vector<StyledRun> markdown(std::string_view text);
/// Headings become strong lines and "- " or "* " bullets become "•", line for line.
std::string plainBlocks(std::string_view text);
std::string duration(std::int64_t ms, Localizer& localizer = Localizer::shared());
std::string span(double seconds, Localizer& localizer = Localizer::shared());
/// "m:ss" of the time left, never below 0:00.
std::string countdown(Date deadline, Date now);
/// The time alone for a moment of today, else the abbreviated month and the day.
std::string clock(Date date, Date now = Date::now(), Localizer& localizer = Localizer::shared());
/// The date in the language's best pattern for an ICU skeleton ("jm": hour and minutes).
std::string skeleton(Date date, std::string_view skeleton, Localizer& localizer = Localizer::shared());
/// The time with seconds, without a date.
std::string precise(Date date, Localizer& localizer = Localizer::shared());
/// The abbreviated date and the time with seconds.
std::string moment(Date date, Localizer& localizer = Localizer::shared());
/// The hour and minute alone.
std::string shortTime(Date date, Localizer& localizer = Localizer::shared());
/// A token count: as it is below 1000, else thousands with one decimal and "k" ("5.2k").
std::string tokens(std::int64_t count);

} // namespace Format

} // namespace fb
