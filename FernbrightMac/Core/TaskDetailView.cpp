/*
 * Decides what the task screen shows and how its timeline scrolls, as calculations on values
 * passed in. The caller feeds the following and shrink from one follow result into the next call,
 * which is how a viewport change is told from a user's scroll.
 */
#include "TaskDetailView.hpp"

#include "DisplayRules.hpp"

#include <algorithm>
#include <cmath>

namespace fb {

// A scroll bar's maximum stops one page short of the content: maximum 900 and page 300 mean
// content of 1200.
Reach reachOf(double maximum, double pageStep, double value) {
    return {maximum + pageStep, pageStep, value};
}

Following follow(const Reach& before, const Reach& after, bool following, double shrink) {
    Following next{following, shrink, false};
    if (before == after) return next;
    const bool atEnd = after.content - endReach <= after.viewport + after.offset;
    // A size change never alters following; it only records the shrink and may ask for a scroll.
    if (after.content != before.content || after.viewport != before.viewport) {
        next.shrink = std::max(before.viewport - after.viewport, 0.0);
        // While following, the last row stays whole in view: the reach only tells a user's scroll back.
        next.scrollToEnd = following && after.viewport + after.offset < after.content;
        return next;
    }
    if (atEnd) {
        next.following = true;
        return next;
    }
    if (after.offset >= before.offset - 1) return next;
    // A move towards the start by about what the viewport lost is the scroll view's own.
    const double moved = before.offset - after.offset;
    // After a shrink of 40, an offset going from 900 to 860 moves by 40 and keeps following. The
    // shrink is then used up, so the next such move counts as the user's.
    if (following && shrink > 0 && std::abs(moved - shrink) < 2)
        next.scrollToEnd = true;
    else
        next.following = false;
    next.shrink = 0;
    return next;
}

void backToGroup(AppModel& model, const UUID& group) {
    model.select(std::nullopt);
    model.selectGroup(group);
}

TaskDetailView taskDetail(const AppModel& model, const TaskRecord& task, const TaskDetailState& state,
                          Localizer& localizer) {
    TaskDetailView view;
    if (auto seat = model.seat(task))
        view.back =
            BackLink{seat->group.id, seat->group.title, "\u00B7 " + localizer.trText(seat->seat.name()),
                     localizer.tr("Back to the Mine group")};
    view.card = stateCard(task);
    view.now = isLive(task);
    view.filterBar = model.mode() == ViewMode::expert;
    view.filter = view.filterBar ? state.filter : TimelineFilter::all;
    view.composer = task.kind == TaskKind::agent && !task.group;
    return view;
}

TopBlock topBlock(double natural, double available, double least) {
    // With 400 available the block gets up to 290. With 130 available and a least of 80 it gets
    // 80, leaving the timeline 50.
    const double room = std::max({available - timelineMinimum, std::min(least, available), 0.0});
    if (natural <= room) return {natural, false};
    return {room, true};
}

} // namespace fb
