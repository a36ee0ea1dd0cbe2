#pragma once
// What each task state means for the engine's bookkeeping, beside `occupiesSlot`; all come from the
// one table of state facts in TaskRecord.cpp.

#include "TaskRecord.hpp"

namespace fb {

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
