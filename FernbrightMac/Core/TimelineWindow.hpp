#pragma once
// The timeline as a column of which only the rows near the viewport are built: the column's entries, their
// heights (measured where a row was built, estimated elsewhere), their tops, the rows a stretch of the
// column needs, and the reading position that survives rows changing above it.

#include "TimelineRows.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace fb {

/// One entry of the column: "Show earlier activity", a timeline row by its id, or the live reply.
struct ColumnKey {
    enum class Kind : std::uint8_t { earlier, row, live };
    Kind kind = Kind::row;
    std::int64_t id = 0;

    bool operator==(const ColumnKey&) const = default;
    struct Hash {
        std::size_t operator()(const ColumnKey& key) const;
    };
};

struct ColumnEntry {
    ColumnKey key;
    /// What its height mostly depends on besides its text: its kind and whether it is open.
    std::uint32_t shape = 0;

    bool operator==(const ColumnEntry&) const = default;
};

/// The column's entries in order: "Show earlier activity", the rows, the live reply.
std::vector<ColumnEntry> columnEntries(const TimelineContent& view, const std::vector<TimelineItem>& items,
                                       const ExpandedSet& expanded);

/// The entries' heights: a built row is measured every time it is placed. Another one takes what it
/// measured when it was last built in the same shape, else the average of its shape's measures, else a
/// guess.
class RowHeights {
public:
    /// An entry without a measure of its shape is taken to be this high.
    static constexpr double guess = 24;

    void measured(const ColumnEntry& entry, double height);
    double height(const ColumnEntry& entry) const;

private:
    struct Measure {
        std::uint32_t shape = 0;
        double height = 0;
    };
    struct Average {
        double sum = 0;
        std::int64_t count = 0;
    };
    std::unordered_map<ColumnKey, Measure, ColumnKey::Hash> measured_;
    std::vector<Average> shapes_;
};

/// Entries one under the other, `gap` apart, from 0.
class RowStack {
public:
    RowStack() = default;
    RowStack(const std::vector<double>& heights, double gap);

    std::size_t size() const { return heights_.size(); }
    double top(std::size_t at) const { return tops_[at]; }
    double rowHeight(std::size_t at) const { return heights_[at]; }
    double bottom(std::size_t at) const { return tops_[at] + heights_[at]; }
    /// From the first top to the last bottom.
    double height() const;
    /// The entries that reach into [from, to): the first and one past the last.
    std::pair<std::size_t, std::size_t> span(double from, double to) const;

private:
    std::vector<double> heights_;
    /// One more than the entries: where a next one would start.
    std::vector<double> tops_{0};
};

/// The rows at the top of a viewport and how far each starts below its top (negative: above it).
struct ReadingPosition {
    std::vector<std::pair<ColumnKey, double>> rows;
};
/// The rows in [offset, offset + viewport), "Show earlier activity" and the live reply left out: they move
/// with what they stand beside.
ReadingPosition readingPosition(const std::vector<ColumnEntry>& entries, const RowStack& stack, double offset,
                                double viewport);
/// The offset that puts the first of the position's rows still in the column where it was; none when all
/// of them are gone.
std::optional<double> offsetFor(const ReadingPosition& position, const std::vector<ColumnEntry>& entries,
                                const RowStack& stack);

} // namespace fb
