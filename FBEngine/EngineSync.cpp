// Sync replies: what changed since a client's cursor, and the timeline of the task it shows.

#include "FBEngine/Engine.hpp"

#include <algorithm>
#include <limits>

namespace fb {

namespace {

constexpr std::int64_t firstWindow = 400;

template <class Record>
std::vector<Record> changedSince(const std::map<UUID, Record>& records, std::int64_t threshold) {
    // Sorted by reference, so that each record is copied once, straight into its place.
    std::vector<const Record*> changed;
    for (const auto& [id, record] : records) {
        if (record.version > threshold) changed.push_back(&record);
    }
    std::stable_sort(changed.begin(), changed.end(),
                     [](const Record* a, const Record* b) { return a->createdAt < b->createdAt; });
    std::vector<Record> list;
    list.reserve(changed.size());
    for (const Record* record : changed)
        list.push_back(*record);
    return list;
}

} // namespace

SyncReply Engine::sync(const SyncCursor& cursor) {
    bool same = cursor.epoch && *cursor.epoch == store.epoch();
    std::int64_t threshold = same ? cursor.version : -1;

    SyncReply reply;
    if (cursor.task && tasks.contains(*cursor.task)) {
        TimelineDelta delta;
        delta.task = *cursor.task;
        if (same && cursor.itemVersion != 0) {
            delta.items = store.items(*cursor.task, cursor.itemVersion);
        } else {
            delta.items = store.items(*cursor.task, std::numeric_limits<std::int64_t>::max(), firstWindow);
            delta.reset = true;
        }
        delta.itemVersion = store.version();
        if (const Run* run = runOf(*cursor.task)) delta.live = run->live;
        delta.hasEarlier = delta.reset && static_cast<std::int64_t>(delta.items.size()) == firstWindow;
        reply.timeline = std::move(delta);
    }
    reply.projects = changedSince(projects, threshold);
    reply.tasks = changedSince(tasks, threshold);
    reply.groups = changedSince(groups, threshold);
    if (same) {
        for (const Removal& removal : removed) {
            if (removal.version > threshold) reply.removed.push_back(removal.id);
        }
    }
    reply.epoch = store.epoch();
    reply.version = store.version();
    reply.full = !same;
    reply.host = info();
    reply.settings = settings;
    return reply;
}

} // namespace fb
