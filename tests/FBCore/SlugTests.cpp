/*
 * Checks three Slug functions against tables of inputs: make turns text into lower-case ASCII
 * words joined by hyphens, title picks and shortens a line of a longer text, and isSafeRefPrefix
 * accepts or refuses a prefix. The rows are independent, and a failure prints the input or the
 * row's name.
 */
#include "FBCore/Slug.hpp"

#include <gtest/gtest.h>

namespace fb {
namespace {

TEST(Slug, Make) {
    // A run of other characters becomes one hyphen, none stays at either end, and text with
    // nothing left gives "task". The cut falls one character past the limit: "abcd efg" with 5
    // gives the six characters "abcd-e", and "Xyz" with 0 gives "x".
    struct Case {
        std::string text;
        std::size_t limit;
        std::string slug;
    } cases[] = {
        {"Add Dark Mode, please!", 28, "add-dark-mode-please"},
        {"\xC3\x9Cn\xC3\xAF"
         "c\xC3\xB6"
         "d\xC3\xA9",
         28, "n-c-d"},
        {"!!!", 28, "task"},
        {"", 28, "task"},
        {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", 28, "task"},
        {"abcd efg", 5, "abcd-e"},
        {"  --Fix   the__bug--  ", 40, "fix-the-bug"},
        {"\xE2\x84\xAA"
         "elvin",
         40, "kelvin"},                       // the Kelvin sign lower-cases to k
        {"\xC4\xB0stanbul", 40, "i-stanbul"}, // U+0130 gives i and a combining dot
        {"Xyz", 0, "x"},
        {"-abc", 0, "task"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Slug::make(c.text, c.limit), c.slug) << c.text;
}

TEST(Slug, Title) {
    // Both texts have 70 characters and are cut at 60. With the space after 45 the cut falls back
    // to it; with the space after 20 that would lose too much, so the word is cut: 20 + 1 + 39 =
    // 60. The ellipsis is not counted.
    std::string seventy45 = std::string(45, 'a') + " " + std::string(24, 'b');
    std::string seventy20 = std::string(20, 'a') + " " + std::string(49, 'b');
    struct Case {
        const char* name;
        std::string text;
        std::size_t limit;
        std::string title;
    } cases[] = {
        {"first line trimmed", "  Add dark mode \t\nand more\nlines", 60, "Add dark mode"},
        {"empty first lines skipped",
         "\r\n\n\xE2\x80\xA8"
         "Fix it\n",
         60, "Fix it"},
        {"cut at a late space", seventy45, 60, std::string(45, 'a') + "\xE2\x80\xA6"},
        {"cut inside a word", seventy20, 60,
         std::string(20, 'a') + " " + std::string(39, 'b') + "\xE2\x80\xA6"},
        {"cut counts characters", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 2, "\xC3\xA9\xC3\xA9\xE2\x80\xA6"},
        {"exactly the limit", "abc", 3, "abc"},
        {"empty", "", 60, "Untitled task"},
        {"first line of spaces", "   \nreal text", 60, "Untitled task"},
        {"ideographic space trimmed", "\xE3\x80\x80x\xE3\x80\x80", 60, "x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Slug::title(c.text, c.limit), c.title) << c.name;
}

TEST(Slug, IsSafeRefPrefix) {
    // The empty prefix is allowed. Refused are a leading hyphen or slash, a doubled dot or slash,
    // and characters such as a space, "~", ":" or a non-ASCII letter.
    struct Case {
        std::string prefix;
        bool safe;
    } cases[] = {
        {"fern/", true}, {"team_a.x/", true}, {"", true},           {"A-9/b", true},
        {"-x", false},   {"/x", false},       {"a..b", false},      {"a//b", false},
        {"a b", false},  {"a~b", false},      {"\xC3\xA9/", false}, {"x:y", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Slug::isSafeRefPrefix(c.prefix), c.safe) << c.prefix;
}

} // namespace
} // namespace fb
