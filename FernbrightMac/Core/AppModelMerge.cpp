/*
 * Folds one sync reply into the model. The earlier state of the records it carries is noted first,
 * then records are merged and removed ones erased, and only then are the selection, cursor and
 * timeline brought in line. The first suitable merge may also pick what to show. Announcements,
 * badge and diff come last, since they must see the finished tables.
 */
#include "AppModel.hpp"

#include <algorithm>

namespace fb {

namespace {

/// Inserts or replaces each record by id; whether anything changed.
template <class Record> bool upsert(std::map<UUID, Record>& table, const std::vector<Record>& records) {
    bool changed = false;
    for (const auto& record : records) {
        // try_emplace leaves a held record as it is, so the comparison below can tell a real
        // change from a repeat. If an id comes twice in one reply, the later record wins.
        auto [at, inserted] = table.try_emplace(record.id, record);
        if (!inserted && !(at->second == record)) {
            at->second = record;
            changed = true;
        }
        changed |= inserted;
    }
    return changed;
}

template <class Record> bool erase(std::map<UUID, Record>& table, const std::vector<UUID>& removed) {
    bool changed = false;
    // The removed ids are not sorted by kind, so an id that is not in this table is passed over
    // and does not count as a change.
    for (const auto& id : removed)
        changed |= table.erase(id) > 0;
    return changed;
}

/// The current items with the new ones laid over them by seq, ascending.
std::vector<TimelineItem> mergedBySeq(const std::vector<TimelineItem>& held,
                                      const std::vector<TimelineItem>& fresh) {
    // The map both drops duplicates and sorts. Held 1, 2, 3 with fresh 3, 4 gives 1, 2, 3, 4,
    // where 3 is the fresh one because it is written last.
    std::map<std::int64_t, TimelineItem> bySeq;
    for (const auto& item : held)
        bySeq.insert_or_assign(item.seq, item);
    for (const auto& item : fresh)
        bySeq.insert_or_assign(item.seq, item);
    std::vector<TimelineItem> merged;
    merged.reserve(bySeq.size());
    for (auto& [seq, item] : bySeq)
        merged.push_back(std::move(item));
    return merged;
}

} // namespace

void AppModel::apply(const SyncReply& reply, const SyncCursor& asked) {
    // Only records the reply carries can change: the rest is neither copied nor looked at again.
    Before before{!tasks->empty(), !groups->empty(), {}, {}};
    // Must run before the tables change. An empty entry marks a record the model did not hold
    // until now.
    for (const auto& task : reply.tasks) {
        auto found = tasks->find(task.id);
        before.tasks[task.id] = found == tasks->end() ? std::nullopt : std::optional(found->second.state);
    }
    for (const auto& group : reply.groups) {
        auto found = groups->find(group.id);
        before.groups[group.id] = found == groups->end() ? std::nullopt : std::optional(found->second);
    }

    if (reply.full) {
        // Emptied and refilled as one change, so an unchanged full reply notifies nobody.
        std::map<UUID, TaskRecord> freshTasks;
        upsert(freshTasks, reply.tasks);
        tasks.set(std::move(freshTasks));
        std::map<UUID, MineGroup> freshGroups;
        upsert(freshGroups, reply.groups);
        groups.set(std::move(freshGroups));
    }
    host.set(reply.host);
    settings.set(reply.settings);
    // A full reply starts from an empty list, so projects it leaves out disappear. Otherwise known
    // projects are replaced in place, which keeps their order, and new ones go to the end.
    auto nextProjects = reply.full ? std::vector<Project>{} : projects();
    for (const auto& project : reply.projects) {
        auto at = std::find_if(nextProjects.begin(), nextProjects.end(),
                               [&](auto& p) { return p.id == project.id; });
        if (at != nextProjects.end())
            *at = project;
        else
            nextProjects.push_back(project);
    }
    std::erase_if(nextProjects, [&](const Project& p) {
        return std::find(reply.removed.begin(), reply.removed.end(), p.id) != reply.removed.end();
    });
    projects.set(std::move(nextProjects));
    if (!reply.full) {
        tasks.mutate([&](auto& table) { return upsert(table, reply.tasks); });
        groups.mutate([&](auto& table) { return upsert(table, reply.groups); });
    }
    // Erasing comes after the merge, so an id that is both sent and removed ends up gone.
    tasks.mutate([&](auto& table) { return erase(table, reply.removed); });
    groups.mutate([&](auto& table) { return erase(table, reply.removed); });

    // Checked once removals are done, so that no selection is left pointing at an erased record.
    if (selection() && !tasks->contains(*selection())) bringUp(std::nullopt);
    if (groupSelection() && !groups->contains(*groupSelection())) selectGroup(std::nullopt);

    // itemVersion is left out here and moves only with an accepted timeline, so skipping one does
    // not mark its items as received.
    cursor.mutate([&](SyncCursor& c) {
        bool changed = c.epoch != reply.epoch || c.version != reply.version;
        c.epoch = reply.epoch;
        c.version = reply.version;
        return changed;
    });

    const auto& part = reply.timeline;
    // The user may have switched tasks while the request was out. Items for A that arrive with B
    // selected are dropped, as is a timeline when the request was made for another task.
    if (part && selection() && part->task == *selection() && asked.task == selection()) {
        if (part->reset) {
            items.set(part->items);
            hasEarlier.set(part->hasEarlier);
        } else if (!part->items.empty()) {
            // Merging keeps the earlier pages loadEarlier put in front; only a reset replaces
            // them.
            items.set(mergedBySeq(items(), part->items));
        }
        live.set(part->live);
        cursor.mutate([&](SyncCursor& c) {
            // exchange returns the old version, so going from 7 to 9 reports a change and 9 to 9
            // does not.
            return std::exchange(c.itemVersion, part->itemVersion) != part->itemVersion;
        });
    }

    if (!didPickInitial() && (!link->is<Link::ready>() || reply.full)) {
        // Set even if nothing is found to pick, so a later reply cannot pull the user away from
        // where they are.
        didPickInitial.set(true);
        if (!selection() && !groupSelection()) {
            auto waiting = needsYou();
            auto working = active();
            if (!waiting.empty())
                bringUp(waiting.front().id);
            else if (!working.empty())
                bringUp(working.front().id);
            if (!selection()) {
                std::optional<UUID> group;
                // With no task picked, the first group not yet done is taken, in mineGroups order,
                // so one that needs the user comes first.
                for (const auto& candidate : mineGroups())
                    if (candidate.phase != MinePhase::done) {
                        group = candidate.id;
                        break;
                    }
                selectGroup(group);
            }
        }
    }

    announce(before);

    // Set on every merge: what is listed also follows choices made between replies (archived shown).
    env.platform.setBadge(needsYouCount());

    // Cheap to call on each merge: unless forced, it returns early while the inspector is hidden,
    // a diff is loading or the stamp is unchanged.
    refreshDiffIfNeeded(false);
}

} // namespace fb
