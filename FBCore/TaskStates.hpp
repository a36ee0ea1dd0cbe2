#pragma once
// Where a task stands, and what each state means for the task lists and the engine's bookkeeping; all
// come from one table of state facts.

#include "Coding.hpp"

#include <string_view>

namespace fb {

/// Where a task stands. A thin wrapper around `Value` so that its list can be named `TaskState::Group`;
/// it converts to and from `Value`, so states compare, switch and read like a plain enumeration
/// (`TaskState::running`, `allCases<TaskState::Value>()`, `enumFromRaw<TaskState::Value>(text)`).
struct TaskState {
    FB_NESTED_ENUM(Value, queued, starting, running, waitingApproval, stopping, stopped, finalizing,
                   verifying, reviewReady, accepted, failed, cancelled, attention)
    /// The three task lists of the app; never written as JSON.
    FB_NESTED_ENUM(Group, needsYou, active, done)
    using enum Value;

    Value value = queued;

    constexpr TaskState() = default;
    constexpr TaskState(Value value) : value(value) {}
    constexpr operator Value() const { return value; }
};

inline std::string_view rawValue(TaskState state) {
    return rawValue(state.value);
}

template <> struct Coder<TaskState> {
    static Json encode(TaskState state, DateChannel channel) {
        return Coder<TaskState::Value>::encode(state, channel);
    }
    static TaskState decode(const Json& json, DateChannel channel) {
        return Coder<TaskState::Value>::decode(json, channel);
    }
};

/// The state's display text ("Needs approval", …).
std::string_view label(TaskState state);
TaskState::Group group(TaskState state);
/// The step of the four-step progress track: 0 start, 1 run, 2 verify, 3 review.
int stage(TaskState state);
/// Whether a task in this state takes one of the engine's slots for working agents.
bool occupiesSlot(TaskState state);

/// Whether a message to a task in this state waits in its queue for the run that is coming or going on.
bool busy(TaskState state);
/// Whether moving into this state stamps the end of the run.
bool stampsEnd(TaskState state);
/// Whether a task in this state waits for the user (and so is marked unread when it gets there).
bool needsUser(TaskState state);
/// Whether a task's diff in this state is its saved result rather than its live worktree.
bool showsSavedResult(TaskState state);
/// Whether a stopped or failed run can go on in its worktree.
bool resumable(TaskState state);
/// Whether the task's work is done: ready for review or accepted.
bool finished(TaskState state);
/// Whether the task's run is coming or going on: queued or taking a slot. A stop ends it.
bool inProgress(TaskState state);
/// Whether the task's run is in progress without waiting for the user.
bool atWork(TaskState state);

} // namespace fb
