/*
 * Checks TextBound's three functions against tables of input and exact output bytes. head and tail
 * count the limit in bytes but cut between whole characters, and the marker they add comes on top
 * of that limit. visible swaps control and direction characters for printable text.
 */
#include "FBCore/TextBound.hpp"

#include <gtest/gtest.h>

namespace fb {
namespace {

const std::string cutEnd = "\n\xE2\x80\xA6";   // "\n…"
const std::string cutStart = "\xE2\x80\xA6\n"; // "…\n"
// Woman, ZWJ, woman, ZWJ, girl: one character of 18 bytes.
const std::string family = "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";

// Limit 2 falls inside the two-byte é, so just h is kept; limit 6 is the whole text, which gets no
// marker.
TEST(TextBound, HeadCutsOnCharacterBoundaries) {
    struct Case {
        std::string text;
        std::size_t limit;
        std::string result;
    } cases[] = {
        {"h\xC3\xA9llo", 2, "h" + cutEnd},
        {"h\xC3\xA9llo", 3, "h\xC3\xA9" + cutEnd},
        {"h\xC3\xA9llo", 6, "h\xC3\xA9llo"},
        {"h\xC3\xA9llo", 5, "h\xC3\xA9ll" + cutEnd},
        {"e\xCC\x81tre", 2, cutEnd}, // e + combining accent stays whole
        {family + "x", 17, cutEnd},
        {"abc", 0, cutEnd},
        {"", 0, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TextBound::head(c.text, c.limit), c.result) << c.text << " " << c.limit;
}

// A cut start moves forward past a split character, then past a line feed found among the next 400
// characters. After 399 letters the line feed is the 400th and the result starts at rest; after
// 400 it is the 401st and all stays. CR LF is one character, so it does not match.
TEST(TextBound, TailKeepsTheEndFromALineStart) {
    std::string twenty(20, 'a');
    std::string long400(400, 'b');
    std::string long399(399, 'b');
    struct Case {
        const char* name;
        std::string text;
        std::size_t limit;
        std::string result;
    } cases[] = {
        {"exactly the limit", "abcdef", 6, "abcdef"},
        {"one byte over", "abcdefg", 6, cutStart + "bcdefg"},
        {"moves forward past a split character", "x\xC3\xA9yz", 3, cutStart + "yz"},
        {"line feed near the start", "0123" + twenty + "\nrest", 25, cutStart + "rest"},
        {"line feed after 399 characters", "x" + long399 + "\nrest", 404, cutStart + "rest"},
        {"line feed after 400 characters", "x" + long400 + "\nrest", 405, cutStart + long400 + "\nrest"},
        {"CR LF is no line feed", "x" + twenty + "\r\nrest", 26, cutStart + twenty + "\r\nrest"},
        {"inside one long character", "a" + family, 10, cutStart},
        {"zero limit", "abc", 0, cutStart},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TextBound::tail(c.text, c.limit), c.result) << c.name;
}

// Tab and line feed stay; other ASCII controls become U+2400 plus their code, so CR (0x0D) gives
// U+240D, and DEL gives U+2421. The NUL row passes a length because a plain literal would end at
// the NUL.
TEST(TextBound, VisibleShowsControlsAndBidiOverrides) {
    struct Case {
        std::string text, result;
    } cases[] = {
        {"\t\r\n", "\t\xE2\x90\x8D\n"},
        {std::string("\0", 1), "\xE2\x90\x80"},
        {"\x1B[31m", "\xE2\x90\x9B[31m"},
        {"\x7F", "\xE2\x90\xA1"},
        {"\xE2\x81\xA7", "\xE2\x9F\xA6U+2067\xE2\x9F\xA7"},
        {"a\xE2\x80\xAEz", "a\xE2\x9F\xA6U+202E\xE2\x9F\xA7z"},
        {"\xE2\x80\x8F\xC2\x85\xE2\x80\xA8", "\xE2\x80\x8F\xC2\x85\xE2\x80\xA8"}, // U+200F, NEL, U+2028 stay
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TextBound::visible(c.text), c.result) << c.text;
}

} // namespace
} // namespace fb
