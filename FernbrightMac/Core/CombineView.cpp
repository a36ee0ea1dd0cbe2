/*
 * Builds the combine sheet from the model and the ticked ids, and sends the ticked tasks as one
 * integrate command. combineView() and combine() both ask the model for the combinable tasks, so
 * the send is checked against the list as it stands at that moment.
 */
#include "CombineView.hpp"

#include "ChangeCounts.hpp"
#include "DisplayRules.hpp"

namespace fb {

CombineView combineView(const AppModel& model, const std::set<UUID>& chosen) {
    CombineView view;
    view.project = model.combineProject();
    if (view.project) view.tasks = model.combinable(*view.project);
    if (view.tasks.size() < 2) {
        auto project = view.project ? model.project(*view.project) : std::nullopt;
        view.shortage =
            project ? Loc("This needs at least two finished tasks with saved changes in %@.", project->name)
                    : Loc("This needs at least two finished tasks with saved changes in a project.");
    }
    const auto count = chosen.size();
    view.button = count >= 2 ? Loc("Combine %@ Results", count) : Loc("Combine");
    // Two to six ticks can be sent. With seven the label still reads "Combine 7 Results" but the
    // button is off.
    view.canCombine = count >= 2 && count <= 6;
    return view;
}

CombineRow combineRow(const TaskRecord& task, Localizer& localizer) {
    return {task.id, shownTitle(task, localizer), ViewText::engine(std::string(task.statusLabel())),
            task.result ? resultSize(*task.result, localizer) : std::string()};
}

std::string resultSize(const ResultInfo& result, Localizer& localizer) {
    std::optional<Loc> left = leftOut(result.uncounted, result.files);
    // When no file was counted the note stands alone, since "+0 −0" would read as an empty change.
    // This relies on leftOut() giving a note in that case.
    if (result.uncountedWhole()) return localizer.tr(*left);
    std::string size = "+" + std::to_string(result.additions) + " \u2212" + std::to_string(result.deletions);
    return left ? size + " \u00B7 " + localizer.tr(*left) : size;
}

void combine(AppModel& model, const std::set<UUID>& chosen, const std::string& title) {
    auto project = model.combineProject();
    if (!project) return;
    std::vector<UUID> ids;
    // Walking the list rather than the set gives the ids the list's order and drops ticks on tasks
    // no longer in it.
    for (const auto& task : model.combinable(*project))
        if (chosen.contains(task.id)) ids.push_back(task.id);
    model.combining.set(false);
    // The lambda captures nothing: it is destroyed at the end of this statement while its
    // coroutine may still be suspended, so everything it needs is passed as a parameter.
    model.spawn([](AppModel& model, CommandOp op) -> asio::awaitable<void> {
        auto receipt = co_await model.perform(std::move(op));
        if (receipt && receipt->ok && receipt->entity) model.select(receipt->entity);
    }(model, CommandOp{CommandOp::integrate{*project, std::move(ids), title}}));
}

} // namespace fb
