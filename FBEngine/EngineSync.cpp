// Sync replies: what changed since a client's cursor, and the timeline of the task it shows.

#include "FBEngine/EngineInternals.hpp"

#include <algorithm>
#include <limits>

namespace fb {

namespace {

// Builds a reply from the client's cursor: records and deletions newer than its version, plus
// timeline items for the task it shows. A cursor from another epoch cannot be compared, so it gets
// every record and a fresh timeline window, whose size is this limit. syncView collects references
// into the engine's tables, sync turns them into copies that can outlive a change, and syncText
// writes them straight to JSON.
constexpr std::int64_t firstWindow = 400;

/// The records changed after the threshold, oldest `createdAt` first; equal times in the order of ids.
template <class Record>
References<Record> changedSince(const std::map<UUID, Record>& records, const VersionIndex& index,
                                std::int64_t threshold) {
    // Sorting pointers leaves the records in place, and the tie on ids gives the same order each
    // time.
    std::vector<const Record*> changed = index.after(records, threshold);
    std::sort(changed.begin(), changed.end(), [](const Record* a, const Record* b) {
        if (a->createdAt != b->createdAt) return a->createdAt < b->createdAt;
        return a->id < b->id;
    });
    References<Record> list;
    list.reserve(changed.size());
    for (const Record* record : changed)
        list.push_back(std::cref(*record));
    return list;
}

template <class Record> std::vector<Record> copies(const References<Record>& list) {
    return std::vector<Record>(list.begin(), list.end());
}

} // namespace

// The view refers to live records, so it must be used up before the tables change.
SyncView Engine::syncView(const SyncCursor& cursor) {
    bool same = cursor.epoch && *cursor.epoch == store.epoch();
    // With the same epoch and version 7, only changes from 8 on are sent. In another epoch, -1
    // lies below version 0, so nothing is held back.
    std::int64_t threshold = same ? cursor.version : -1;
    // Read once, so the reply and its timeline carry the same version for the next cursor.
    std::int64_t version = store.version();

    SyncView reply;
    if (cursor.task && tasks.contains(*cursor.task)) {
        TimelineDelta delta;
        delta.task = *cursor.task;
        if (same && cursor.itemVersion != 0) {
            // No stored item is newer than the store's version: a client that has seen it needs no look.
            if (cursor.itemVersion < version) delta.items = store.items(*cursor.task, cursor.itemVersion);
        } else {
            // The largest integer sets no upper bound, so only the window size limits the first
            // load.
            delta.items = store.items(*cursor.task, std::numeric_limits<std::int64_t>::max(), firstWindow);
            delta.reset = true;
        }
        delta.itemVersion = version;
        if (const Run* run = runOf(*cursor.task)) delta.live = run->live;
        // A full window of 400 suggests there is more, while 399 does not. Incremental replies
        // leave this false.
        delta.hasEarlier = delta.reset && static_cast<std::int64_t>(delta.items.size()) == firstWindow;
        reply.timeline = std::move(delta);
    }
    reply.projects = changedSince(projects, versions.projects, threshold);
    reply.tasks = changedSince(tasks, versions.tasks, threshold);
    reply.groups = changedSince(groups, versions.groups, threshold);
    // With deletions at versions 3, 5 and 9 and a threshold of 5, only the last is sent. A full
    // reply lists none, since it carries all the records that exist.
    if (same) {
        // Deletions are kept in the order of their versions.
        auto first = std::partition_point(removed.begin(), removed.end(), [&](const Removal& removal) {
            return removal.version <= threshold;
        });
        for (auto it = first; it != removed.end(); ++it)
            reply.removed.push_back(it->id);
    }
    reply.epoch = store.epoch();
    reply.version = version;
    reply.full = !same;
    reply.host = info();
    reply.settings = settings;
    return reply;
}

SyncReply Engine::sync(const SyncCursor& cursor) {
    SyncView view = syncView(cursor);
    // The view owns its host, settings, removals and timeline, so these are moved. The records
    // still belong to the engine and are copied.
    return SyncReply{view.epoch,
                     view.version,
                     view.full,
                     std::move(view.host),
                     std::move(view.settings),
                     copies(view.projects),
                     copies(view.tasks),
                     std::move(view.removed),
                     std::move(view.timeline),
                     copies(view.groups)};
}

// Skips the copies sync makes, because the text is finished before this call returns.
std::string Engine::syncText(const SyncCursor& cursor) {
    return toJsonText(std::variant<SyncAnswer<SyncView>>{SyncAnswer<SyncView>{syncView(cursor)}},
                      DateChannel::wire);
}

} // namespace fb
