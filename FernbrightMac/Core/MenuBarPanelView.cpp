/*
 * Builds what the tray panel shows from the model as it is at the call, and holds the helpers for
 * its approval cards, answers and icon description. The panel is a plain value, so it has to be
 * built again after the model changes.
 */
#include "MenuBarPanelView.hpp"

#include "DisplayRules.hpp"
#include "LastKnown.hpp"
#include "Paths.hpp"
#include "QuitQuestion.hpp"

#include "FBCore/Product.hpp"

namespace fb {

MenuBarPanelView menuBarPanel(const AppModel& model) {
    MenuBarPanelView view;
    const bool ready = model.link().is<Link::ready>();
    const bool paused = model.settings().queuePaused;
    const bool inApp = model.engine() != nullptr;
    view.dot = ready ? Ink::accent : Ink::rest;
    // The first true test wins: a paused queue shows as "Not connected" while the link is not
    // ready.
    view.status = !ready   ? Loc("Not connected")
                  : paused ? Loc("Queue paused")
                  : inApp  ? Loc("Running in the app")
                           : Loc("Background service on");
    const auto needs = model.needsYou();
    // Counted before the list is cut: with six tasks the count is 6 and four entries are listed.
    view.needsYouCount = std::int64_t(needs.size());
    for (std::size_t i = 0; i < needs.size() && i < panelNeedsYou; ++i) {
        const auto& task = needs[i];
        // The state and the approval are both checked, so a task whose approval is no longer
        // pending gets a plain entry.
        const bool card = task.state == TaskState::waitingApproval && task.approval &&
                          task.approval->state == ApprovalState::pending;
        view.needsYou.push_back({task, card});
    }
    auto active = model.active();
    view.activeCount = std::int64_t(active.size());
    if (active.size() > panelActive) active.resize(panelActive);
    view.active = std::move(active);
    view.nothing = needs.empty() && view.active.empty();
    view.queue = paused ? Loc("Resume Queue") : Loc("Pause Queue");
    view.why = cutOffReason(model);
    // As quitting asks: what runs on after the app, and whether a stop can be sent.
    const auto leaving = QuitQuestion::of(model, false);
    view.stopAll = leaving.running >= 1 && leaving.canStop;
    view.quit = inApp || leaving.running == 0 ? Loc("Quit Fern Bright") : Loc("Quit (agents keep running)");
    return view;
}

// The task must hold an approval, since it is read here without a check.
ApprovalCard approvalCard(const TaskRecord& task, Localizer& localizer) {
    return {task.id, shownTitle(task, localizer), rowClock(task),
            localizer.tr(task.approval->command, Catalog::Place::step), homeForm(task.approval->directory)};
}

// Looks the task up again by its id, so an answer from an older card acts on the current record,
// or does nothing if the task is gone.
void decide(AppModel& model, const UUID& task, bool allow) {
    if (auto found = model.tasks->find(task); found != model.tasks->end()) model.decide(found->second, allow);
}

std::string trayDescription(std::int64_t count, Localizer& localizer) {
    if (count == 0) return std::string(Product::name);
    return localizer.tr(Loc("Fern Bright, %@ waiting for you", count));
}

} // namespace fb
