/*
 * Lays the timeline out as a column without building every row. `columnEntries` gives each row a
 * key and a shape, `RowHeights` turns these into measured or estimated heights, and `RowStack`
 * adds the heights up into tops that `span` can search. `readingPosition` and `offsetFor` are a
 * pair: one notes where rows stand before a change, the other finds the offset that restores them.
 * Entries and stack are matched by index, so both must come from the same list.
 */
#include "TimelineWindow.hpp"

#include <algorithm>
#include <functional>

namespace fb {

namespace {

/// Shapes: the two single entries, a summary closed or open, and each item kind closed or open.
constexpr std::uint32_t earlierShape = 0, liveShape = 1, closedWorkShape = 2, openWorkShape = 3,
                        firstItemShape = 4;

// Two shapes for each kind, after the four fixed ones: kind 3 gives 10 closed and 11 open.
std::uint32_t itemShape(ItemKind kind, bool expanded) {
    return firstItemShape + 2 * static_cast<std::uint32_t>(kind) + (expanded ? 1 : 0);
}

} // namespace

std::size_t ColumnKey::Hash::operator()(const ColumnKey& key) const {
    return std::hash<std::int64_t>{}(key.id) ^ (std::size_t(key.kind) << 1);
}

std::vector<ColumnEntry> columnEntries(const TimelineContent& view, const std::vector<TimelineItem>& items,
                                       const ExpandedSet& expanded) {
    std::vector<ColumnEntry> entries;
    entries.reserve(view.rows.size() + 2);
    if (view.showEarlier) entries.push_back({{ColumnKey::Kind::earlier, 0}, earlierShape});
    for (const auto& row : view.rows) {
        const bool open = expanded.contains(row.id);
        entries.push_back({{ColumnKey::Kind::row, row.id},
                           row.kind == TimelineRow::Kind::item
                               ? itemShape(items[row.items.front()].kind, open)
                           : open ? openWorkShape
                                  : closedWorkShape});
    }
    if (view.live) entries.push_back({{ColumnKey::Kind::live, 0}, liveShape});
    return entries;
}

// Each key counts once in the averages, so its earlier measure is taken out first, from the shape
// it had then. With 30 and 50 measured in one shape, measuring the second again as 70 moves the
// average from 40 to 50.
void RowHeights::measured(const ColumnEntry& entry, double height) {
    if (shapes_.size() <= entry.shape) shapes_.resize(entry.shape + 1);
    auto [found, fresh] = measured_.try_emplace(entry.key);
    if (!fresh) {
        auto& before = shapes_[found->second.shape];
        before.sum -= found->second.height;
        --before.count;
    }
    found->second = {entry.shape, height};
    shapes_[entry.shape].sum += height;
    ++shapes_[entry.shape].count;
}

double RowHeights::height(const ColumnEntry& entry) const {
    if (auto found = measured_.find(entry.key);
        found != measured_.end() && found->second.shape == entry.shape)
        return found->second.height;
    // The count can be 0 for a shape that was only skipped over by the resize, or whose entries
    // have since been measured in another one.
    if (entry.shape < shapes_.size() && shapes_[entry.shape].count > 0)
        return shapes_[entry.shape].sum / double(shapes_[entry.shape].count);
    return guess;
}

// `tops_` already holds the 0 the first entry starts at. Heights 20 and 30 with a gap of 8 give
// tops 0, 28 and 66, and a column height of 58, without the last gap.
RowStack::RowStack(const std::vector<double>& heights, double gap) : heights_(heights) {
    tops_.reserve(heights.size() + 1);
    for (auto height : heights)
        tops_.push_back(tops_.back() + height + gap);
}

double RowStack::height() const {
    return heights_.empty() ? 0 : bottom(heights_.size() - 1);
}

std::pair<std::size_t, std::size_t> RowStack::span(double from, double to) const {
    const auto n = heights_.size();
    // The first entry whose bottom lies below `from`, and the first that starts at `to` or later.
    std::size_t first = 0, high = n;
    while (first < high) {
        const auto mid = (first + high) / 2;
        if (bottom(mid) > from)
            high = mid;
        else
            first = mid + 1;
    }
    const auto last =
        std::size_t(std::lower_bound(tops_.begin(), tops_.begin() + std::ptrdiff_t(n), to) - tops_.begin());
    // The larger value keeps the range from running backwards when `to` lies before `from`.
    return {first, std::max(first, last)};
}

ReadingPosition readingPosition(const std::vector<ColumnEntry>& entries, const RowStack& stack, double offset,
                                double viewport) {
    ReadingPosition position;
    // At least 1 high, so a viewport without height still covers a stretch.
    const auto [first, last] = stack.span(offset, offset + std::max(viewport, 1.0));
    for (auto at = first; at < last && at < entries.size(); ++at)
        if (entries[at].key.kind == ColumnKey::Kind::row)
            position.rows.push_back({entries[at].key, stack.top(at) - offset});
    return position;
}

std::optional<double> offsetFor(const ReadingPosition& position, const std::vector<ColumnEntry>& entries,
                                const RowStack& stack) {
    // Tried from the top down. A row noted at -12 whose top is now 128 gives the offset 140.
    for (const auto& row : position.rows) {
        auto found = std::find_if(entries.begin(), entries.end(),
                                  [&row](const ColumnEntry& entry) { return entry.key == row.first; });
        if (found != entries.end()) return stack.top(std::size_t(found - entries.begin())) - row.second;
    }
    return std::nullopt;
}

} // namespace fb
