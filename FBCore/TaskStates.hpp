#pragma once
// What each task state means for the engine's bookkeeping, beside `occupiesSlot`; all are read from the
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

} // namespace fb
