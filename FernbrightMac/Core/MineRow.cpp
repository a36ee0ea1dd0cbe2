/*
 * Chooses the groups the task list shows and turns each into a row, a clock and a context menu,
 * reading the model on each call and keeping nothing. mineMenu() settles which items exist and
 * which are on; perform() then carries out the chosen one as a model command, a copy or a request
 * to delete. The list's cut-off and the clock of a finished group share one end time, from
 * endOf().
 */
#include "MineRow.hpp"

#include "DisplayRules.hpp"
#include "LastKnown.hpp"
#include "TaskRow.hpp"

namespace fb {

namespace {

// In seconds: 3 × 86,400. The comparison is strict, so a group that ended exactly 259,200 seconds
// ago is no longer listed on account of its age.
constexpr double listedAfterEnd = 259'200;

// Without a recorded end, the last update stands in for it.
Date endOf(const MineGroup& group) {
    return group.endedAt.value_or(group.updatedAt);
}

} // namespace

std::vector<MineGroup> listedGroups(const AppModel& model, Date now) {
    std::vector<MineGroup> listed;
    for (auto& group : model.mineGroups())
        if (model.showArchived() || group.phase != MinePhase::done || model.groupSelection() == group.id ||
            now.secondsSince(endOf(group)) < listedAfterEnd)
            listed.push_back(std::move(group));
    return listed;
}

MineRowView mineRow(const AppModel& model, const MineGroup& group, Localizer& localizer) {
    MineRowView row;
    row.id = group.id;
    // A selected task outranks the group, so the two are not highlighted together.
    row.selected = model.groupSelection() == group.id && !model.selection();
    row.title = group.title;
    row.bold = group.needsYou() || group.unread;
    const auto groupTone = ink(tone(group));
    const int here = stage(group.phase);
    // At stage 2, dots 0 and 1 are accent, dot 2 has the group's tone, and 3 and 4 are at rest. A
    // done group has all five in accent.
    for (int i = 0; i < 5; ++i)
        row.track[i] = group.phase == MinePhase::done ? Ink::accent
                       : i < here                     ? Ink::accent
                       : i == here                    ? groupTone
                                                      : Ink::rest;
    row.status = group.phase == MinePhase::userReview && !group.paused
                     ? ViewText::app("Your review")
                     : ViewText::engine(group.statusLabel());
    row.statusInk = group.isActive() ? Ink::secondary : groupTone;
    row.clock = mineClock(group);
    if (model.mode() != ViewMode::simple) {
        std::vector<ViewText> detail;
        if (auto project = model.project(group.projectID)) detail.push_back(ViewText::plain(project->name));
        detail.push_back(ViewText::app(Loc("%@ agents", group.seats.size())));
        detail.push_back(ViewText::app(Loc("round %@", group.round)));
        row.detail = std::move(detail);
    }
    row.accessibility =
        ViewText::app(Loc("Mine group %@, %@", group.title, localizer.trText(group.statusLabel())));
    return row;
}

RowClock mineClock(const MineGroup& group) {
    if (group.phase == MinePhase::done) return {RowClock::Kind::age, endOf(group)};
    return {RowClock::Kind::runTime, group.createdAt};
}

std::vector<MineMenuItem> mineMenu(const AppModel& model, const MineGroup& group) {
    using enum MineMenuItem::Action;
    std::vector<MineMenuItem> items;
    if (group.isActive()) items.push_back({stop, "Stop"});
    if (group.paused && group.phase != MinePhase::done) items.push_back({resume, "Resume"});
    if (!group.branch.empty()) items.push_back({copyBranch, "Copy Branch Name"});
    items.push_back({divider, ""});
    items.push_back({remove, "Delete…", !group.isActive()});
    // Deleting asks first, and its answer is a command.
    if (auto why = cutOffReason(model))
        for (auto& item : items)
            if (item.action == stop || item.action == resume || item.action == remove) {
                // Copy Branch Name stays on. Delete was already off for an active group and now
                // gains a reason.
                item.enabled = false;
                item.why = why;
            }
    return items;
}

void perform(const MineMenuItem& item, const MineGroup& group, AppModel& model, Desktop& desktop) {
    using enum MineMenuItem::Action;
    // Checked here as well, so a switched-off item has no effect even when it is passed in.
    if (!item.enabled) return;
    switch (item.action) {
    case stop:
        model.run(CommandOp{CommandOp::groupStop{group.id}});
        return;
    case resume:
        model.run(CommandOp{CommandOp::groupResume{group.id}});
        return;
    case copyBranch:
        desktop.copy(group.branch);
        return;
    case divider:
        return;
    case remove:
        // Only hands the group over for the question; no delete command is sent from here.
        model.deletingGroup.set(group);
        return;
    }
}

void chooseGroup(AppModel& model, const UUID& group) {
    // mineRow() shows a group as selected only while no task is, so the task selection has to be
    // cleared too.
    model.select(std::nullopt);
    model.selectGroup(group);
}

} // namespace fb
