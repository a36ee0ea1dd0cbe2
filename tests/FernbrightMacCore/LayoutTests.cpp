/*
 * Checks pure calculations behind the interface: wrapping items into rows, estimating a code
 * block's height, placing columns, stage labels and the logo, sorting model names into groups, and
 * finding glyphs by symbol name. Inputs and results are plain values, so no window or model is
 * needed. Most expected numbers can be worked out by hand from the widths and gaps given.
 */
#include "FernbrightMac/Core/Layout.hpp"
#include "FernbrightMac/Core/ModelChoices.hpp"
#include "FernbrightMac/Core/Symbols.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace fb {
namespace {

// An infinite width means no limit: nothing wraps, and the reported width is that of the content,
// here 30 + 6 + 40 = 76.
constexpr double open = std::numeric_limits<double>::infinity();

TEST(Layout, FlowWrapsRows) {
    struct Case {
        const char* name;
        std::vector<Size> items;
        double width, spacing;
        std::vector<Frame> frames;
        double height, reported;
    };
    // In the first case 40 + 6 + 40 = 86 fits in 100, but a third item would need 132. It starts
    // at 36, the tallest item's 30 plus the spacing of 6, and the height is 36 + 20 = 56. A row
    // may run slightly over: 100.4 stays together, 100.6 wraps. With a limit, the limit itself is
    // reported, even for an item 150 wide.
    const Case cases[] = {
        {"wraps",
         {{40, 20}, {40, 30}, {40, 20}},
         100,
         6,
         {{0, 0, 40, 20}, {46, 0, 40, 30}, {0, 36, 40, 20}},
         56,
         100},
        {"half a point of slack",
         {{50.2, 10}, {50.2, 10}},
         100,
         0,
         {{0, 0, 50.2, 10}, {50.2, 0, 50.2, 10}},
         10,
         100},
        {"past the slack", {{50, 10}, {50.6, 10}}, 100, 0, {{0, 0, 50, 10}, {0, 10, 50.6, 10}}, 20, 100},
        {"too wide stands alone", {{150, 10}}, 100, 6, {{0, 0, 150, 10}}, 10, 100},
        {"no items", {}, 100, 6, {}, 0, 100},
        {"no items, open width", {}, open, 6, {}, 0, 0},
        {"open width", {{30, 10}, {40, 12}}, open, 6, {{0, 0, 30, 10}, {36, 0, 40, 12}}, 12, 76},
        {"an empty item takes no spacing",
         {{30, 10}, {0, 0}, {40, 12}},
         open,
         6,
         {{0, 0, 30, 10}, {36, 0, 0, 0}, {36, 0, 40, 12}},
         12,
         76},
    };
    for (const auto& c : cases) {
        auto rows = flowRows(c.items, c.width, c.spacing);
        EXPECT_EQ(rows.frames, c.frames) << c.name;
        EXPECT_DOUBLE_EQ(rows.height, c.height) << c.name;
        EXPECT_DOUBLE_EQ(rows.reportedWidth(c.width), c.reported) << c.name;
    }
}

TEST(Layout, CodeBlockEstimates) {
    struct Case {
        std::string text;
        double estimate;
    };
    // One line gives 36 and each further line adds 16, so six lines give 36 + 5 × 16 = 116. A line
    // holds 69 characters and the 70th starts another. A closing newline counts as a further line.
    const Case cases[] = {
        {"", 36},
        {std::string(69, 'x'), 36},
        {std::string(70, 'x'), 52},
        {std::string(140, 'x'), 68},
        {"a\n", 52},
        {"a\r\nb", 36},
        {"1\n2\n3\n4\n5\n6", 116},
        {"1\n2\n3\n4\n5\n6\n7", 132},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(codeBlockEstimate(c.text), c.estimate) << c.text.size();
    // Counting bytes or scalars instead of visible characters would see 207 or 138 here and
    // estimate more than one line.
    std::string accented;
    for (int i = 0; i < 69; ++i)
        accented += "e\u0301";
    EXPECT_DOUBLE_EQ(codeBlockEstimate(accented), 36) << "69 characters of two scalars each";
}

TEST(Layout, ReadingColumnAndStageAnchors) {
    // At 1200 the column has its full 780 and is centred: (1200 - 780) / 2 = 210. At 600 the
    // margins of 32 leave 536. At 844 both rules meet, since 780 + 2 × 32 = 844.
    EXPECT_EQ(readingColumn(1200), (Column{210, 780}));
    EXPECT_EQ(readingColumn(600), (Column{32, 536}));
    EXPECT_EQ(readingColumn(844), (Column{32, 780}));
    EXPECT_DOUBLE_EQ(stageLabelAnchor(0, 4, 312), 0);
    // Even thirds of 312 would be 104 and 208; the inner labels sit 2 nearer the middle. The outer
    // ones stay on the edges, and a single stage has no gaps to divide, so it gets 0.
    EXPECT_DOUBLE_EQ(stageLabelAnchor(1, 4, 312), 106);
    EXPECT_DOUBLE_EQ(stageLabelAnchor(2, 4, 312), 206);
    EXPECT_DOUBLE_EQ(stageLabelAnchor(3, 4, 312), 312);
    EXPECT_DOUBLE_EQ(stageLabelAnchor(0, 1, 312), 0);
}

TEST(Layout, LogoFitsItsBox) {
    auto full = logoOutline({0, 0, 914, 559});
    EXPECT_NEAR(full[0][1].x, 914, 1e-9);
    EXPECT_NEAR(full[0][1].y, 0, 1e-9);
    EXPECT_NEAR(full[1][1].x, 0, 1e-9);
    EXPECT_NEAR(full[1][1].y, 559, 1e-9);
    // A square box is limited by its width, so the outline is about 61.16 high with equal space
    // above and below.
    auto square = logoOutline({0, 0, 100, 100});
    double top = 100, bottom = 0, left = 100, right = 0;
    for (const auto& strokePoints : square)
        for (auto p : strokePoints) {
            top = std::min(top, p.y), bottom = std::max(bottom, p.y);
            left = std::min(left, p.x), right = std::max(right, p.x);
        }
    EXPECT_NEAR(right - left, 100, 1e-9);
    EXPECT_NEAR(bottom - top, 100.0 * 559 / 914, 1e-9);
    EXPECT_NEAR(top + bottom, 100, 1e-9) << "centred vertically";
    EXPECT_NEAR(markHeight(64), 39.1422, 1e-4);
}

TEST(ModelChoices, MakersAndNames) {
    struct Case {
        std::string model, maker, name;
    };
    // The name is the last part that is not empty and the maker the one before it, without its
    // tildes. A single part serves as both, and text made only of slashes comes back unchanged.
    const Case cases[] = {
        {"openrouter/anthropic/claude", "anthropic", "claude"},
        {"openrouter/~moonshot~/kimi:free", "moonshot", "kimi:free"},
        {"ollama/llama3", "ollama", "llama3"},
        {"gpt-5", "gpt-5", "gpt-5"},
        {"//a//b/", "a", "b"},
        {"///", "///", "///"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ModelChoices::maker(c.model), c.maker) << c.model;
        EXPECT_EQ(ModelChoices::name(c.model), c.name) << c.model;
    }
}

TEST(ModelChoices, GroupsFreeModelsFirstThenMakers) {
    // A free model, marked by "-free" or ":free", appears under Free and again under its maker.
    auto groups = ModelChoices::groups(
        {"p/zeta/z1", "p/Alpha/a1", "p/alpha/a2", "p/beta/b1-free", "p/zeta/z2:free", "p/beta/b2", "solo"});
    using G = ModelChoices::Group;
    ASSERT_EQ(groups.size(), 6u);
    EXPECT_EQ(groups[0], (G{"Free", {"p/beta/b1-free", "p/zeta/z2:free"}}));
    // Accepts Alpha and alpha in either order, but they must be two groups.
    EXPECT_EQ(groups[1].id.front() == 'A' ? groups[2].id : groups[1].id, "alpha") << "letter case splits";
    EXPECT_EQ(groups[3], (G{"beta", {"p/beta/b1-free", "p/beta/b2"}}));
    EXPECT_EQ(groups[4], (G{"solo", {"solo"}}));
    EXPECT_EQ(groups[5], (G{"zeta", {"p/zeta/z1", "p/zeta/z2:free"}}));
    // Without a free model there is no empty Free group in front.
    EXPECT_EQ(ModelChoices::groups({"a/b"}), (std::vector<G>{{"a", {"a/b"}}}));
}

TEST(Symbols, EveryNamedSymbolHasAGlyph) {
    for (auto name : {"xmark.circle.fill", "archivebox", "sidebar.left", "arrow.up",
                      "exclamationmark.triangle.fill", "circle.and.line.horizontal", "gauge.with.needle"})
        EXPECT_TRUE(symbolGlyph(name).has_value()) << name;
    EXPECT_FALSE(symbolGlyph("no.such.symbol").has_value());
}

} // namespace
} // namespace fb
