#pragma once
// The activity last shown of the few tasks the user looked at last: shown again, as last known, when the
// user returns to one of them while the service does not answer.

#include "FBCore/Timeline.hpp"

#include <cstddef>
#include <deque>
#include <optional>
#include <vector>

namespace fb {

class KeptActivity {
public:
    struct Activity {
        std::vector<TimelineItem> items;
        bool hasEarlier = false;
    };

    /// Keeps `activity` as the task's latest; the task kept longest ago goes past the bound.
    void keep(const UUID& task, Activity activity);
    /// What was kept of the task, if anything.
    const Activity* find(const UUID& task) const;

    /// The tasks kept: a few, so the copies stay small.
    static constexpr std::size_t bound = 4;

private:
    /// The most recent first.
    std::deque<std::pair<UUID, Activity>> kept_;
};

} // namespace fb
