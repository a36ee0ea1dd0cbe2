/*
 * Builds the menu that sets a task's limit and the sentences that explain the limit in force.
 * limitMenu picks one of three menus by agent and model, and the two budget menus share
 * budgetItems, which takes its labels from budgetName. The sentence functions each test their own
 * condition and return nothing when their limit does not apply or is off. A budget at or below 0
 * means no budget throughout. The entries and their marks come from the settings' defaults, while
 * chips and sentences come from the facts, which include the user's choice.
 */
#include "ComposerLimits.hpp"

#include "Format.hpp"

#include "FBCore/Unicode.hpp"

#include <algorithm>
#include <cmath>

namespace fb {

namespace {

constexpr std::string_view limitIcon = "gauge.with.needle";
/// An allowance read longer ago than this is told with the time of the reading.
constexpr double freshReading = 3600;

std::string percent(double points) {
    return UsageBudget::figure(points) + "%";
}

std::string shown(BudgetKind kind, double value) {
    return kind == BudgetKind::usage ? percent(value) : SpendBudget::label(value);
}

std::vector<ComposerMenuItem> budgetItems(BudgetKind kind, const std::vector<double>& choices,
                                          double fallback, Localizer& localizer) {
    // The kind decides the action's type, because a plain number is ambiguous: 5 is five points of
    // the weekly allowance for usage and five dollars for spending.
    auto action = [kind](double value) {
        return kind == BudgetKind::usage ? ComposerAction{ComposerAction::chooseBudget{value}}
                                         : ComposerAction{ComposerAction::chooseSpend{value}};
    };
    // The entry for 0 stands first, apart from the amounts, because budgetChoices adds the default
    // only when it is above 0. The amounts keep the order they are given in.
    std::vector<ComposerMenuItem> items{
        ComposerMenuItem::button(budgetName(kind, 0, fallback, localizer), action(0)),
        ComposerMenuItem::divider(),
    };
    for (double value : choices)
        items.push_back(
            ComposerMenuItem::button(budgetName(kind, value, fallback, localizer), action(value)));
    return items;
}

ComposerMenu usageMenu(const AppModel& model, const ComposerFacts& facts, Localizer& localizer) {
    const auto& settings = model.settings();
    ComposerMenu menu;
    // The chip tells the value in force, the entries mark the settings' default. With a default of
    // 5 and a choice of 10, the chip reads 10 while the entry for 5 keeps the mark.
    menu.chip = {facts.budget > 0 ? localizer.tr(Loc("%@ budget", percent(facts.budget)))
                                  : localizer.tr("No budget"),
                 limitIcon};
    menu.help =
        localizer.tr(Loc("How much of %@'s weekly allowance this task may use before it is handed over.",
                         label(facts.chosenAgent)));
    menu.accessibility = localizer.tr("Usage budget");
    menu.items = budgetItems(BudgetKind::usage, budgetChoices(UsageBudget::choices, settings.defaultBudget),
                             settings.defaultBudget, localizer);
    return menu;
}

ComposerMenu outputMenu(const AppModel& model, const ComposerFacts& facts, Localizer& localizer) {
    // This is the settings' default and only places the "default" mark; the chip follows
    // facts.limited, which a choice for this task can turn the other way.
    const bool on = model.settings->defaultOutputLimit;
    const auto figure = OutputBudget::figure(OutputBudget::grant);
    ComposerMenu menu;
    menu.chip = {localizer.tr(facts.limited ? "Max output" : "No limit"), limitIcon};
    menu.help =
        localizer.tr(Loc("How much this task may write, thinking included. %@ bills your account without "
                         "saying what a task costs, so the limit is on its output.",
                         label(facts.chosenAgent)));
    menu.accessibility = localizer.tr("Output limit");
    menu.items = {
        ComposerMenuItem::button(localizer.tr(on ? "No limit" : "No limit — default"),
                                 {ComposerAction::chooseOutput{false}}),
        ComposerMenuItem::divider(),
        ComposerMenuItem::button(localizer.tr(Loc(on ? "Max output: %@× the model’s longest answer — default"
                                                     : "Max output: %@× the model’s longest answer",
                                                  figure)),
                                 {ComposerAction::chooseOutput{true}}),
    };
    return menu;
}

ComposerMenu spendMenu(const AppModel& model, const ComposerFacts& facts, Localizer& localizer) {
    const auto& settings = model.settings();
    ComposerMenu menu;
    menu.chip = {facts.spend > 0 ? localizer.tr(Loc("%@ budget", SpendBudget::label(facts.spend)))
                                 : localizer.tr("No budget"),
                 limitIcon};
    auto modelName = settings.modelLabel(facts.chosenModel, facts.chosenAgent);
    menu.help = localizer.tr(
        facts.chosenAgent == AgentKind::opencode
            ? Loc("How much this task may spend on %@, which is billed to the account you signed OpenCode in "
                  "to. "
                  "OpenCode reports the cost at the end of each turn.",
                  modelName)
            : Loc("How much this task may spend on %@, which is billed to the key saved in R-Odez.",
                  modelName));
    menu.accessibility = localizer.tr("Spending budget");
    menu.items = budgetItems(BudgetKind::spending, budgetChoices(SpendBudget::choices, settings.defaultSpend),
                             settings.defaultSpend, localizer);
    return menu;
}

/// A whole percent, halves away from zero; none for a reading that is no finite number.
std::optional<long long> wholePercent(double value) {
    // The test must come before the rounding, because the result of llround is unspecified for NaN
    // and infinity. For finite values 2.5 gives 3 and -2.5 gives -3.
    if (!std::isfinite(value)) return std::nullopt;
    return std::llround(value);
}

/// The time of a reading: the time alone today, the weekday before it on another day.
std::string readingTime(Date observed, Date now, Localizer& localizer) {
    bool today = unicode::CalendarStyle{}.sameDay(observed, now);
    // In a Unicode date skeleton "j" asks for the hour in the locale's preferred 12- or 24-hour
    // form, "m" adds the minutes and "EEE" the short weekday.
    return Format::skeleton(observed, today ? "jm" : "EEEjm", localizer);
}

} // namespace

std::vector<double> budgetChoices(const std::array<double, 5>& standard, double fallback) {
    std::vector<double> choices(standard.begin(), standard.end());
    if (fallback > 0) choices.push_back(fallback);
    // std::unique removes only neighbouring equals, so the sort has to come first. With standard
    // values 1, 2, 5, 10 and 20, a default of 5 stands twice after sorting and one copy goes,
    // while a default of 3 leaves six entries: 1, 2, 3, 5, 10, 20.
    std::sort(choices.begin(), choices.end());
    choices.erase(std::unique(choices.begin(), choices.end()), choices.end());
    return choices;
}

// Amounts above 0 are compared exactly, which works because budgetChoices puts the unchanged
// default among the values that budgetItems passes here. With a fallback of -1, the value 0 is
// still marked as the default, since both mean no budget.
std::string budgetName(BudgetKind kind, double value, double fallback, Localizer& localizer) {
    // Every value at or below 0 is the same "no budget".
    const bool isDefault = value <= 0 ? fallback <= 0 : value == fallback;
    if (value <= 0) return localizer.tr(isDefault ? "No budget — default" : "No budget");
    const auto amount = shown(kind, value);
    if (kind == BudgetKind::usage)
        return localizer.tr(
            Loc(isDefault ? "%@ of the weekly allowance — default" : "%@ of the weekly allowance", amount));
    return localizer.tr(Loc(isDefault ? "Up to %@ — default" : "Up to %@", amount));
}

std::optional<ComposerMenu> limitMenu(const AppModel& model, const ComposerFacts& facts,
                                      Localizer& localizer) {
    // The agent is tested before the model, so a subscription agent or dsh never gets the spending
    // menu, whatever facts.paidModel says.
    if (isSubscription(facts.chosenAgent)) return usageMenu(model, facts, localizer);
    if (facts.chosenAgent == AgentKind::dsh) return outputMenu(model, facts, localizer);
    if (facts.paidModel) return spendMenu(model, facts, localizer);
    return std::nullopt;
}

// The sentence depends on what is known of the allowance. Without a usable reading it names only
// the budget; with a recent one it tells the use so far and the expected stopping point; with an
// older one it says the same in the past tense with the time of the reading. Each form has two
// endings, one naming the agent that takes over and one saying that the task stops and waits.
std::optional<std::string> budgetLine(const AppModel& model, const ComposerFacts& facts, Date now,
                                      Localizer& localizer) {
    // The negated comparison also turns away a NaN budget, which a test for budget <= 0 would let
    // through.
    if (!isSubscription(facts.chosenAgent) || !(facts.budget > 0)) return std::nullopt;
    const auto& settings = model.settings();
    const std::string agent(label(facts.chosenAgent));
    const auto points = percent(facts.budget);

    struct Handover {
        std::string agent, model;
    };
    std::optional<Handover> handover;
    // A fallback target on the same agent does not count as a handover, so the sentence then ends
    // with the task stopping.
    if (auto target = model.fallbackTarget(); target && target->agent != facts.chosenAgent)
        handover =
            Handover{std::string(label(target->agent)), settings.modelLabel(target->model, target->agent)};

    auto status = model.agent(facts.chosenAgent);
    std::optional<UsageLimit> limit = status ? status->limit : std::nullopt;
    std::optional<UsageWindow> window = limit ? limit->budgetWindow() : std::nullopt;
    // A window whose reset has passed describes a period that is over.
    if (window && window->resetsAt && *window->resetsAt <= now) window.reset();
    auto used = window ? wholePercent(window->used) : std::nullopt;
    // The sum is rounded from the unrounded reading, not from the share shown. With 41.4 used and
    // a budget of 2.2 the text says 41% and 44%, where adding to the rounded 41 would have given
    // 43.
    auto stop = window ? wholePercent(window->used + facts.budget) : std::nullopt;
    // No status, no limit, no budget window, a window already reset and a figure that is not
    // finite all end in this shorter sentence.
    if (!used || !stop) {
        if (handover)
            return localizer.tr(Loc("After %@ of %@'s weekly allowance, %@ (%@) takes over.", points, agent,
                                    handover->agent, handover->model));
        return localizer.tr(
            Loc("After %@ of %@'s weekly allowance, the task stops and waits for you.", points, agent));
    }

    // Past this point window and limit both hold a value, since the two percentages come only from
    // a window and the window only from a limit.
    const auto name = localizer.trText(window->name);
    // The cap applies to the text alone: 98 used with a budget of 5 gives 103, which is told as
    // 100.
    const auto at = std::to_string(std::min(*stop, 100LL));
    const auto share = std::to_string(*used);
    // A reading exactly 3600 seconds old already takes the dated form below. One stamped later
    // than now has a negative age and counts as fresh.
    if (now.secondsSince(limit->observedAt) < freshReading) {
        if (handover)
            return localizer.tr(Loc("%@'s %@ allowance is %@% used. At about %@%, %@ (%@) takes over.", agent,
                                    name, share, at, handover->agent, handover->model));
        return localizer.tr(
            Loc("%@'s %@ allowance is %@% used. At about %@%, the task stops and waits for you.", agent, name,
                share, at));
    }
    const auto time = readingTime(limit->observedAt, now, localizer);
    if (handover)
        return localizer.tr(Loc("%@'s %@ allowance was %@% used at %@. At about %@%, %@ (%@) takes over.",
                                agent, name, share, time, at, handover->agent, handover->model));
    return localizer.tr(
        Loc("%@'s %@ allowance was %@% used at %@. At about %@%, the task stops and waits for you.", agent,
            name, share, time, at));
}

std::optional<std::string> spendLine(const AppModel& model, const ComposerFacts& facts,
                                     Localizer& localizer) {
    if (!facts.paidModel || !(facts.spend > 0)) return std::nullopt;
    const auto& settings = model.settings();
    const auto amount = SpendBudget::label(facts.spend);
    const auto modelName = settings.modelLabel(facts.chosenModel, facts.chosenAgent);
    // composerFacts fills freeTarget only with a free model other than the chosen one, so any
    // other fallback leads to the sentence that the task stops.
    if (const auto& target = facts.freeTarget)
        return localizer.tr(Loc("Up to %@ on %@. Then %@ carries on with %@.", amount, modelName,
                                label(target->agent), settings.modelLabel(target->model, target->agent)));
    return localizer.tr(Loc("Up to %@ on %@. Then the task stops and waits for you.", amount, modelName));
}

std::optional<std::string> outputLine(const AppModel& model, const ComposerFacts& facts,
                                      Localizer& localizer) {
    // No test of the agent is needed, because composerFacts sets limited for dsh alone.
    if (!facts.limited) return std::nullopt;
    const auto answer = OutputBudget::usualAnswer;
    // An example amount in tokens, worked out from an assumed answer length and not from the
    // chosen model. If the grant were 1.5 and the usual answer 1000, the sentence would say 1500
    // tokens when the longest answer is 1000.
    const auto whole =
        static_cast<std::int64_t>(std::llround(OutputBudget::grant * static_cast<double>(answer)));
    return localizer.tr(
        Loc("Up to %@ times the longest answer %@ can give, thinking included: %@ tokens when that "
            "is %@. Then the task stops and waits for you.",
            OutputBudget::figure(OutputBudget::grant),
            model.settings->modelLabel(facts.chosenModel, facts.chosenAgent), OutputBudget::label(whole),
            OutputBudget::label(answer)));
}

} // namespace fb
