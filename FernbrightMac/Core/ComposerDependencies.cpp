/*
 * Builds the two controls that decide what a new task starts from: a base branch or the saved
 * results of other tasks. The two exclude each other, as chosen dependencies disable the branch
 * menu. The dependency menu joins the project's candidates with the tasks already chosen, so that
 * a chosen one does not drop out of sight.
 */
#include "ComposerDependencies.hpp"

#include "DisplayRules.hpp"

#include <algorithm>

namespace fb {

std::vector<TaskRecord> dependencyCandidates(const AppModel& model, const std::optional<Project>& project) {
    std::vector<TaskRecord> kept;
    if (!project) return kept;
    for (const auto& [id, task] : model.tasks()) {
        // Only agent tasks of the same project qualify, so an integration task is never offered.
        if (task.projectID != project->id || task.kind != TaskKind::agent) continue;
        if (task.archived || task.state == TaskState::cancelled) continue;
        kept.push_back(task);
    }
    // Newest first; tasks created at the same moment keep the order in which the model holds them.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const auto& a, const auto& b) { return a.createdAt > b.createdAt; });
    return kept;
}

ComposerMenu baseMenu(const AppModel& model, const ComposerState& state, const ComposerFacts& facts,
                      Localizer& localizer) {
    // Points into the model's own map and is used only within this call; it stays null until the
    // project's facts are there.
    const RepoInfo* repo = nullptr;
    if (facts.project)
        if (auto found = model.repos->find(facts.project->id); found != model.repos->end())
            repo = &found->second;
    const std::string current = repo ? repo->current : std::string();

    ComposerMenu menu;
    // The chosen branch wins, then the repository's current one, then plain HEAD: with nothing
    // chosen and "main" current the chip reads "From main", and before the facts are loaded "From
    // HEAD".
    const std::string base = !state.baseRef.empty() ? state.baseRef
                             : !current.empty()     ? current
                                                    : std::string("HEAD");
    menu.chip = {localizer.tr(Loc("From %@", base)), "arrow.triangle.branch"};
    menu.accessibility = localizer.tr("Start from");
    // Disabled only while a dependency that starting would send is chosen.
    menu.enabled = facts.dependencies.empty();
    // Sends an empty ref instead of the branch name shown, which returns the state to having no
    // chosen base.
    menu.items.push_back(ComposerMenuItem::button(
        current.empty() ? localizer.tr("Current HEAD") : localizer.tr(Loc("Current HEAD (%@)", current)),
        {ComposerAction::chooseBase{""}}));
    menu.items.push_back(ComposerMenuItem::divider());
    if (repo)
        for (const auto& branch : repo->branches)
            menu.items.push_back(ComposerMenuItem::button(branch, {ComposerAction::chooseBase{branch}}));
    return menu;
}

std::optional<ComposerMenu> dependencyMenu(const AppModel& model, const ComposerState& state,
                                           const ComposerFacts& facts, Localizer& localizer) {
    auto candidates = dependencyCandidates(model, facts.project);
    // What starting would send: a chosen task deleted meanwhile is neither counted nor listed.
    const auto& chosen = facts.dependencies;
    // With nothing to offer and nothing chosen the control is left out altogether.
    if (candidates.empty() && chosen.empty()) return std::nullopt;

    ComposerMenu menu;
    const auto count = chosen.size();
    menu.chip = {count == 0   ? localizer.tr("After…")
                 : count == 1 ? localizer.tr("After 1 task")
                              : localizer.tr(Loc("After %@ tasks", count)),
                 "arrow.turn.down.right"};
    menu.accessibility = menu.chip.text;
    menu.help = localizer.tr("Start from the saved results of other tasks, once they finish.");
    for (const auto& task : candidates)
        menu.items.push_back(ComposerMenuItem::toggle(shownTitle(task, localizer),
                                                      state.dependsOn.contains(task.id),
                                                      {ComposerAction::toggleDependency{task.id}}));
    // A chosen task can stop being a candidate, for example by being archived, and needs a row
    // here so that it can be unticked. With candidates A and B, and B and C chosen, the rows are A
    // off, B on and C on, and the chip reads "After 2 tasks".
    for (const auto& id : chosen) {
        auto listed = std::any_of(candidates.begin(), candidates.end(),
                                  [&](const auto& task) { return task.id == id; });
        if (listed) continue;
        // at() throws for an unknown id, so the facts must come from the model as it is now, where
        // the chosen tasks still exist.
        menu.items.push_back(ComposerMenuItem::toggle(shownTitle(model.tasks->at(id), localizer), true,
                                                      {ComposerAction::toggleDependency{id}}));
    }
    return menu;
}

} // namespace fb
