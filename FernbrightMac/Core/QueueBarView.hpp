#pragma once
// The Expert mode's bar over the task list: pause or resume the queue, stop all, agents at once,
// archived tasks, combine.

#include "AppModel.hpp"

namespace fb {

struct QueueBarView {
    bool paused = false;
    bool canPause = true;
    Loc pauseTitle{""};
    std::string pauseSymbol;
    bool canStopAll = false;
    std::int64_t limit = 0;
    bool canLower = false, canRaise = false;
    bool showArchived = false;
    bool canCombine = false;
    /// Why the controls that need the service are off; none while they are on.
    std::optional<Loc> why;

    bool operator==(const QueueBarView&) const = default;
};

QueueBarView queueBar(const AppModel& model);
/// The whole settings record with the limit set to `value` clamped to 1…3.
CommandOp setLimit(HostSettings settings, std::int64_t value);

} // namespace fb
