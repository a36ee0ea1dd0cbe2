#pragma once
// The composer's one limit menu (a share of the weekly allowance, an output limit or a spending cap,
// by the agent and model) and the sentence that tells what the limit means for the task.

#include "ComposerFacts.hpp"
#include "ComposerMenu.hpp"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace fb {

enum class BudgetKind : std::uint8_t { usage, spending };

/// The standard choices with the default inserted when it is above 0, from small to large, once each.
std::vector<double> budgetChoices(const std::array<double, 5>& standard, double fallback);
/// One budget entry: "No budget", "5% of the weekly allowance", "Up to $3", each marked "— default"
/// when it is the settings' default.
std::string budgetName(BudgetKind kind, double value, double fallback, Localizer& localizer);

/// The usage-budget, output-limit or spending-budget menu; none when the task takes no limit.
std::optional<ComposerMenu> limitMenu(const AppModel& model, const ComposerFacts& facts,
                                      Localizer& localizer);

/// What the usage budget means for a subscription task, with the allowance as last read.
std::optional<std::string> budgetLine(const AppModel& model, const ComposerFacts& facts, Date now,
                                      Localizer& localizer);
std::optional<std::string> spendLine(const AppModel& model, const ComposerFacts& facts, Localizer& localizer);
std::optional<std::string> outputLine(const AppModel& model, const ComposerFacts& facts,
                                      Localizer& localizer);

} // namespace fb
