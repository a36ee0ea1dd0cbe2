// Styled text folded to a few lines: the last shown line is drawn as the unfolded text draws it, up to
// an ellipsis, and never takes the text of the lines below it.
#include "FernbrightMac/Views/StyledText.hpp"
#include "FernbrightMac/Views/Theme.hpp"

#include <QFontMetricsF>
#include <QImage>

#include <gtest/gtest.h>

namespace fb {
namespace {

// Draws StyledText into images and compares pixels between an unfolded text and the same text
// limited to a number of lines. The images share one width, so a pixel has the same coordinates in
// each. A drawing limited to three lines serves as a ruler: its height is where the fourth line
// begins, and the height of the four-line drawing is where that line ends.
constexpr int width = 420;

struct Drawn {
    QImage image;
    int height = 0;
};

/// The text drawn `width` wide with at most `lines` lines.
Drawn draw(const std::vector<StyledRun>& runs, std::optional<int> lines, double spacing) {
    StyledText text;
    text.setRuns(runs, 13, Ink::primary);
    text.setLineSpacing(spacing);
    text.setMaxLines(lines);
    // Asked for only after runs, spacing and line limit are set, since the height depends on them.
    const int height = text.heightForWidth(width);
    text.resize(width, height);
    // RGB32 has no alpha, so pixels compare by colour alone.
    return {text.grab().toImage().convertToFormat(QImage::Format_RGB32), height};
}

// The top right pixel stands for the background, so the first line of a text must not reach that
// corner.
bool inked(const QImage& image, int x, int y) {
    return image.pixel(x, y) != image.pixel(image.width() - 1, 0);
}

/// The rightmost column with ink in rows [top, bottom), or -1.
int inkEnd(const QImage& image, int top, int bottom) {
    // Scans columns from the right, so the first hit is the answer.
    for (int x = image.width() - 1; x >= 0; --x)
        for (int y = top; y < bottom; ++y)
            if (inked(image, x, y)) return x;
    return -1;
}

// Both ranges leave out their end, and both images must be at least `bottom` rows high.
bool sameRows(const QImage& a, const QImage& b, int top, int bottom, int right) {
    for (int y = top; y < bottom; ++y)
        for (int x = 0; x < right; ++x)
            if (a.pixel(x, y) != b.pixel(x, y)) return false;
    return true;
}

struct Case {
    const char* name;
    std::vector<StyledRun> runs;
    double spacing;
};

TEST(StyledTextFolding, TheLastShownLineKeepsItsOwnTextAndLooks) {
    Theme::shared().install();
    // Each case has at least five lines, so a limit of four always hides something, and the fourth
    // line differs in font from case to case.
    const std::vector<Case> cases = {
        {"plain lines",
         {{"Plan\nAdd a cache.\nExpire entries.\nKeep the API.\nCover it with tests.\nOne more."}},
         3},
        {"a bold fourth line", {{"One\nTwo\nThree\n"}, {"Four in bold", true}, {"\nFive runs on\nSix"}}, 0},
        {"code on the fourth line",
         {{"a\nb\nc\nthe "}, {"ResponseCache", false, false, true}, {" type\nfive"}},
         3},
    };
    // Measured at 13, the size draw() uses.
    const double ellipsis = QFontMetricsF(Theme::shared().font(13)).horizontalAdvance(QChar(0x2026));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto full = draw(c.runs, std::nullopt, c.spacing);
        const auto folded = draw(c.runs, 4, c.spacing);
        const auto three = draw(c.runs, 3, c.spacing);
        // Confirms that folding took lines away; otherwise the comparisons would pass on two equal
        // drawings.
        ASSERT_GT(full.height, folded.height);
        EXPECT_TRUE(sameRows(full.image, folded.image, 0, three.height, width)) << "the lines above it";
        const int ownEnd = inkEnd(full.image, three.height, folded.height);
        const int foldedEnd = inkEnd(folded.image, three.height, folded.height);
        ASSERT_GT(ownEnd, 0);
        // With the line's own ink ending at column 80 and an ellipsis 10 wide, the folded ink must
        // end after 82 and no later than 92.
        EXPECT_LE(foldedEnd, ownEnd + ellipsis + 2) << "the fifth line's text is not run into the fourth";
        EXPECT_GT(foldedEnd, ownEnd + 2) << "an ellipsis follows";
        // Stops before the last two inked columns, next to where the ellipsis is drawn.
        EXPECT_TRUE(sameRows(full.image, folded.image, three.height, folded.height, ownEnd - 1))
            << "the fourth line drawn as unfolded, fonts included";
    }
}

TEST(StyledTextFolding, AWrappedLastLineEndsInAnEllipsisWithinTheWidth) {
    Theme::shared().install();
    // The fourth paragraph opens with 60 unbroken letters and runs on, so the line limit falls
    // inside a paragraph and not at its end.
    const std::vector<StyledRun> runs = {{"First\nSecond\nThird\n" + std::string(60, 'w') +
                                          " and a paragraph that goes on well past the edge"}};
    const auto full = draw(runs, std::nullopt, 3);
    const auto folded = draw(runs, 4, 3);
    const auto three = draw(runs, 3, 3);
    const int end = inkEnd(folded.image, three.height, folded.height);
    EXPECT_LT(end, width);
    // At a width of 420 the ink must reach past column 380, so the text fills the line before the
    // ellipsis.
    EXPECT_GT(end, width - 40);
    EXPECT_TRUE(sameRows(full.image, folded.image, 0, three.height, width));
}

} // namespace
} // namespace fb
