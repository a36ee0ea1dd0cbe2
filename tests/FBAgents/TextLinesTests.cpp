/*
 * Pins down which characters end a line, and which blanks the two trimming functions take off the
 * ends of a text.
 */
#include "FBAgents/TextLines.hpp"

#include <gtest/gtest.h>

namespace fb {
namespace {

TEST(TextLines, CutsAtEveryLineBreakAndDropsEmptyLines) {
    using Lines = std::vector<std::string>;
    EXPECT_EQ(textLines(""), Lines{});
    EXPECT_EQ(textLines("\n\r\n"), Lines{});
    EXPECT_EQ(textLines("a\r\nb\rc\vd\fe\u0085f\u2028g\u2029h\n"),
              (Lines{"a", "b", "c", "d", "e", "f", "g", "h"}));
    EXPECT_EQ(textLines("  x  \n\n y"), (Lines{"  x  ", " y"}));
}

TEST(TextLines, TrimsBlanksButKeepsInnerSpace) {
    EXPECT_EQ(trimBlanks("\t\u00A0 a  b \u3000"), "a  b");
    // The no-break space survives here, since this function strips nothing but spaces and tabs.
    EXPECT_EQ(trimSpacesAndTabs(" \t a\u00A0\t"), "a\u00A0");
    EXPECT_EQ(trimSpacesAndTabs(" \t "), "");
}

} // namespace
} // namespace fb
