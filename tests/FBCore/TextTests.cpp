/*
 * Checks that joined puts the separator between parts alone, so empty parts around b still yield
 * two separators.
 */
#include "FBCore/Text.hpp"

#include <gtest/gtest.h>

namespace fb {
namespace {

TEST(Text, JoinedPutsTheSeparatorBetweenEveryTwoPartsEmptyOnesToo) {
    EXPECT_EQ(joined({}, ", "), "");
    EXPECT_EQ(joined({"a"}, ", "), "a");
    EXPECT_EQ(joined({"a", "b", "c"}, ", "), "a, b, c");
    EXPECT_EQ(joined({"", "b", ""}, "\n"), "\nb\n");
}

} // namespace
} // namespace fb
