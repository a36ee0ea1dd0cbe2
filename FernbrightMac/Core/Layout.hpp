#pragma once
// The geometry of the shared views, in points: wrapping rows, the code block's height estimate, the
// reading column, the stage track's label anchors and the logo's outline.

#include <array>
#include <string_view>
#include <vector>

namespace fb {

struct Size {
    double width = 0, height = 0;
    bool operator==(const Size&) const = default;
};

struct Frame {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Frame&) const = default;
};

struct Point {
    double x = 0, y = 0;
    bool operator==(const Point&) const = default;
};

/// Items at their ideal sizes in rows that wrap at `width` (one row when it is infinite).
struct FlowRows {
    std::vector<Frame> frames;
    double height = 0;

    /// The reported width: `width` when finite, else the greatest right edge.
    double reportedWidth(double width) const;
};
FlowRows flowRows(const std::vector<Size>& items, double width, double spacing);

/// 16 points a row (a line of up to 69 characters), plus 20.
double codeBlockEstimate(std::string_view text);

/// The content of a reading column in an area `available` points wide: at most 780 wide, 32 points of
/// padding at both sides, centred.
struct Column {
    double x = 0, width = 0;
    bool operator==(const Column&) const = default;
};
Column readingColumn(double available);

/// Where stop `index` of `count` stops anchors its label in a track `width` points wide.
double stageLabelAnchor(int index, int count, double width);

/// The two closed strokes of the logo fitted, centred, into the rectangle.
std::array<std::array<Point, 6>, 2> logoOutline(Frame rect);
/// The height of a logo mark `width` points wide.
double markHeight(double width);

} // namespace fb
