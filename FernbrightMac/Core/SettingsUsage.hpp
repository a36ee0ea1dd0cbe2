#pragma once
// The Agents pane's Usage section: the budgets every new task starts with, and whether and on which
// R-Odez model a task continues at its budget or when its agent runs out.

#include "Localizer.hpp"
#include "SettingsRows.hpp"

#include "FBCore/HostSettings.hpp"

#include <optional>
#include <string>
#include <vector>

namespace fb {

struct UsageView {
    Picker<double> budget;
    Picker<double> spend;
    Picker<bool> outputLimit;
    std::string fallbackTitle;
    bool fallback = true;
    /// While the fallback is on and R-Odez has models to offer.
    std::optional<Picker<std::string>> fallbackModel;
    /// While the fallback is on and R-Odez has none.
    std::optional<std::string> fallbackWarning;
    std::string footnote;
    bool operator==(const UsageView&) const = default;
};

UsageView usageView(const HostSettings& settings, Localizer& localizer = Localizer::shared());

/// "No budget" first (0), then the choices with the current value when above 0, each once, ascending.
std::vector<double> budgetValues(double current, const std::vector<double>& choices);

} // namespace fb
