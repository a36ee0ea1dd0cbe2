#pragma once
// Polling for changes: the cursor of what a client has seen, and the changes since it.

#include "Coding.hpp"
#include "HostSettings.hpp"
#include "Mine.hpp"
#include "Project.hpp"
#include "TaskRecord.hpp"
#include "Timeline.hpp"
#include "WireHostInfo.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace fb {

struct SyncCursor {
    std::optional<UUID> epoch;    ///< none before the first reply
    std::int64_t version = 0;     ///< the version of the last reply taken
    std::optional<UUID> task;     ///< the task whose timeline the client shows
    std::int64_t itemVersion = 0; ///< 0: the client holds none of that timeline

    bool operator==(const SyncCursor&) const = default;
    FB_FIELDS(SyncCursor, epoch, version, task, itemVersion)
};

/// The timeline of the task a client shows.
struct TimelineDelta {
    UUID task;
    std::vector<TimelineItem> items; ///< ascending seq
    std::int64_t itemVersion = 0;    ///< the reply's version
    LiveState live;
    bool reset = false;      ///< items replace what the client holds
    bool hasEarlier = false; ///< a full reset window: older items may exist

    bool operator==(const TimelineDelta&) const = default;
    FB_FIELDS(TimelineDelta, task, items, itemVersion, live, reset, hasEarlier)
};

struct SyncReply {
    UUID epoch;
    std::int64_t version = 0;
    bool full = false; ///< the lists hold every record, not only the changed ones
    HostInfo host;
    HostSettings settings;
    std::vector<Project> projects; ///< ascending createdAt
    std::vector<TaskRecord> tasks; ///< ascending createdAt
    std::vector<UUID> removed;     ///< in the order of deletion; empty when full
    std::optional<TimelineDelta> timeline;
    std::vector<MineGroup> groups; ///< ascending createdAt; reads tolerantly

    bool operator==(const SyncReply&) const = default;
    FB_FIELDS(SyncReply, epoch, version, full, host, settings, projects, tasks, removed, timeline, groups)
    FB_TOLERANT(groups)
};

} // namespace fb
