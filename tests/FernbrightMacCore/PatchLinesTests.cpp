/*
 * Checks how a patch's text is cut into lines, how each line gets its band and ink from its first
 * characters, and how high the box that shows them becomes.
 */
#include "FernbrightMac/Core/PatchLines.hpp"

#include <gtest/gtest.h>

namespace fb {
namespace {

TEST(PatchLines, SplitsAtEveryLineFeed) {
    // Empty text still gives one line, which the calls to front() in these tests depend on.
    EXPECT_EQ(patchLines("").size(), 1u);
    EXPECT_EQ(patchLines("").front().text, "");
    auto lines = patchLines("a\n\nb");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1].text, "");
    EXPECT_EQ(patchLines("a\n").size(), 2u) << "a final line feed gives a last, empty line";
    lines = patchLines("a\r\nb\r");
    EXPECT_EQ(lines[0].text, "a");
    EXPECT_EQ(lines[1].text, "b\r") << "only a CR before a line feed goes";
}

TEST(PatchLines, BandsAndColours) {
    struct Case {
        std::string line;
        std::optional<Ink> band;
        Ink ink;
    };
    // One leading + or - decides, so the file headers +++ and --- are coloured like changes. The
    // box-drawing dash has to come twice to count as a heading.
    const Case cases[] = {
        {"+x", Ink::added, Ink::added},
        {"-x", Ink::removed, Ink::removed},
        {"+++ b/x", Ink::added, Ink::added},
        {"--- a/x", Ink::removed, Ink::removed},
        {"@@ -1,2 +1,3 @@", std::nullopt, Ink::secondary},
        {"\u2500\u2500 src/a.txt", std::nullopt, Ink::secondary},
        {"\u2500 single", std::nullopt, Ink::primary},
        {" context", std::nullopt, Ink::primary},
        {"", std::nullopt, Ink::primary},
    };
    for (const auto& c : cases) {
        auto line = patchLines(c.line).front();
        EXPECT_EQ(line.band, c.band) << c.line;
        EXPECT_EQ(line.ink, c.ink) << c.line;
    }
}

TEST(PatchLines, AtMost2500LinesAndTheBoxHeight) {
    std::string patch;
    for (int i = 0; i < 3000; ++i)
        patch += "+line " + std::to_string(i) + "\n";
    auto lines = patchLines(patch);
    // The first 2,500 lines are kept, numbers 0 to 2499, and the rest are dropped.
    EXPECT_EQ(lines.size(), 2500u);
    EXPECT_EQ(lines.back().text, "+line 2499");
    EXPECT_EQ(patchHeight(lines.size(), 420), 420);
    // Each line takes 17 and the box adds 12: 2,500 × 17 + 12 = 42,512, and three lines give 63.
    // The second argument is the upper limit, even below the height of one line.
    EXPECT_EQ(patchHeight(lines.size(), 50000), 42512);
    EXPECT_EQ(patchHeight(1, 420), 29);
    EXPECT_EQ(patchHeight(1, 20), 20);
    EXPECT_EQ(patchHeight(3, 420), 63);
}

} // namespace
} // namespace fb
