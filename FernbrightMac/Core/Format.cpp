/*
 * Turns numbers, dates and agent text into display strings. Durations and spans choose their unit
 * by size and go through the localizer, while countdowns and token counts are built without it.
 * The date functions make an ICU formatter per call for the localizer's locale, and its output
 * passes through one shared conversion step, which gives an empty string when there is no
 * formatter.
 */
#include "Format.hpp"

#include "FBCore/Unicode.hpp"
#include "Markdown.hpp"

#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>

#include <charconv>
#include <cmath>
#include <memory>

namespace fb::Format {

namespace {

icu::Locale localeOf(const Localizer& localizer) {
    auto id = localizer.formatLocale();
    return id.empty() ? icu::Locale::getDefault() : icu::Locale(id.c_str());
}

std::string formatted(icu::DateFormat* format, Date date) {
    if (!format) return {};
    icu::UnicodeString out;
    // ICU counts dates in milliseconds since the epoch, hence the factor on the seconds.
    format->format(date.unixSeconds() * 1000.0, out);
    std::string text;
    return out.toUTF8String(text);
}

/// Whole seconds toward zero, never below 0.
std::int64_t wholeSeconds(double seconds) {
    // 59.9 gives 59 and -3.2 gives 0. The cast is defined only for values that fit the integer
    // type, so callers must pass finite seconds.
    return std::max<std::int64_t>(0, static_cast<std::int64_t>(std::trunc(seconds)));
}

} // namespace

std::vector<StyledRun> markdown(std::string_view text) {
    return inlineMarkdown(text);
}

std::string plainBlocks(std::string_view text) {
    std::string out;
    while (true) {
        auto lineFeed = text.find('\n');
        auto line = text.substr(0, lineFeed);
        auto indent = line.find_first_not_of(' ');
        auto rest = indent == std::string_view::npos ? std::string_view() : line.substr(indent);
        auto marks = rest.find_first_not_of('#');
        if (marks == std::string_view::npos) marks = rest.size();
        // One to six marks and then a space make a heading: "## Plan" becomes "**Plan**", while
        // "#Plan" and a run of seven marks stay as they are. The indent of a heading is dropped,
        // that of a bullet is kept.
        if (marks >= 1 && marks <= 6 && marks < rest.size() && rest[marks] == ' ') {
            auto heading = unicode::trimmed(rest.substr(marks + 1), unicode::isBlank);
            if (heading.starts_with("**"))
                out += heading;
            else
                out.append("**").append(heading).append("**");
        } else if (rest.starts_with("- ") || rest.starts_with("* ")) {
            // Only the marker is replaced; `rest.substr(1)` still begins with the space, so "  -
            // a" becomes "  • a".
            out.append(line.substr(0, indent)).append("•").append(rest.substr(1));
        } else {
            out += line;
        }
        // A line feed is written only where one was read, so the number of lines stays the same
        // with or without a final line feed.
        if (lineFeed == std::string_view::npos) break;
        out += '\n';
        text.remove_prefix(lineFeed + 1);
    }
    return out;
}

std::string duration(std::int64_t ms, Localizer& localizer) {
    if (ms <= 999) return localizer.tr(Loc("%@ ms", ms));
    if (ms < 60000) {
        // One decimal with a point, whatever the process locale says.
        char buffer[32];
        auto end =
            std::to_chars(buffer, buffer + sizeof buffer, double(ms) / 1000.0, std::chars_format::fixed, 1)
                .ptr;
        return localizer.tr(Loc("%@ s", std::string_view(buffer, end - buffer)));
    }
    // Seconds are cut, not rounded: 125,900 ms gives 2 minutes and 125 % 60 = 5 seconds.
    return localizer.tr(Loc("%@m %@s", ms / 60000, ms / 1000 % 60));
}

std::string span(double seconds, Localizer& localizer) {
    auto s = wholeSeconds(seconds);
    // Only the largest unit is kept and the remainder dropped: 7,100 seconds reads "1h".
    if (s < 60) return localizer.tr(Loc("%@s", s));
    if (s < 3600) return localizer.tr(Loc("%@m", s / 60));
    if (s < 86400) return localizer.tr(Loc("%@h", s / 3600));
    return localizer.tr(Loc("%@d", s / 86400));
}

std::string countdown(Date deadline, Date now) {
    // 65.9 seconds left reads 1:05. There is no hour field, so 3,700 seconds reads 61:40.
    auto s = wholeSeconds(deadline.secondsSince(now));
    auto seconds = std::to_string(s % 60);
    return std::to_string(s / 60) + ":" + (seconds.size() < 2 ? "0" : "") + seconds;
}

std::string clock(Date date, Date now, Localizer& localizer) {
    if (unicode::CalendarStyle{}.sameDay(date, now)) return shortTime(date, localizer);
    return skeleton(date, "MMMd", localizer);
}

std::string skeleton(Date date, std::string_view skeleton, Localizer& localizer) {
    auto locale = localeOf(localizer);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(locale, status));
    if (U_FAILURE(status)) return {};
    icu::StringPiece piece(skeleton.data(), static_cast<int32_t>(skeleton.size()));
    // ICU calls do nothing once `status` holds a failure, so the one check after the formatter is
    // made covers this call too.
    auto pattern = generator->getBestPattern(icu::UnicodeString::fromUTF8(piece), status);
    icu::SimpleDateFormat format(pattern, locale, status);
    if (U_FAILURE(status)) return {};
    return formatted(&format, date);
}

std::string precise(Date date, Localizer& localizer) {
    // The caller owns the formatter that ICU returns, hence the `unique_ptr`.
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createTimeInstance(icu::DateFormat::kMedium, localeOf(localizer)));
    return formatted(format.get(), date);
}

std::string moment(Date date, Localizer& localizer) {
    std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createDateTimeInstance(
        icu::DateFormat::kMedium, icu::DateFormat::kMedium, localeOf(localizer)));
    return formatted(format.get(), date);
}

std::string shortTime(Date date, Localizer& localizer) {
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, localeOf(localizer)));
    return formatted(format.get(), date);
}

std::string tokens(std::int64_t count) {
    // 5,230 gives "5.2k". There is no larger unit, so 1,500,000 gives "1500.0k".
    if (count < 1000) return std::to_string(count);
    // One decimal with a point, whatever the process's numeric locale says.
    char buffer[32];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(count) / 1000,
                             std::chars_format::fixed, 1)
                   .ptr;
    return std::string(buffer, end) + "k";
}

} // namespace fb::Format
