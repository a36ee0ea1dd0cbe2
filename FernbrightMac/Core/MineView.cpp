/*
 * Builds the page of one mine group and carries out the actions taken on it. minePage reads the
 * model and the group and fills a new view: heading and stage track, the card for the group's
 * condition, the approval or current activity, the seats and the reports. MineView keeps the
 * group's id and looks the group up when an action needs its worktree or branch, so it acts on the
 * model's present state. Its feedback text and set of opened reports are its own, and changing
 * them notifies the observers.
 */
#include "MineView.hpp"

#include "DisplayRules.hpp"
#include "MineSetup.hpp"

#include "FBCore/Text.hpp"
#include "FBCore/Unicode.hpp"

namespace fb {

namespace {

/// What the group does while the engine named no activity.
std::string_view defaultActivity(MinePhase phase) {
    // Indexed by the phase's value, so the texts must stay in the order of MinePhase. A phase
    // added without a text would yield an empty one, not a compile error.
    static constexpr std::array<std::string_view, allCases<MinePhase>().size()> texts{
        "Designing",      "Assigning work",        "Mining",      "Writing the round up",
        "Lead reviewing", "Ready for your review", "Wrapping up", "Done",
    };
    return texts[static_cast<std::size_t>(phase)];
}

std::vector<MineMenuEntry> menuOf(const MineGroup& group, Localizer& localizer) {
    using A = MineMenuEntry::Action;
    std::vector<MineMenuEntry> menu;
    if (group.phase == MinePhase::mining && !group.paused) {
        // Offered while the miners are at work, and disabled while a report is already under way
        // so that it is not asked for twice.
        menu.push_back({A::progressReport, localizer.tr("Ask for a Progress Report"), !group.reporting});
        menu.push_back({A::divider, {}, true});
    }
    if (!group.worktree.empty()) {
        menu.push_back({A::showFolder, localizer.tr("Show Worktree in Finder"), true});
        menu.push_back({A::openTerminal, localizer.tr("Open Worktree in Terminal"), true});
    }
    if (!group.branch.empty()) menu.push_back({A::copyBranch, localizer.tr("Copy Branch Name"), true});
    menu.push_back({A::divider, {}, true});
    // A group must stop being active before it can be deleted.
    menu.push_back({A::remove, localizer.tr("Delete…"), !group.isActive()});
    return menu;
}

} // namespace

std::string mineMeta(const AppModel& model, const MineGroup& group, Localizer& localizer) {
    std::vector<std::string> parts;
    auto project = model.project(group.projectID);
    parts.push_back(project ? project->name : localizer.tr("Unknown project"));
    // While mining goes on, mineHere already shows "Round 2" on the track, so the round is left
    // out here.
    if (group.phase != MinePhase::mining || group.paused)
        parts.push_back(localizer.tr(Loc("round %@", group.round)));
    const auto miners = std::int64_t(group.miners().size());
    parts.push_back(miners == 1 ? localizer.tr("1 miner") : localizer.tr(Loc("%@ miners", miners)));
    if (group.phase != MinePhase::done && group.reportMinutes > 0)
        parts.push_back(unicode::lowercased(localizer.tr(MineSetup::every(group.reportMinutes))));
    if (model.mode() != ViewMode::simple && !group.branch.empty()) parts.push_back(group.branch);
    return joined(parts, " · ");
}

std::string mineHere(const MineGroup& group, Localizer& localizer) {
    // Comes before the pause check, so a finished group reads "Passed" even if its paused flag is
    // set.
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
    case MinePhase::wrapUp:
    // Already answered at the top; listed so that the switch names each phase without a default.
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
    // Needs the stops and the stage filled in above. The stage counts from 0: stage 2 is read out
    // as "Stage 3 of 5" with the name in stops[2].
    view.trackAccessibility = localizer.tr(
        Loc("Stage %@ of 5, %@: %@", view.stage + 1, view.stops[std::size_t(view.stage)], status));
    view.showsStop = group.isActive();
    view.menu = menuOf(group, localizer);

    // The order decides the card: done wins over paused, and paused over review, so a group paused
    // during the user's review shows the pause.
    if (group.phase == MinePhase::done) {
        view.card = MinePageView::Card::done;
        if (hasChanges(group)) {
            view.doneResult = localizer.tr(Loc(
                "%@. The result is on its own branch and every worktree of the group is gone. Your checkout "
                "was not changed. To bring it in:",
                changesLine(group, localizer)));
            view.mergeCommand = "git merge " + group.branch;
        }
    } else if (group.paused) {
        view.card = MinePageView::Card::paused;
        // Compares the untranslated label; the translated status would match in English alone.
        view.stoppedByUser = group.statusLabel() == "Stopped";
        view.pausedTitle = status;
        if (!group.note.empty()) view.pausedNote = localizer.trText(group.note);
    } else if (group.phase == MinePhase::userReview) {
        view.card = MinePageView::Card::review;
    }

    // A waiting approval takes the place of the activity box, so the two are not shown together.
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

    std::vector<const MineReport*> shown;
    for (const auto& report : group.reports) {
        const bool hidden =
            model.mode() == ViewMode::simple &&
            (report.kind == MineReport::Kind::assignments || report.kind == MineReport::Kind::system);
        if (!hidden) shown.push_back(&report);
    }
    // The last listed report that is not a system message stays open and cannot be folded. With a
    // progress report followed by a system message, the progress report is the pinned one.
    const MineReport* latest = nullptr;
    for (auto* report : shown)
        if (report->kind != MineReport::Kind::system) latest = report;
    for (auto* report : shown) {
        const bool pinned = report == latest;
        view.reports.push_back(
            reportRow(*report, pinned || expanded.contains(report->id), !pinned, now, localizer));
    }
    // The note counts the reports listed, reportCount all of them: with five reports, two of them
    // hidden in simple mode, they are "3" and 5.
    if (!shown.empty()) view.reportsNote = std::to_string(shown.size());
    view.reportCount = group.reports.size();
    return view;
}

MineView::MineView(AppModel& model, Desktop& desktop, UUID group)
    : model_(model), desktop_(desktop), group_(group), alive_(std::make_shared<MineView*>(this)) {}

MineView::~MineView() = default;

// Returns a copy, or nothing once the model no longer has the group; callers then do nothing.
std::optional<MineGroup> MineView::current() const {
    auto found = model_.groups->find(group_);
    if (found == model_.groups->end()) return std::nullopt;
    return found->second;
}

void MineView::setFeedback(std::string text) {
    // Setting the same text again must not notify, or an observer that writes the text back could
    // loop.
    if (text == feedback_) return;
    feedback_ = std::move(text);
    observers_.notify();
}

void MineView::toggle(const UUID& report) {
    // erase returns 0 when the report was not open, and then it is opened.
    if (!expanded_.erase(report)) expanded_.insert(report);
    observers_.notify();
}

void MineView::stop() {
    model_.run(CommandOp{CommandOp::groupStop{group_}});
}

void MineView::resume() {
    model_.run(CommandOp{CommandOp::groupResume{group_}});
}

void MineView::perform(MineMenuEntry::Action action) {
    auto group = current();
    if (!group) return;
    using A = MineMenuEntry::Action;
    switch (action) {
    case A::progressReport:
        model_.run(CommandOp{CommandOp::groupReport{group_}});
        break;
    case A::showFolder:
        desktop_.showFolder(group->worktree);
        break;
    case A::openTerminal:
        desktop_.openTerminal(group->worktree);
        break;
    case A::copyBranch:
        desktop_.copy(group->branch);
        break;
    case A::remove:
        // Sends no command: it hands the group to the model as the one to be deleted.
        model_.deletingGroup.set(*group);
        break;
    case A::divider:
        break;
    }
}

void MineView::copyMerge() {
    // Must stay the same command as mergeCommand in minePage, which is the one shown.
    if (auto group = current()) desktop_.copy("git merge " + group->branch);
}

void MineView::showChanges() {
    // The tab is chosen first, so the inspector appears with the changes already selected.
    model_.inspectorTab.set(InspectorTab::changes);
    model_.showInspector.set(true);
    model_.refreshDiffIfNeeded(true);
}

void MineView::decide(bool pass, bool redo) {
    CommandOp op{CommandOp::groupDecide{group_, pass, feedback_, redo}};
    std::weak_ptr<MineView*> self = alive_;
    // The lambda captures nothing: its values are parameters, which live in the coroutine's frame,
    // while captures would be gone with the lambda once it first suspends.
    model_.spawn([](AppModel& model, CommandOp op, std::weak_ptr<MineView*> self) -> asio::awaitable<void> {
        auto receipt = co_await model.perform(std::move(op));
        auto view = self.lock();
        // The page may have closed during the wait, which the weak pointer reveals. Without an
        // accepted receipt the feedback stays, so the user need not type it again.
        if (view && receipt && receipt->ok) (*view)->setFeedback({});
    }(model_, std::move(op), self));
}

} // namespace fb
