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
#include <functional>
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

/// The changes since a cursor. `List` holds the records: owned copies in a `SyncReply`, or references
/// to records that outlive the reply where it is written out at once.
template <template <class> class List> struct SyncReplyOf {
    UUID epoch;
    std::int64_t version = 0;
    bool full = false; ///< the lists hold every record, not only the changed ones
    HostInfo host;
    HostSettings settings;
    List<Project> projects;    ///< ascending createdAt
    List<TaskRecord> tasks;    ///< ascending createdAt
    std::vector<UUID> removed; ///< in the order of deletion; empty when full
    std::optional<TimelineDelta> timeline;
    List<MineGroup> groups; ///< ascending createdAt; reads tolerantly

    bool operator==(const SyncReplyOf&) const = default;
    FB_FIELDS(SyncReplyOf, epoch, version, full, host, settings, projects, tasks, removed, timeline, groups)
    FB_TOLERANT(groups)
};

template <class T> using Copies = std::vector<T>;
template <class T> using References = std::vector<std::reference_wrapper<const T>>;

using SyncReply = SyncReplyOf<Copies>;
/// A reply that refers to the records it lists: written out before they can change.
using SyncView = SyncReplyOf<References>;

/// A referred record is written as the record itself; it is never read back.
template <class T> struct Coder<std::reference_wrapper<const T>> {
    static Json encode(const T& v, DateChannel channel) { return Coder<T>::encode(v, channel); }
    static void write(JsonWriter& w, const T& v, DateChannel channel) { writeJson(w, v, channel); }
};

} // namespace fb
