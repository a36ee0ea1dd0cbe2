/*
 * Checks the Unicode helpers: splitting text into user-visible characters, lowercasing, UTF-8
 * decoding and validation, white space, trimming, and dates formatted by locale and zone. Offsets
 * are bytes, while counts are grapheme clusters, so one character may span several code points.
 * Expected text is spelled as byte escapes, which keeps combining marks and invisible characters
 * apparent.
 */
#include "FBCore/Unicode.hpp"

#include <gtest/gtest.h>

namespace fb::unicode {
namespace {

// The list holds the start of each character and, last, the length of the text. Empty text
// therefore gives {0}, and the character count is the size less one: héllo has six entries and
// five characters.
TEST(Unicode, CharacterStartsFollowGraphemeClusters) {
    struct Case {
        std::string text;
        std::vector<std::size_t> starts;
    } cases[] = {
        {"", {0}},
        {"ab", {0, 1, 2}},
        {"h\xC3\xA9llo", {0, 1, 3, 4, 5, 6}},                      // é is two bytes
        {"e\xCC\x81x", {0, 3, 4}},                                 // e + combining acute is one character
        {"\r\nx", {0, 2, 3}},                                      // CR LF is one character
        {"\xF0\x9F\x87\xAF\xF0\x9F\x87\xB5!", {0, 8, 9}},          // a flag: two regional indicators
        {"\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB", {0, 11}}, // woman + ZWJ + laptop
    };
    for (const auto& c : cases) {
        EXPECT_EQ(characterStarts(c.text), c.starts) << c.text;
        EXPECT_EQ(characterCount(c.text), c.starts.size() - 1) << c.text;
    }
}

// A count beyond the text returns all of it. The doubled é row is split into two literals because
// the letter e is a hex digit and would otherwise be read as part of the escape before it.
TEST(Unicode, FirstCharactersCutsOnlyBetweenWholeCharacters) {
    struct Case {
        std::string text;
        std::size_t count;
        std::string kept;
    } cases[] = {
        {"", 3, ""},
        {"abc", 0, ""},
        {"abc", 2, "ab"},
        {"abc", 3, "abc"}, // exactly the count: all of it
        {"abc", 4, "abc"},
        {"e\xCC\x81"
         "e\xCC\x81",
         1, "e\xCC\x81"},     // the combining accent stays with its letter
        {"\r\nx", 1, "\r\n"}, // CR LF is one character
        {"\xF0\x9F\x87\xAF\xF0\x9F\x87\xB5!", 1, "\xF0\x9F\x87\xAF\xF0\x9F\x87\xB5"}, // a flag
        {"\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBBz", 1, "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(firstCharacters(c.text, c.count), c.kept) << c.text << " " << c.count;
}

// Lowercasing can change the length and depends on context: U+0130 turns into two code points, and
// a sigma at the end of a word takes its final form while the first one does not.
TEST(Unicode, LowercasingIsFullAndLocaleFree) {
    struct Case {
        std::string text, lower;
    } cases[] = {
        {"ABC Def", "abc def"},
        {"\xC4\xB0", "i\xCC\x87"},                                // U+0130 becomes i + combining dot above
        {"\xE2\x84\xAA", "k"},                                    // Kelvin sign
        {"\xC3\x9CN\xC3\x8F", "\xC3\xBCn\xC3\xAF"},               // ÜNÏ
        {"\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x82"}, // ΣΑΣ: final sigma
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lowercased(c.text), c.lower) << c.text;
}

TEST(Unicode, ScalarsRoundTripAndReplaceIllFormedBytes) {
    std::string text = "a\xC3\xA9\xF0\x9F\x98\x80";
    EXPECT_EQ(scalars(text), (std::u32string{U'a', 0xE9, 0x1F600}));
    std::string back;
    for (char32_t c : scalars(text))
        appendScalar(back, c);
    EXPECT_EQ(back, text);
    // A byte that cannot be decoded yields U+FFFD and does not stop the decoding. appendScalar
    // likewise writes U+FFFD for a surrogate, so its output stays well-formed UTF-8.
    EXPECT_EQ(scalars("a\xFF"), (std::u32string{U'a', 0xFFFD}));
    std::string surrogate;
    appendScalar(surrogate, 0xD800);
    EXPECT_EQ(surrogate, "\xEF\xBF\xBD");
}

// The overlong row spells a slash in two bytes, the surrogate row is U+D800, and F4 90 80 80 would
// be U+110000, one past the last code point. In the final row E9 announces a three-byte sequence,
// but the text ends there.
TEST(Unicode, ValidityOfUTF8) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    for (const Case& c : {Case{"", true}, Case{"plain", true}, Case{"caf\xC3\xA9 \xF0\x9F\x98\x80", true},
                          Case{"\xC3", false},             // cut inside a character
                          Case{"\xC0\xAF", false},         // overlong
                          Case{"\xED\xA0\x80", false},     // a surrogate
                          Case{"\xF4\x90\x80\x80", false}, // above U+10FFFF
                          Case{"Latin-1 caf\xE9", false}}) {
        EXPECT_EQ(isValidUTF8(c.bytes), c.valid) << c.bytes;
    }
}

// Blank and newline are separate classes: no row is both, and zero width space and 0x1F are
// neither. isBlankOrNewline must match their union.
TEST(Unicode, WhiteSpaceClasses) {
    struct Case {
        char32_t c;
        bool blank, newline;
    } cases[] = {
        {U' ', true, false},    {U'\t', true, false}, {0xA0, true, false},   {0x3000, true, false},
        {0x2009, true, false},  {U'\n', false, true}, {U'\r', false, true},  {0x0B, false, true},
        {0x0C, false, true},    {0x85, false, true},  {0x2028, false, true}, {0x2029, false, true},
        {0x200B, false, false}, {U'x', false, false}, {0x1F, false, false},
    };
    for (const auto& c : cases) {
        // The cast makes the failure message show the code point as a hex number.
        EXPECT_EQ(isBlank(c.c), c.blank) << std::hex << static_cast<unsigned>(c.c);
        EXPECT_EQ(isNewline(c.c), c.newline) << std::hex << static_cast<unsigned>(c.c);
        EXPECT_EQ(isBlankOrNewline(c.c), c.blank || c.newline) << std::hex << static_cast<unsigned>(c.c);
    }
}

TEST(Unicode, Trimming) {
    EXPECT_EQ(trimmed(" \t\xE3\x80\x80x y\xC2\xA0 ", isBlank), "x y");
    // Trimming stops at the first character the predicate refuses. The outer line feeds are not
    // blank, so the spaces behind them stay too.
    EXPECT_EQ(trimmed("\n x \n", isBlank), "\n x \n");
    EXPECT_EQ(trimmed("\n x \r\n", isBlankOrNewline), "x");
    EXPECT_EQ(trimmed("   ", isBlank), "");
    EXPECT_EQ(trimmed("", isBlank), "");
}

TEST(Unicode, CalendarStyleFormatsInItsLocaleAndZone) {
    Date afternoon = Date::fromUnixSeconds(1700000000); // Tue 2023-11-14 22:13:20 UTC
    CalendarStyle us{"en_US", "UTC"};
    // The English format puts a narrow no-break space, U+202F, before PM, so a comparison with an
    // ordinary space would fail.
    EXPECT_EQ(us.shortTime(afternoon), "10:13\xE2\x80\xAFPM");
    EXPECT_EQ(us.weekdayName(afternoon), "Tue");
    CalendarStyle german{"de_DE", "UTC"};
    EXPECT_EQ(german.shortTime(afternoon), "22:13");
    EXPECT_EQ(german.weekdayName(afternoon), "Di.");
    CalendarStyle tokyo{"en_US", "Asia/Tokyo"};
    // The literal is split because A is a hex digit and would be read as part of the escape.
    EXPECT_EQ(tokyo.shortTime(afternoon), "7:13\xE2\x80\xAF"
                                          "AM");
    EXPECT_EQ(tokyo.weekdayName(afternoon), "Wed");
}

// The same two instants can share a day in one zone and not in another. 23:13 and 00:13 UTC
// straddle midnight, but in Tokyo, nine hours ahead, they are 08:13 and 09:13 of one morning.
TEST(Unicode, SameDayFollowsTheTimeZone) {
    Date late = Date::fromUnixSeconds(1700000000); // 22:13 UTC
    Date laterStill = late.adding(3600);           // 23:13 UTC
    Date nextDay = late.adding(2 * 3600);          // 00:13 UTC
    CalendarStyle utc{"en_US", "UTC"};
    EXPECT_TRUE(utc.sameDay(late, laterStill));
    EXPECT_FALSE(utc.sameDay(laterStill, nextDay));
    CalendarStyle tokyo{"en_US", "Asia/Tokyo"}; // 07:13, 08:13 and 09:13 the next morning
    EXPECT_TRUE(tokyo.sameDay(laterStill, nextDay));
    CalendarStyle newYork{"en_US", "America/New_York"};
    EXPECT_TRUE(newYork.sameDay(late, late.adding(5 * 3600))); // 17:13 and 22:13 local
    EXPECT_FALSE(utc.sameDay(late, late.adding(5 * 3600)));
}

} // namespace
} // namespace fb::unicode
