/*
 * Answers questions about a task's state from one fixed table holding a row of facts per state.
 * Most functions here read a single column of the row that facts() finds. inProgress and atWork
 * have no column: they combine the slot column with particular states, so a change to a row's slot
 * flag changes their answers too.
 */
#include "TaskStates.hpp"

#include <array>

namespace fb {

namespace {

struct StateFacts {
    std::string_view label;
    TaskState::Group group;
    int stage;
    bool occupiesSlot;
    bool busy;
    bool stampsEnd;
    bool needsUser;
    bool showsSavedResult;
    bool resumable;
    bool finished;
};

// The state's numeric value is the row index, so the rows must stand in the order in which
// TaskState::Value lists its states: waitingApproval, fourth in the list, reads the fourth row.
// The array's size comes from the enumeration, but a forgotten row would still compile and leave
// the last state with an empty label and false flags.
const StateFacts& facts(TaskState state) {
    using Group = TaskState::Group;
    static constexpr std::array<StateFacts, allCases<TaskState::Value>().size()> table{{
        {"Queued", Group::active, 0, false, true, false, false, false, false, false},
        {"Starting", Group::active, 0, true, true, false, false, false, false, false},
        {"Running", Group::active, 1, true, true, false, false, false, false, false},
        {"Needs approval", Group::needsYou, 1, true, true, true, true, true, false, false},
        {"Stopping", Group::active, 1, true, false, false, false, false, false, false},
        {"Stopped", Group::done, 1, false, false, true, false, true, true, false},
        {"Wrapping up", Group::active, 1, true, true, false, false, false, false, false},
        {"Verifying", Group::active, 2, true, true, false, false, true, false, false},
        {"Ready for review", Group::needsYou, 3, false, false, true, true, true, false, true},
        {"Accepted", Group::done, 3, false, false, true, false, true, false, true},
        {"Failed", Group::done, 2, false, false, true, false, true, true, false},
        {"Cancelled", Group::done, 1, false, false, true, false, true, true, false},
        {"Needs attention", Group::needsYou, 1, false, false, true, true, true, true, false},
    }};
    return table[static_cast<std::size_t>(state.value)];
}

} // namespace

std::string_view label(TaskState state) {
    return facts(state).label;
}
TaskState::Group group(TaskState state) {
    return facts(state).group;
}
int stage(TaskState state) {
    return facts(state).stage;
}
bool occupiesSlot(TaskState state) {
    return facts(state).occupiesSlot;
}
bool busy(TaskState state) {
    return facts(state).busy;
}
bool stampsEnd(TaskState state) {
    return facts(state).stampsEnd;
}
bool needsUser(TaskState state) {
    return facts(state).needsUser;
}
bool showsSavedResult(TaskState state) {
    return facts(state).showsSavedResult;
}
bool resumable(TaskState state) {
    return facts(state).resumable;
}
bool finished(TaskState state) {
    return facts(state).finished;
}
// A queued task holds no slot yet, so it is named separately; stopping still counts, because its
// row keeps the slot.
bool inProgress(TaskState state) {
    return state == TaskState::queued || occupiesSlot(state);
}
bool atWork(TaskState state) {
    return inProgress(state) && state != TaskState::waitingApproval;
}

} // namespace fb
