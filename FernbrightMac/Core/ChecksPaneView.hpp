#pragma once
// The Checks pane: the task's last check run with its log, or why there is none yet.

#include "AppModel.hpp"

#include <optional>
#include <string>
#include <vector>

namespace fb {

struct CheckField {
    std::string name, value;
    bool mono = false;
    bool operator==(const CheckField&) const = default;
};

struct ChecksPaneView {
    enum class Shows : std::uint8_t { sentence, emptyState, run };
    Shows shows = Shows::emptyState;
    /// The empty state's title and description; `sentence` shows `description` alone.
    std::string title, description;
    std::string symbol = "checklist";
    std::vector<CheckField> fields;
    /// The loaded log, else the run's stored tail.
    std::string log;
    double logHeight = 0;
    bool runAgain = false;
    /// Why "Run Checks Again" is off: it needs the service, which does not answer.
    std::optional<std::string> why = std::nullopt;
    /// The log is loaded again whenever this changes: the task's id and the run's state.
    std::string logKey;
    bool operator==(const ChecksPaneView&) const = default;
};

/// The outcome of a run: "Passed (exit 0)", "Failed (exit 2)", …
std::string checkLabel(const Verification& run, Localizer& localizer = Localizer::shared());
ChecksPaneView checksView(const AppModel& model, const TaskRecord& task, bool embedded,
                          Localizer& localizer = Localizer::shared());
/// "Run Checks Again": runs the project's check command on the task's result once more.
void runChecksAgain(AppModel& model, const UUID& task);

} // namespace fb
