/*
 * Builds the composer's whole display value in one pass. The facts are worked out once from the
 * model and the composer's state, and the menus, notices and plan are then derived from them. The
 * view mode decides which optional parts are filled in; those left out keep their defaults.
 */
#include "ComposerView.hpp"

#include "ComposerDependencies.hpp"
#include "ComposerLimits.hpp"
#include "LastKnown.hpp"

namespace fb {

ComposerView composerView(const AppModel& model, const ComposerState& state, Date now,
                          const std::string& home, Localizer& localizer) {
    ComposerView view;
    if (model.projects->empty()) {
        view.empty = true;
        return view;
    }
    const auto facts = composerFacts(model, state);
    const auto mode = model.mode();
    view.showsTitle = mode == ViewMode::expert;
    view.project = projectMenu(model, facts, localizer);
    // In Simple mode the menu appears only from two installed entries on, since with fewer there
    // is nothing to choose.
    if (mode != ViewMode::simple || facts.installed.size() >= 2)
        view.agent = agentMenu(model, facts, localizer);
    if (mode != ViewMode::simple) view.access = accessMenu(model, localizer);
    view.limit = limitMenu(model, facts, localizer);
    // Complete facts are not enough: a reason from cutOffReason keeps Start off as well.
    view.canStart = facts.ready && !cutOffReason(model);

    view.secondRow = mode != ViewMode::simple;
    if (view.secondRow) {
        view.base = baseMenu(model, state, facts, localizer);
        view.dependencies = dependencyMenu(model, state, facts, localizer);
        view.model = modelControl(model, state, facts, localizer);
    }

    LimitLines lines{budgetLine(model, facts, now, localizer), spendLine(model, facts, localizer),
                     outputLine(model, facts, localizer)};
    view.notices = composerNotices(model, facts, lines, now, localizer);
    if (mode == ViewMode::expert && facts.project)
        view.plan = startPlan(model, *facts.project, state, facts, lines, home, localizer);
    return view;
}

} // namespace fb
