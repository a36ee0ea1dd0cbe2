#pragma once
// The task detail's timeline: the Expert filter and its chips, the rows (Simple mode folds runs of work
// into summaries), a summary's text, the expanded set's commands, and the load of earlier activity.

#include "AppModel.hpp"
#include "Format.hpp"

#include "FBCore/Enum.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace fb {

FB_ENUM(TimelineFilter, all, messages, commands, edits, approvals, system)

/// Whether the filter lets an item of this kind through; `all` lets every kind through.
bool admits(TimelineFilter filter, ItemKind kind);

/// The `seq` of each expanded item and, negated, the first `seq` of each open work summary.
using ExpandedSet = std::set<std::int64_t>;

/// Puts the id in the set when it is not there, else takes it out.
void toggle(ExpandedSet& expanded, std::int64_t id);

/// One row of the timeline: an item by itself, or a folded run of work.
struct TimelineRow {
    enum class Kind : std::uint8_t { item, work };
    Kind kind = Kind::item;
    /// The item's `seq`; for a run, minus the `seq` of its first item.
    std::int64_t id = 0;
    /// Positions in the items the rows were made from: the item, or the run's items in order.
    std::vector<std::size_t> items;

    bool operator==(const TimelineRow&) const = default;
};

/// The rows of `items` (ascending `seq`) in this mode. Pro and Expert list what the filter admits; Simple
/// skips reasoning and plans, folds runs of commands and file changes, and does not consult the filter.
std::vector<TimelineRow> timelineRows(const std::vector<TimelineItem>& items, ViewMode mode,
                                      TimelineFilter filter);

/// "Ran 3 commands · edited 2 files · 1 failed": the run's commands, distinct edited paths and failures.
std::string workSummaryText(const std::vector<TimelineItem>& items, const std::vector<std::size_t>& run,
                            Localizer& localizer = Localizer::shared());

/// The summary line of a folded run.
struct WorkSummaryView {
    std::string text;
    bool open = false;
    /// One of its items is still running: the line shows a spinner.
    bool running = false;

    bool operator==(const WorkSummaryView&) const = default;
};
WorkSummaryView workSummary(const std::vector<TimelineItem>& items, const TimelineRow& row,
                            const ExpandedSet& expanded, Localizer& localizer = Localizer::shared());

/// What the timeline shows around its rows.
struct TimelineContent {
    /// "Show earlier activity" while older items exist.
    bool showEarlier = false;
    std::vector<TimelineRow> rows;
    /// The item views' flags: not Simple, and Expert.
    bool pro = false, precise = false;
    /// The agent's streaming reply, under the filters `all` and `messages` only.
    std::optional<std::vector<StyledRun>> live;
    /// While cut off: why none of the task's activity is shown (it was never loaded), or that what is
    /// shown is as it was last known.
    std::optional<Loc> note;
};
/// The timeline of the model's items; `filter` is the one in effect (`all` outside Expert).
TimelineContent timelineContent(const AppModel& model, TimelineFilter filter);
/// While cut off: why none of the selected task's activity is shown (it was never loaded), or that what is
/// shown is as it was last known. It follows the link to the service, not only the timeline.
std::optional<Loc> activityNote(const AppModel& model);

/// One chip of the Expert filter bar: its label and count, on when it is the filter, off at 0 but `all`.
struct FilterChip {
    TimelineFilter filter = TimelineFilter::all;
    std::string title;
    bool active = false;
    bool enabled = true;

    bool operator==(const FilterChip&) const = default;
};
struct FilterBarView {
    std::vector<FilterChip> chips;
    std::string expandAll, collapseAll;
    bool canCollapse = false;

    bool operator==(const FilterBarView&) const = default;
};
FilterBarView filterBar(const std::vector<TimelineItem>& items, TimelineFilter filter,
                        const ExpandedSet& expanded, Localizer& localizer = Localizer::shared());
/// Every loaded item's `seq`, whatever the filter; open summaries close.
void expandAll(ExpandedSet& expanded, const std::vector<TimelineItem>& items);
void collapseAll(ExpandedSet& expanded);

/// The load of earlier activity behind "Show earlier activity": a press while one is under way does
/// nothing. The flag outlives the screen, so a load may end after its screen has gone.
class EarlierLoad {
public:
    /// Starts a load on the model's executor unless one is running; whether it started.
    bool start(AppModel& model);
    bool running() const { return *running_; }

private:
    std::shared_ptr<bool> running_ = std::make_shared<bool>(false);
};

} // namespace fb
