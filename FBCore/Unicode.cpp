/*
 * Wraps ICU for the text and calendar needs of the program, taking and returning UTF-8 and byte
 * offsets. The character functions walk a CharacterBreaks, which borrows its thread's spare
 * iterator and gives it back when destroyed. The scalar functions decode with ICU's macros instead
 * and need no iterator. Failures that ICU reports through a status become exceptions in check,
 * while ill-formed text is replaced by U+FFFD when decoded to scalars.
 */
#include "Unicode.hpp"

#include <unicode/brkiter.h>
#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace fb::unicode {

namespace {

// ICU warnings are not failures and pass through; ICU calls given a status that already holds a
// failure generally do nothing, so it is tested before a result is used.
void check(UErrorCode status, const char* what) {
    if (U_FAILURE(status)) throw std::runtime_error(std::string(what) + ": " + u_errorName(status));
}

struct CaseMapCloser {
    void operator()(UCaseMap* map) const { ucasemap_close(map); }
};

icu::Locale localeOf(const std::string& id) {
    return id.empty() ? icu::Locale::getDefault() : icu::Locale(id.c_str());
}

// The caller owns the new zone. Both uses hand it straight to an ICU object that adopts it. ICU
// answers an unknown id with a zone that behaves like GMT rather than with null.
icu::TimeZone* zoneOf(const std::string& id) {
    return id.empty() ? icu::TimeZone::createDefault()
                      : icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(id));
}

// ICU counts milliseconds since the Unix epoch as a double, so 1.5 seconds become 1500.
UDate udate(Date date) {
    return date.unixSeconds() * 1000.0;
}

std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// Sets the zone on the caller's format, which takes ownership of it, before formatting.
std::string formatted(icu::DateFormat& format, const std::string& zone, Date date) {
    format.adoptTimeZone(zoneOf(zone));
    icu::UnicodeString text;
    format.format(udate(date), text);
    return utf8(text);
}

/// A character break iterator over UTF-8 text, indexed by byte offsets. Making an iterator loads ICU's
/// rules, which costs far more than a short text's breaks: each thread keeps a spare one to reuse.
class CharacterBreaks {
public:
    // The bytes are not copied, so they must outlive this object. Opening them as UTF-8 is what
    // makes the iterator's positions byte offsets.
    explicit CharacterBreaks(std::string_view text) {
        UErrorCode status = U_ZERO_ERROR;
        utext_openUTF8(&text_, text.data(), static_cast<int64_t>(text.size()), &status);
        check(status, "utext_openUTF8");
        // Moving the spare out leaves the slot empty, so a second object alive on the same thread
        // makes an iterator of its own instead of sharing this one.
        breaks_ = std::move(spare());
        if (!breaks_) {
            breaks_.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
            check(status, "createCharacterInstance");
        }
        // A reused iterator still refers to its former text, so this must come before any query.
        breaks_->setText(&text_, status);
        check(status, "setText");
    }
    // Gives the iterator back unless the slot is already filled. Of two objects alive at once, the
    // first destroyed fills the slot and the other's iterator is freed.
    ~CharacterBreaks() {
        if (breaks_ && !spare()) spare() = std::move(breaks_);
        utext_close(&text_);
    }
    CharacterBreaks(const CharacterBreaks&) = delete;
    CharacterBreaks& operator=(const CharacterBreaks&) = delete;
    icu::BreakIterator* operator->() { return breaks_.get(); }

private:
    // One slot per thread, because an iterator carries its position and text and cannot serve two
    // threads at once.
    static std::unique_ptr<icu::BreakIterator>& spare() {
        thread_local std::unique_ptr<icu::BreakIterator> iterator;
        return iterator;
    }

    UText text_ = UTEXT_INITIALIZER;
    std::unique_ptr<icu::BreakIterator> breaks_;
};

} // namespace

// The iterator reports the end of the text as its last boundary, which gives the closing entry:
// "a\r\nb" yields 0, 1, 3, 4, with CR LF as one character.
std::vector<std::size_t> characterStarts(std::string_view text) {
    std::vector<std::size_t> starts;
    CharacterBreaks breaks(text);
    for (int32_t at = breaks->first(); at != icu::BreakIterator::DONE; at = breaks->next())
        starts.push_back(static_cast<std::size_t>(at));
    return starts;
}

// Running out of boundaries means the text has fewer characters than asked for, so all of it is
// returned. A count of 0 stays at the first boundary and gives an empty view.
std::string_view firstCharacters(std::string_view text, std::size_t count) {
    CharacterBreaks breaks(text);
    int32_t at = breaks->first();
    for (std::size_t taken = 0; taken < count && at != icu::BreakIterator::DONE; ++taken)
        at = breaks->next();
    return at == icu::BreakIterator::DONE ? text : text.substr(0, static_cast<std::size_t>(at));
}

std::size_t characterStartAtOrBefore(std::string_view text, std::size_t offset) {
    if (offset >= text.size()) return text.size();
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    auto at = static_cast<int32_t>(offset);
    // Steps back to the first byte of the code point, so that the iterator is not asked about an
    // offset inside one.
    U8_SET_CP_START(bytes, 0, at);
    CharacterBreaks breaks(text);
    // preceding looks strictly before its offset, so a boundary must be recognised first or the
    // result would be one character too early. In "a\r\nb", offset 2 lies inside CR LF and gives
    // 1.
    return static_cast<std::size_t>(at == 0 || breaks->isBoundary(at) ? at : breaks->preceding(at));
}

std::size_t characterStartAtOrAfter(std::string_view text, std::size_t offset) {
    if (offset >= text.size()) return text.size();
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    auto at = static_cast<int32_t>(offset);
    // Moves forwards to the end of a code point that the offset falls into; an offset already
    // between two code points stays.
    U8_SET_CP_LIMIT(bytes, 0, at, static_cast<int32_t>(text.size()));
    if (at == static_cast<int32_t>(text.size())) return text.size();
    CharacterBreaks breaks(text);
    // following is strict as well, hence the boundary test first. In "a\r\nb", offset 2 gives 3.
    return static_cast<std::size_t>(breaks->isBoundary(at) ? at : breaks->following(at));
}

// The closing text.size() entry is no character, so it is taken off; the empty text's {0} gives 0.
std::size_t characterCount(std::string_view text) {
    return characterStarts(text).size() - 1;
}

// The empty locale id selects the root rules, which keeps the user's language out of the result.
std::string lowercased(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCaseMap, CaseMapCloser> map(ucasemap_open("", U_FOLD_CASE_DEFAULT, &status));
    check(status, "ucasemap_open");
    std::string out(text.size() + 8, '\0');
    // Lower-casing can lengthen text. Twenty U+0130 take 40 bytes and get a buffer of 48, but
    // their result needs 60; ICU reports that length on overflow, and the second round has room
    // for it.
    for (int attempt = 0; attempt < 2; ++attempt) {
        status = U_ZERO_ERROR;
        int32_t length = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()),
                                              text.data(), static_cast<int32_t>(text.size()), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.resize(static_cast<std::size_t>(length));
            continue;
        }
        check(status, "ucasemap_utf8ToLower");
        out.resize(static_cast<std::size_t>(length));
        break;
    }
    return out;
}

// U8_NEXT sets c to a negative value for an ill-formed sequence, and the first one ends the scan.
// Empty text is valid.
bool isValidUTF8(std::string_view text) {
    auto length = static_cast<std::int64_t>(text.size());
    for (std::int64_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(text.data(), i, length, c);
        if (c < 0) return false;
    }
    return true;
}

std::u32string scalars(std::string_view text) {
    std::u32string out;
    // A scalar takes at least one byte, so the byte count is enough room.
    out.reserve(text.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    int32_t length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT_OR_FFFD(bytes, i, length, c);
        out.push_back(static_cast<char32_t>(c));
    }
    return out;
}

void appendScalar(std::string& out, char32_t scalar) {
    auto c = static_cast<UChar32>(scalar);
    // The append macro below does not check its input, so a surrogate such as 0xD800 is replaced
    // here first.
    if (U_IS_SURROGATE(c) || c > 0x10FFFF) c = 0xFFFD;
    uint8_t buffer[U8_MAX_LENGTH];
    int32_t length = 0;
    U8_APPEND_UNSAFE(buffer, length, c);
    out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
}

bool isNewline(char32_t c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool isBlank(char32_t c) {
    return c == '\t' || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

// U+2028 and U+2029 are not in the space separator class; they come in through isNewline.
bool isBlankOrNewline(char32_t c) {
    return isBlank(c) || isNewline(c);
}

// The pieces are views into the text and last only as long as its bytes. With commas as
// separators, ",a,,b" gives "a" and "b": a separator found right at the start of a piece adds
// nothing.
std::vector<std::string_view> split(std::string_view text, bool (*separator)(char32_t)) {
    std::vector<std::string_view> pieces;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    int32_t length = static_cast<int32_t>(text.size()), start = 0;
    for (int32_t i = 0; i < length;) {
        int32_t at = i;
        UChar32 c;
        U8_NEXT_OR_FFFD(bytes, i, length, c);
        if (!separator(static_cast<char32_t>(c))) continue;
        if (at > start)
            pieces.push_back(
                text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
        start = i;
    }
    if (length > start) pieces.push_back(text.substr(static_cast<std::size_t>(start)));
    return pieces;
}

std::string_view trimmed(std::string_view text, bool (*drop)(char32_t)) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    int32_t start = 0, end = static_cast<int32_t>(text.size());
    while (start < end) {
        int32_t next = start;
        UChar32 c;
        U8_NEXT_OR_FFFD(bytes, next, end, c);
        if (!drop(static_cast<char32_t>(c))) break;
        start = next;
    }
    // Stops at the start found above, so a text made up wholly of dropped scalars ends as an empty
    // view.
    while (end > start) {
        int32_t previous = end;
        UChar32 c;
        U8_PREV_OR_FFFD(bytes, start, previous, c);
        if (!drop(static_cast<char32_t>(c))) break;
        end = previous;
    }
    return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

std::string CalendarStyle::shortTime(Date date) const {
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, localeOf(locale)));
    // This factory takes no status and reports failure by a null pointer.
    if (!format) throw std::runtime_error("createTimeInstance failed");
    return formatted(*format, timeZone, date);
}

std::string CalendarStyle::weekdayName(Date date) const {
    UErrorCode status = U_ZERO_ERROR;
    icu::SimpleDateFormat format(icu::UnicodeString(u"EEE"), localeOf(locale), status);
    check(status, "SimpleDateFormat");
    return formatted(format, timeZone, date);
}

// Compares local days, not elapsed time: 23:59 and 00:01 two minutes later are different days.
// Both instants go through one calendar, so they share its zone.
bool CalendarStyle::sameDay(Date a, Date b) const {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Calendar> calendar(
        icu::Calendar::createInstance(zoneOf(timeZone), localeOf(locale), status));
    check(status, "Calendar::createInstance");
    // The Julian day changes at local midnight, whatever the calendar system.
    auto day = [&](Date date) {
        calendar->setTime(udate(date), status);
        int32_t julian = calendar->get(UCAL_JULIAN_DAY, status);
        check(status, "Calendar::get");
        return julian;
    };
    return day(a) == day(b);
}

} // namespace fb::unicode
