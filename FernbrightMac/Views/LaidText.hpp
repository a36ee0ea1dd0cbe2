#pragma once
// A text as a layout takes it, and the way between its positions and the text's. Line feeds become
// forced line breaks and carriage returns nothing, one unit for one. Two things add units the text does
// not hold: when the text carries a bidirectional control, each line is wrapped in an isolate
// (FSI … PDI), so that an override can reorder its own line only; and a run without any place to break
// gets a zero-width space every so often, so that wrapping it costs time in proportion to its length.

#include <QString>

#include <vector>

namespace fb {

class LaidText {
public:
    /// Characters in a row without a space after which a break place is added.
    static constexpr int longestRun = 256;

    explicit LaidText(const QString& text = {});

    const QString& text() const { return laid_; }
    /// The layout position of the text's position `at` (0 to its length).
    int toLayout(int at) const;
    /// The text position of the layout's position `at`; an added unit maps to the text beside it.
    int fromLayout(int at) const;

private:
    QString laid_;
    /// Layout positions of the added units, ascending.
    std::vector<int> added_;
};

} // namespace fb
