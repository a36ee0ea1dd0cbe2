#pragma once
// Unicode text facilities on ICU: user-perceived characters, full lower-casing, the white-space
// classes, and locale-aware times of day and calendar days.

#include "Values.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace fb::unicode {

/// Byte offsets at which the user-perceived characters (extended grapheme clusters) of UTF-8 text
/// start, followed by text.size(); {0} for the empty text.
std::vector<std::size_t> characterStarts(std::string_view text);
std::size_t characterCount(std::string_view text);
/// The text's first `count` user-perceived characters; all of it when it has no more.
std::string_view firstCharacters(std::string_view text, std::size_t count);
/// The nearest character start at or before `offset`, and at or after it (offset <= text.size()).
std::size_t characterStartAtOrBefore(std::string_view text, std::size_t offset);
std::size_t characterStartAtOrAfter(std::string_view text, std::size_t offset);

/// Full Unicode lower-casing, the same in every locale (U+0130 gives "i\u0307", U+212A gives "k").
std::string lowercased(std::string_view text);

/// Whether the bytes are well-formed UTF-8 throughout.
bool isValidUTF8(std::string_view text);

/// The scalars of UTF-8 text; an ill-formed sequence gives U+FFFD.
std::u32string scalars(std::string_view text);
void appendScalar(std::string& out, char32_t scalar);

/// Line breaks: LF, VT, FF, CR, NEL, U+2028 and U+2029.
bool isNewline(char32_t c);
/// White space that is no line break: the tab and the space separators (Zs).
bool isBlank(char32_t c);
/// Blanks and line breaks, and the other separators (Zl, Zp).
bool isBlankOrNewline(char32_t c);

/// The pieces between the scalars that `separator` selects, leaving out empty pieces.
std::vector<std::string_view> split(std::string_view text, bool (*separator)(char32_t));

/// The text without the scalars at both ends that `drop` selects.
std::string_view trimmed(std::string_view text, bool (*drop)(char32_t));

/// How instants read as times of day and calendar days: an ICU locale id and an IANA time zone id,
/// each empty for the user's own (ICU's default locale and zone).
struct CalendarStyle {
    std::string locale;
    std::string timeZone;

    /// The time of day alone, in the locale's short time style.
    std::string shortTime(Date date) const;
    /// The locale's abbreviated weekday name of the day `date` falls on.
    std::string weekdayName(Date date) const;
    /// Whether both instants fall on the same calendar day in the time zone.
    bool sameDay(Date a, Date b) const;
};

} // namespace fb::unicode
