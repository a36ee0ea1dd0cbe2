#pragma once
// One task's row of the task list: two to four lines by view mode, and the clock that ticks in it.

#include "AppModel.hpp"
#include "ViewText.hpp"

#include <optional>
#include <string>

namespace fb {

struct TaskRowView {
    UUID id;
    bool selected = false;
    // line 1
    bool pinned = false;
    std::string title;
    bool bold = false;
    bool archived = false;
    // line 2 (the stage bar and the clock are drawn from the task itself)
    ViewText status;
    Ink statusInk = Ink::secondary;
    /// Line 3, outside Simple mode: the project's name when it exists, the agent or "integration",
    /// and the added and removed lines of a result that changed something.
    struct Origin {
        std::optional<std::string> project;
        ViewText agent;
        std::optional<std::pair<std::int64_t, std::int64_t>> changes;
        bool operator==(const Origin&) const = default;
    };
    std::optional<Origin> origin;
    /// Line 4, in Expert mode: the branch, and the run facts.
    struct Details {
        ViewText branch;
        std::string facts;
        bool operator==(const Details&) const = default;
    };
    std::optional<Details> details;

    bool operator==(const TaskRowView&) const = default;
};

TaskRowView taskRow(const AppModel& model, const TaskRecord& task,
                    Localizer& localizer = Localizer::shared());
/// The state's tone where the state asks something of the user or has ended, else the secondary colour.
Ink statusInk(const TaskRecord& task);
/// The title, a comma and the translated status.
std::string accessibilityLabel(const TaskRecord& task, Localizer& localizer = Localizer::shared());

/// "a2 · t7 · 12.3k tok": the attempt, the turns, and the tokens when the agent reported any.
std::string runFacts(const TaskRecord& task);
/// The row's clock at `now`: the run time of a live task, the time left on a pending approval, else the
/// age of the last change ("now" under 10 seconds).
std::string rowClock(const TaskRecord& task, Date now, Localizer& localizer = Localizer::shared());
/// The age of `since` at `now`: "now" under 10 seconds, else the span.
std::string age(Date since, Date now, Localizer& localizer = Localizer::shared());

} // namespace fb
