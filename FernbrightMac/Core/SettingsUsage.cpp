/*
 * Turns the host settings into the Usage section: three pickers for the default limits, the
 * fallback switch with its footnote, then either a model picker or a warning. Both budget pickers
 * get their options from budgetValues, which mixes the current value in with the fixed choices.
 * The fallback part comes last because it returns early, leaving the fields it does not reach
 * empty.
 */
#include "SettingsUsage.hpp"

#include "SettingsAgentRows.hpp"

#include "FBCore/Budget.hpp"

#include <algorithm>

namespace fb {

std::vector<double> budgetValues(double current, const std::vector<double>& choices) {
    std::vector<double> values = choices;
    // A current value outside the choices gets an option of its own, and one that is also a choice
    // merges with it below. With choices 5, 10 and 20, a current 15 gives 0, 5, 10, 15, 20 and a
    // current 10 gives 0, 5, 10, 20.
    if (current > 0) values.push_back(current);
    std::sort(values.begin(), values.end());
    // unique removes equal neighbours only, so the sort has to come first.
    values.erase(std::unique(values.begin(), values.end()), values.end());
    // Zero goes in after the sort; a current value of 0 was not added above, so it does not appear
    // twice.
    values.insert(values.begin(), 0);
    return values;
}

UsageView usageView(const HostSettings& settings, Localizer& localizer) {
    UsageView view;
    const std::string none = localizer.tr(Loc("No budget"));

    view.budget = {localizer.tr(Loc("Task budget on a subscription")), settings.defaultBudget, {}};
    const std::vector<double> points(UsageBudget::choices.begin(), UsageBudget::choices.end());
    // The options carry the doubles unrounded, because chosenIndex finds the current one with ==.
    // The exact test for 0 works for the same reason: budgetValues inserts that very value.
    for (double value : budgetValues(settings.defaultBudget, points))
        view.budget.options.push_back(
            {value, value == 0
                        ? none
                        : localizer.tr(Loc("%@ of the weekly allowance", UsageBudget::figure(value) + "%"))});

    view.spend = {localizer.tr(Loc("Task budget on a model paid by the request")), settings.defaultSpend, {}};
    const std::vector<double> dollars(SpendBudget::choices.begin(), SpendBudget::choices.end());
    for (double value : budgetValues(settings.defaultSpend, dollars))
        view.spend.options.push_back(
            {value, value == 0 ? none : localizer.tr(Loc("Up to %@", SpendBudget::label(value)))});

    view.outputLimit = {
        localizer.tr(Loc("Task output limit on DeepSeek Harness")),
        settings.defaultOutputLimit,
        {{false, localizer.tr(Loc("No limit"))},
         {true, localizer.tr(Loc("%@× the model’s longest answer", UsageBudget::figure(5.0)))}}};

    view.fallbackTitle =
        localizer.tr(Loc("Continue on R-Odez at the budget, or when Codex or Claude Code runs out"));
    view.fallback = settings.fallback;
    view.footnote = localizer.tr(Loc(
        "Each new task starts with these budgets and can set its own. On Codex or Claude Code a budget is a "
        "share "
        "of the weekly allowance, counted from what the agent reports. On a model billed by the request "
        "(R-Odez's "
        "cloud models, OpenCode's paid models) it is an amount of money: R-Odez prices each request before "
        "sending it, and OpenCode is stopped once the cost it reports reaches the limit, which it reports at "
        "the "
        "end of each turn. At its budget a task carries on in the same worktree with the model below, and "
        "its menu "
        "can switch it back. DeepSeek Harness reports no cost, so its limit is an amount of output, thinking "
        "included; at the limit the task stops and waits for you."));
    // The title, the switch and the footnote are filled by now, so they are there with the
    // fallback off too.
    if (!settings.fallback) return view;

    const auto list = settings.models(AgentKind::gcode, {});
    if (list.empty()) {
        view.fallbackWarning = localizer.tr(Loc("Choose a model for R-Odez above. Until then a task stops "
                                                "and waits for you when its agent runs out."));
        return view;
    }
    const std::string own = settings.config(AgentKind::gcode).model;
    auto label = [&](const std::string& id) { return modelTitle(id, AgentKind::gcode, settings, localizer); };
    // R-Odez's own model is offered only as its default, so a fallback set to it shows that option.
    const bool ownChosen = !own.empty() && settings.fallbackModel == own;
    // A fallback set to some other model that the list does not hold is passed on as it is; it
    // matches no option, and chosenIndex then gives -1.
    Picker<std::string> picker{
        localizer.tr(Loc("Continue on")), ownChosen ? std::string() : settings.fallbackModel, {}};
    picker.options.push_back({"", own.empty() ? localizer.tr(Loc("R-Odez's default"))
                                              : localizer.tr(Loc("R-Odez's default (%@)", label(own)))});
    // With a list of m1, m2 and m3 and m2 as R-Odez's own model, the picker offers the default,
    // labelled with m2, then m1 and m3.
    for (const auto& id : list)
        if (id != own) picker.options.push_back({id, label(id)});
    view.fallbackModel = std::move(picker);
    return view;
}

} // namespace fb
