/*
 * Builds the page of one group as plain values from the model, the group and the set of unfolded
 * reports, and keeps nothing between calls. minePage() first makes the status facts, the stage
 * track, the menu and the card. Then, if the service is cut off, it edits the menu and card just
 * made, so that step has to follow them. The approval or Now box, the seat rows and the report log
 * come last; the rows themselves are made in MineSeatRows.
 */
#include "MinePageView.hpp"

#include "DisplayRules.hpp"
#include "LastKnown.hpp"
#include "MineSetup.hpp"

#include "FBCore/Text.hpp"
#include "FBCore/Unicode.hpp"

namespace fb {

namespace {

/// What the group does while the engine named no activity.
std::string_view defaultActivity(MinePhase phase) {
    // Indexed by the phase's numeric value, so the texts must stand in the enum's order. The size
    // comes from the enum: taking a phase out stops this compiling, but one added at the end
    // silently gets an empty text.
    static constexpr std::array<std::string_view, allCases<MinePhase>().size()> texts{
        "Designing",      "Assigning work",        "Mining",      "Writing the round up",
        "Lead reviewing", "Ready for your review", "Wrapping up", "Done",
    };
    return texts[static_cast<std::size_t>(phase)];
}

// Sets the entries as they are while the service answers; minePage() switches some off afterwards.
// Delete stays in the menu of an active group but is off.
std::vector<MineMenuEntry> menuOf(const MineGroup& group, Localizer& localizer) {
    using A = MineMenuEntry::Action;
    std::vector<MineMenuEntry> menu;
    if (group.phase == MinePhase::mining && !group.paused) {
        // Off while a report is already on its way, so a second one can't be asked for meanwhile.
        menu.push_back({A::progressReport, localizer.tr("Ask for a Progress Report"), !group.reporting});
        menu.push_back({A::divider, {}, true});
    }
    if (!group.worktree.empty()) {
        menu.push_back({A::showFolder, localizer.tr("Show Worktree in Finder"), true});
        menu.push_back({A::openTerminal, localizer.tr("Open Worktree in Terminal"), true});
    }
    if (!group.branch.empty()) menu.push_back({A::copyBranch, localizer.tr("Copy Branch Name"), true});
    menu.push_back({A::divider, {}, true});
    menu.push_back({A::remove, localizer.tr("Delete…"), !group.isActive()});
    return menu;
}

// The order of the tests decides: done wins over paused, and paused over review, so a group paused
// during userReview gets the paused card. In other states the kind stays none.
MineCardView mineCard(const MineGroup& group, const std::string& status, Localizer& localizer) {
    using Kind = MineCardView::Kind;
    MineCardView card;
    if (group.phase == MinePhase::done) {
        card.kind = Kind::done;
        // A group that ended without changes still gets the done card, but with no sentence and an
        // empty merge command.
        if (hasChanges(group)) {
            card.doneResult = localizer.tr(Loc(
                "%@. The result is on its own branch and every worktree of the group is gone. Your checkout "
                "was not changed. To bring it in:",
                changesLine(group, localizer)));
            card.mergeCommand = "git merge " + group.branch;
        }
    } else if (group.paused) {
        card.kind = Kind::paused;
        // Compared with the raw label, because `status` is already translated and would not match
        // in another language.
        card.stoppedByUser = group.statusLabel() == "Stopped";
        card.pausedTitle = status;
        if (!group.note.empty()) card.pausedNote = localizer.trText(group.note);
    } else if (group.phase == MinePhase::userReview) {
        card.kind = Kind::review;
    }
    return card;
}

} // namespace

// Two rounds in, under review, with three miners and reports every 120 minutes, this gives the
// project's name, then "round 2 · 3 miners · report every 2 hours", and outside Simple mode the
// branch.
std::string mineMeta(const AppModel& model, const MineGroup& group, Localizer& localizer) {
    std::vector<std::string> parts;
    auto project = model.project(group.projectID);
    parts.push_back(project ? project->name : localizer.tr("Unknown project"));
    // While mining runs, mineHere() shows the round at the current stop. Paused, that place holds
    // the status label, so the round is told here instead.
    if (group.phase != MinePhase::mining || group.paused)
        parts.push_back(localizer.tr(Loc("round %@", group.round)));
    const auto miners = std::int64_t(group.miners().size());
    parts.push_back(miners == 1 ? localizer.tr("1 miner") : localizer.tr(Loc("%@ miners", miners)));
    // Zero minutes is kept out, as every(0) would add "No progress reports" to the line.
    if (group.phase != MinePhase::done && group.reportMinutes > 0)
        parts.push_back(unicode::lowercased(localizer.tr(MineSetup::every(group.reportMinutes))));
    if (model.mode() != ViewMode::simple && !group.branch.empty()) parts.push_back(group.branch);
    return joined(parts, " · ");
}

// Done is tested before paused, so a finished group reads "Passed" whatever its paused flag holds.
std::string mineHere(const MineGroup& group, Localizer& localizer) {
    if (group.phase == MinePhase::done) return localizer.tr("Passed");
    if (group.paused) return localizer.trText(group.statusLabel());
    switch (group.phase) {
    case MinePhase::design:
        return localizer.tr(group.round >= 2 ? "Revising" : "In progress");
    case MinePhase::dispatch:
        return localizer.tr("In progress");
    case MinePhase::mining:
        return localizer.tr(Loc("Round %@", group.round));
    case MinePhase::report:
        return localizer.tr("Writing up");
    case MinePhase::review:
        return localizer.tr("Lead reviewing");
    case MinePhase::userReview:
        return localizer.tr("Your review");
    // Only wrapUp gets here; done has returned at the top.
    case MinePhase::wrapUp:
    case MinePhase::done:
        break;
    }
    return localizer.tr("Wrapping up");
}

MinePageView minePage(const AppModel& model, const MineGroup& group, const std::set<UUID>& expanded, Date now,
                      Localizer& localizer) {
    MinePageView view;
    const auto status = localizer.trText(group.statusLabel());
    view.title = group.title;
    view.status = status;
    view.tone = tone(group);
    view.meta = mineMeta(model, group, localizer);
    for (std::size_t i = 0; i < mineStops.size(); ++i)
        view.stops[i] = localizer.tr(mineStops[i]);
    view.stage = stage(group.phase);
    view.live = group.isActive();
    view.here = mineHere(group, localizer);
    // The stage counts from 0 and the text from 1: stage 2 reads "Stage 3 of 5" with the name of
    // stops[2]. The stops must be filled by now, and the stage must lie between 0 and 4.
    view.trackAccessibility = localizer.tr(
        Loc("Stage %@ of 5, %@: %@", view.stage + 1, view.stops[std::size_t(view.stage)], status));
    view.showsStop = group.isActive();
    view.menu = menuOf(group, localizer);

    view.card = mineCard(group, status, localizer);
    // Only the two entries that need the service go off; the folder, terminal and branch entries
    // stay on. The review card takes its own reason from mineReview().
    if (auto why = cutOffReason(model)) {
        view.unavailable = localizer.tr(*why);
        for (auto& entry : view.menu)
            if (entry.action == MineMenuEntry::Action::progressReport ||
                entry.action == MineMenuEntry::Action::remove)
                entry.enabled = false;
        if (view.card.kind == MineCardView::Kind::paused) view.card.unavailable = view.unavailable;
    }

    // A waiting approval takes the live slot before the Now box. A group that is neither waiting
    // nor active leaves both empty.
    if (auto waiting = model.approval(group); waiting && waiting->approval)
        view.approvalTask = waiting->id;
    else if (group.isActive())
        view.now = NowBoxView{
            localizer.tr("Now"),
            localizer.trText(group.activity.empty() ? defaultActivity(group.phase) : group.activity),
            group.reporting ? std::optional(localizer.tr("progress report on its way")) : std::nullopt,
            std::nullopt, true};

    for (const auto& seat : group.seats)
        view.seats.push_back(seatRow(model, group, seat, localizer));

    // Holds pointers into group.reports, which stays unchanged for the whole call.
    std::vector<const MineReport*> shown;
    for (const auto& report : group.reports) {
        const bool hidden =
            model.mode() == ViewMode::simple &&
            (report.kind == MineReport::Kind::assignments || report.kind == MineReport::Kind::system);
        if (!hidden) shown.push_back(&report);
    }
    // Ends on the last listed report that isn't a system line: for reports A, B and then a system
    // line, that is B.
    const MineReport* latest = nullptr;
    for (auto* report : shown)
        if (report->kind != MineReport::Kind::system) latest = report;
    for (auto* report : shown) {
        // The latest report is open and can't be folded; older ones are open only if the user
        // unfolded them.
        const bool pinned = report == latest;
        view.reports.push_back(
            reportRow(*report, pinned || expanded.contains(report->id), !pinned, now, localizer));
    }
    // The note counts listed reports and reportCount all of them: with five reports, two of them
    // hidden in Simple mode, they are "3" and 5.
    if (!shown.empty()) view.reportsNote = std::to_string(shown.size());
    view.reportCount = group.reports.size();
    return view;
}

} // namespace fb
