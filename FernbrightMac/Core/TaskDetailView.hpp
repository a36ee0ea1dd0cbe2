#pragma once
// The task detail screen: its view state, which sections show for a task, the back link of a Mine
// seat's task, the top block's fit, and the following of the timeline's end.

#include "AppModel.hpp"
#include "StateCards.hpp"
#include "TimelineRows.hpp"

#include <optional>
#include <string>

namespace fb {

/// What the screen keeps while it shows one task; another task starts afresh.
struct TaskDetailState {
    std::string draft;
    ExpandedSet expanded;
    /// The composer's field has the keyboard focus.
    bool composing = false;
    /// Messages sent from this screen.
    std::int64_t sent = 0;
    TimelineFilter filter = TimelineFilter::all;
    /// The timeline keeps its end in view.
    bool following = true;
    /// By how much the timeline's viewport became shorter at the last change of its size.
    double shrink = 0;
    EarlierLoad earlier;
};

/// The timeline's scroll geometry, in points.
struct Reach {
    double content = 0, viewport = 0, offset = 0;
    bool operator==(const Reach&) const = default;
};
/// The geometry of a vertical scroll bar: its range's maximum, page step and value.
Reach reachOf(double maximum, double pageStep, double value);

/// The bottom of the visible part within this distance of the content's end counts as at the end.
inline constexpr double endReach = 28;

struct Following {
    bool following = true;
    double shrink = 0;
    /// Queue a scroll of the end to the bottom of the viewport.
    bool scrollToEnd = false;
    bool operator==(const Following&) const = default;
};
/// After the geometry changed from `before` to `after`: while following, bring the very end into view when
/// the content or viewport changes; a move back within reach turns following on; a move towards the start of
/// more than 1 point turns it off, unless it is the scroll view's answer to a viewport that became `shrink`
/// shorter.
Following follow(const Reach& before, const Reach& after, bool following, double shrink);

/// Above the header of a Mine seat's task: back to its group.
struct BackLink {
    UUID group;
    std::string title;
    /// "· " and the seat's name.
    std::string seat;
    std::string tooltip;
    bool operator==(const BackLink&) const = default;
};
/// Clears the task selection first, then selects the group.
void backToGroup(AppModel& model, const UUID& group);

/// Which sections the screen shows for a task.
struct TaskDetailView {
    std::optional<BackLink> back;
    StateCardKind card = StateCardKind::none;
    /// The Now box, while the task is live.
    bool now = false;
    /// The Expert filter bar.
    bool filterBar = false;
    /// The filter the timeline applies: the chosen one in Expert mode, else `all`.
    TimelineFilter filter = TimelineFilter::all;
    /// The composer, for an agent task of no Mine group.
    bool composer = false;

    bool operator==(const TaskDetailView&) const = default;
};
TaskDetailView taskDetail(const AppModel& model, const TaskRecord& task, const TaskDetailState& state,
                          Localizer& localizer = Localizer::shared());

/// The timeline keeps at least this height; the top block scrolls by itself before it takes more.
inline constexpr double timelineMinimum = 110;
struct TopBlock {
    double height = 0;
    bool scrolls = false;
    bool operator==(const TopBlock&) const = default;
};
/// The top block of `natural` height in a column where `available` points are left beside the parts of
/// fixed height (the separator, the filter bar, the note and the composer). It keeps at least `least` (a
/// card's buttons) of what is available, where the timeline then gets less than its minimum.
TopBlock topBlock(double natural, double available, double least = 0);

} // namespace fb
