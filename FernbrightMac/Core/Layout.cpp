/*
 * Works out positions and sizes as plain numbers: wrapped rows, an estimated code block height, a
 * centred reading column, anchors for stage labels and the outline of the logo. Each function
 * depends on its arguments and fixed constants alone, so calls need no order.
 */
#include "Layout.hpp"

#include "FBCore/Unicode.hpp"

#include <algorithm>
#include <cmath>

namespace fb {

double FlowRows::reportedWidth(double width) const {
    // An infinite or NaN width is no usable size, so the right edge of the widest row is reported
    // instead, or 0 without frames.
    if (std::isfinite(width)) return width;
    double right = 0;
    for (const auto& frame : frames)
        right = std::max(right, frame.x + frame.width);
    return right;
}

FlowRows flowRows(const std::vector<Size>& items, double width, double spacing) {
    FlowRows rows;
    double x = 0, y = 0, rowHeight = 0;
    for (const auto& item : items) {
        // An empty item (a hidden widget) takes no place and no spacing.
        if (item.width <= 0 && item.height <= 0) {
            rows.frames.push_back({x, y, 0, 0});
            continue;
        }
        // The first item of a row is placed even when it is too wide, which avoids an empty row.
        // The half unit absorbs rounding: at width 100 without spacing, 60 and 40.4 still share a
        // row.
        if (x > 0 && x + item.width > width + 0.5) {
            y += rowHeight + spacing;
            rowHeight = 0;
            x = 0;
        }
        rows.frames.push_back({x, y, item.width, item.height});
        rowHeight = std::max(rowHeight, item.height);
        x += item.width + spacing;
    }
    rows.height = y + rowHeight;
    return rows;
}

double codeBlockEstimate(std::string_view text) {
    // Characters are grapheme clusters, so a CR LF pair is one character and ends no line.
    auto starts = unicode::characterStarts(text);
    std::size_t rows = 0, lineLength = 0;
    for (std::size_t i = 0; i + 1 < starts.size(); ++i) {
        if (starts[i + 1] - starts[i] == 1 && text[starts[i]] == '\n') {
            // An empty line takes 1 row, 69 characters take 1 and 70 take 2.
            rows += lineLength / 70 + 1;
            lineLength = 0;
        } else {
            ++lineLength;
        }
    }
    // The text after the last line feed counts too, so empty text gives one row and 16 + 20 = 36.
    rows += lineLength / 70 + 1;
    return 16.0 * double(rows) + 20.0;
}

Column readingColumn(double available) {
    // 600 available gives a width of 536 at x 32; 1,000 gives the full 780 at x 110.
    double width = std::max(0.0, std::min(780.0, available - 64));
    return {std::max(0.0, (available - width) / 2), width};
}

double stageLabelAnchor(int index, int count, double width) {
    int last = count - 1;
    if (index == 0) return 0;
    if (index == last) return width;
    // Inner anchors are spread between points 6 in from each edge: for index 1 of 4 at width 312,
    // 300 * 1 / 3 + 6 = 106.
    return (width - 12) * index / std::max(last, 1) + 6;
}

namespace {

constexpr double designWidth = 914, designHeight = 559;
// Corners are measured from the centre of the design: 457 is half its width and 279.5 half its
// height.
constexpr std::array<Point, 6> stroke{{
    {98.99912703473987, -279.5},
    {457, -279.5},
    {457, -224.5},
    {121.7808729652601, -224.5},
    {-225.16912703473992, 122.45},
    {-302.95087296526015, 122.45},
}};

} // namespace

std::array<std::array<Point, 6>, 2> logoOutline(Frame rect) {
    // The smaller ratio fits the whole mark into the frame without distorting it.
    double scale = std::min(rect.height / designHeight, rect.width / designWidth);
    double midX = rect.x + rect.width / 2, midY = rect.y + rect.height / 2;
    std::array<std::array<Point, 6>, 2> outline;
    for (std::size_t i = 0; i < stroke.size(); ++i) {
        outline[0][i] = {midX + stroke[i].x * scale, midY + stroke[i].y * scale};
        // Negating both offsets turns the stroke half way round the centre, so one table serves
        // both halves.
        outline[1][i] = {midX - stroke[i].x * scale, midY - stroke[i].y * scale};
    }
    return outline;
}

double markHeight(double width) {
    // The factor is 559 / 914, the design's height over its width, and must change with them.
    return width * 0.611597374179431;
}

} // namespace fb
