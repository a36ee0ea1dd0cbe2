#pragma once
// One task's row of the task list: two to four lines by view mode, and the clock that ticks in it.

#include "AppModel.hpp"
#include "ViewText.hpp"

#include <optional>
#include <string>
#include <vector>

namespace fb {

/// What a row's clock counts at each tick: the run time since `at`, the time left until `at`, the age
/// of the last change at `at` ("now" under 10 seconds), or nothing.
struct RowClock {
    enum class Kind : std::uint8_t { runTime, countdown, age, none };
    Kind kind = Kind::age;
    Date at;

    std::string text(Date now, Localizer& localizer = Localizer::shared()) const;
    bool operator==(const RowClock&) const = default;
};

/// One task on one line, as the jump palette and the tray panel show it: the stage bar, the title and
/// the status.
struct TaskLine {
    UUID id;
    int stage = 0;
    Tone tone = Tone::accent;
    std::string title;
    ViewText status;
    Ink statusInk = Ink::secondary;
    bool operator==(const TaskLine&) const = default;
};

TaskLine taskLine(const TaskRecord& task, Localizer& localizer = Localizer::shared());

struct TaskRowView {
    UUID id;
    bool selected = false;
    // line 1
    bool pinned = false;
    std::string title;
    bool bold = false;
    bool archived = false;
    // line 2
    int stage = 0;
    Tone tone = Tone::accent;
    ViewText status;
    /// Shorter forms of the status, longest first, for a column too narrow for it whole.
    std::vector<ViewText> shorterStatus;
    Ink statusInk = Ink::secondary;
    RowClock clock;
    /// Line 3, outside Simple mode: the project's name when it exists, the agent or "integration",
    /// and the added and removed lines of a result that changed something, with the files they leave out.
    struct Origin {
        std::optional<std::string> project;
        ViewText agent;
        /// The lines of the files git counted; none when it counted none.
        std::optional<std::pair<std::int64_t, std::int64_t>> changes;
        /// "lines not counted", "1 file not counted", ... where git did not count every file.
        std::optional<ViewText> leftOut;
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
/// Shorter forms of the status as the row shows it, longest first; none where it is short already.
std::vector<ViewText> shorterStatus(const AppModel& model, const TaskRecord& task,
                                    Localizer& localizer = Localizer::shared());
/// The state's tone where the state asks something of the user or has ended, else the secondary colour.
Ink statusInk(const TaskRecord& task);
/// The title, a comma and the translated status.
std::string accessibilityLabel(const TaskRowView& row, Localizer& localizer = Localizer::shared());

/// "a2 · t7 · 12.3k tok": the attempt, the turns, and the tokens when the agent reported any.
std::string runFacts(const TaskRecord& task);
/// The row's clock: the run time of a live task, the time left on a pending approval, else the age of
/// the last change.
RowClock rowClock(const TaskRecord& task);
/// The age of `since` at `now`: "now" under 10 seconds, else the span.
std::string age(Date since, Date now, Localizer& localizer = Localizer::shared());

} // namespace fb
