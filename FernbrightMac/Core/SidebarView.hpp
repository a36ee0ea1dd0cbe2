#pragma once
// The task list column: its two buttons, the Mine groups, the task sections in the three-section or
// the by-project layout, the Done list's limit and the filter.

#include "AppModel.hpp"
#include "ViewText.hpp"

#include <optional>
#include <string>
#include <vector>

namespace fb {

/// What the column keeps of its own while it is on screen.
struct SidebarState {
    std::string query;
    std::int64_t doneLimit = 12;

    static constexpr std::int64_t doneStart = 12;
    static constexpr std::int64_t doneStep = 30;
};

struct TaskSection {
    /// Stable while the section exists: "needs", "active", "done" or the project's id.
    std::string key;
    ViewText title;
    Ink tint = Ink::secondary;
    std::int64_t count = 0;
    std::vector<TaskRecord> tasks;
    /// How many more the "Show %@ more" button offers; none without the button.
    std::optional<std::int64_t> more;

    bool operator==(const TaskSection&) const = default;
};

struct SidebarView {
    bool newTaskSelected = false;
    bool canNewGroup = false;
    bool controls = false;
    std::vector<MineGroup> groups;
    bool groupsNeedYou = false;
    std::vector<TaskSection> sections;
    bool empty = false;

    bool operator==(const SidebarView&) const = default;
};

SidebarView sidebar(const AppModel& model, const SidebarState& state, Date now);
/// The tasks whose stored title or branch contains the trimmed query, ignoring case; all of them
/// outside Expert mode or for a blank query.
std::vector<TaskRecord> shown(const std::vector<TaskRecord>& tasks, const std::string& query, ViewMode mode);
/// One more page of the Done list.
void showMore(SidebarState& state);
/// New Task: no group, no task.
void newTask(AppModel& model);

} // namespace fb
