// Saving tasks, projects and groups with a new change version, timeline items, and the state change.

#include "FBEngine/EngineInternals.hpp"

#include "FBCore/Assert.hpp"
#include "FBCore/HostLog.hpp"
#include "FBCore/Subprocess.hpp"
#include "FBCore/Unicode.hpp"

#include <asio/post.hpp>

#include <unistd.h>

#include <cstdlib>

namespace fb {

// Writes the engine's records to the store and then to the maps in memory, and carries a task from
// one state to the next. A record is stamped with a fresh change version, stored, and only then
// put into its map. The save functions log a failed write and keep the record in memory anyway,
// while the commit functions let the error out and leave memory as it was. State changes take one
// of these two ways, then end the run, free its slot and wake the group where that applies. A task
// or timeline item that could not be stored leads to a halt of its task.
void Engine::log(const std::string& message) const {
    hostLog(message);
}

namespace {

/// Stamps the record with a new change version and writes it; the store's failure is thrown.
template <class Record> void write(Store& store, Record& record) {
    // The bump and the save share one transaction, so a record is not stored apart from its
    // version. The version is set on the caller's own object, so the copy it then puts into memory
    // carries the same number.
    store.transaction([&] {
        record.version = store.bump();
        store.save(record);
    });
}

void trimReports(MineGroup& group) {
    // Entries go from the front, just as many as exceed the limit: with three too many, the first
    // three are erased and the rest keep their order.
    if (group.reports.size() > MineGroup::reportLimit) {
        group.reports.erase(group.reports.begin(),
                            group.reports.end() - static_cast<std::ptrdiff_t>(MineGroup::reportLimit));
    }
}

} // namespace

// For changes the engine makes by itself: memory takes the record even when the store fails, and
// the failure's text is returned instead of thrown. Callers that must not go on without a stored
// record use commit.
std::optional<std::string> Engine::save(TaskRecord task) {
    FB_ASSERT(onEngineThread());
    task.updatedAt = now();
    std::optional<std::string> failure;
    try {
        write(store, task);
    } catch (const std::exception& error) {
        failure = error.what();
        log("could not save task " + task.shortID() + ": " + *failure);
    }
    // Copied first, because the next statement moves the record away.
    const UUID id = task.id;
    versions.tasks.put(tasks, std::move(task));
    if (failure) unsaved(id, *failure);
    return failure;
}

// Called after a failed write of a task or one of its timeline items. The insert doubles as the
// check: it reports false when a halt for this task is already under way, and the call then does
// nothing.
void Engine::unsaved(const UUID& task, const std::string& failure) {
    // The halt writes again, and fails again while the store is full: one halt at a time per task.
    if (!tasks.contains(task) || !unsavedTasks.insert(task).second) return;
    // Posted: the caller goes on with the run it is in the middle of before the halt ends it.
    asio::post(executor(), [this, task, note = "The task could not be saved: " + failure]() mutable {
        spawn(haltUnsaved(task, std::move(note)));
    });
}

asio::awaitable<void> Engine::haltUnsaved(UUID task, std::string note) {
    co_await halt(task, TaskState::attention, std::move(note));
    // Erased only once the halt is through, so that failed writes during the halt still find the
    // task listed and start no second one.
    unsavedTasks.erase(task);
}

// A failed write is only logged; unlike a task, a project has no run to halt.
void Engine::save(Project project) {
    FB_ASSERT(onEngineThread());
    try {
        write(store, project);
    } catch (const std::exception& error) {
        log(std::string("could not save project: ") + error.what());
    }
    versions.projects.put(projects, std::move(project));
}

void Engine::save(MineGroup group) {
    FB_ASSERT(onEngineThread());
    // Trimmed before the write, so the store and memory hold the same shortened list.
    trimReports(group);
    group.updatedAt = now();
    try {
        write(store, group);
    } catch (const std::exception& error) {
        log("could not save group " + group.shortID() + ": " + error.what());
    }
    versions.groups.put(groups, std::move(group));
}

// For changes that must not stand unless stored, such as the user's answer to a card. A failed
// write throws before the map is touched, so the old record stays in force and the caller can
// report the error.
void Engine::commit(TaskRecord task) {
    FB_ASSERT(onEngineThread());
    task.updatedAt = now();
    write(store, task);
    versions.tasks.put(tasks, std::move(task));
}

void Engine::commit(Project project) {
    FB_ASSERT(onEngineThread());
    write(store, project);
    versions.projects.put(projects, std::move(project));
}

void Engine::commit(MineGroup group) {
    FB_ASSERT(onEngineThread());
    trimReports(group);
    group.updatedAt = now();
    write(store, group);
    versions.groups.put(groups, std::move(group));
}

TimelineItem Engine::put(TimelineItem item) {
    FB_ASSERT(onEngineThread());
    // Taken before the item is moved into the store, since the handler below still needs to know
    // whose item failed.
    const UUID task = item.taskID;
    try {
        return store.put(std::move(item));
    } catch (const std::exception& error) {
        // Schedules the halt of the task and still rethrows, so the caller never takes the item
        // for stored.
        unsaved(task, error.what());
        throw;
    }
}

TimelineItem Engine::add(TimelineItem item) {
    FB_ASSERT(onEngineThread());
    return timeline.add(std::move(item));
}

void Engine::upsert(const UUID& task, const std::string& native, ItemKind kind,
                    const std::function<void(TimelineItem&)>& edit) {
    FB_ASSERT(onEngineThread());
    timeline.upsert(task, native, kind, edit);
}

// Points at the live record, not a copy, and is null for an unknown task. Copy what is needed
// before a co_await, since other work may change or remove the record meanwhile.
const TaskRecord* Engine::taskRecord(const UUID& task) const {
    auto found = tasks.find(task);
    return found == tasks.end() ? nullptr : &found->second;
}

void Engine::storeLimits(const std::map<std::string, UsageLimit>& stored) {
    store.save(stored);
    store.bump();
}

// An unknown task counts as being on its first attempt, so a note can still be made for it.
std::int64_t Engine::attemptOf(const UUID& task) const {
    auto found = tasks.find(task);
    return found == tasks.end() ? 1 : found->second.attempt;
}

TimelineItem Engine::note(const UUID& task, std::string text, ItemKind kind, ItemStatus status,
                          std::string detail) {
    return add(TimelineItem::make(task, attemptOf(task), kind, status, std::move(text), std::move(detail), "",
                                  now()));
}

std::optional<std::string> Engine::move(const UUID& id, TaskState to, std::string activity,
                                        std::optional<std::string> note,
                                        const std::function<void(TaskRecord&)>& edit) {
    return transition(id, to, std::move(activity), std::move(note), edit, false);
}

void Engine::commitMove(const UUID& id, TaskState to, std::string activity, std::optional<std::string> note,
                        const std::function<void(TaskRecord&)>& edit) {
    transition(id, to, std::move(activity), std::move(note), edit, true);
}

// Does the work of both move and commitMove; byUser picks whether a failed write throws or is
// returned. An unknown task is passed over without an error in either case.
std::optional<std::string> Engine::transition(const UUID& id, TaskState to, std::string activity,
                                              std::optional<std::string> note,
                                              const std::function<void(TaskRecord&)>& edit, bool byUser) {
    FB_ASSERT(onEngineThread());
    auto found = tasks.find(id);
    if (found == tasks.end()) return std::nullopt;
    TaskRecord task = found->second;
    TaskState old = task.state;
    task.enter(to, now());
    task.activity = std::move(activity);
    if (note) task.note = std::move(*note);
    // Runs after the state, activity and note are set, so the edit sees the new values and may
    // override them, and its changes go out in the same write.
    if (edit) edit(task);
    std::optional<UUID> group = task.group;
    std::optional<std::string> failure;
    // When commit throws, nothing below happens: the run goes on, no slot is freed and the group
    // is not advanced.
    if (byUser)
        commit(std::move(task));
    else
        failure = save(std::move(task));
    if (!occupiesSlot(to)) {
        // The run is over; whoever ended it has already shut its session down.
        [[maybe_unused]] std::optional<Run> ended = endRun(id);
        FB_ASSERT(!ended || !ended->session);
    }
    // Only a step out of a slot makes room for another task; a move between two states that both
    // hold a slot, or both hold none, starts no scheduling.
    if (occupiesSlot(old) && !occupiesSlot(to)) schedule();
    if (group) spawn(mine.advance(*group));
    return failure;
}

// Keeps the first line only, cut to 140 characters with an ellipsis after them: a line of 200
// characters becomes its first 140 plus the mark. An unchanged text returns early, which spares a
// write and a new change version.
void Engine::activity(const UUID& id, std::string_view text) {
    constexpr std::size_t limit = 140;
    auto found = tasks.find(id);
    if (found == tasks.end()) return;
    auto lines = unicode::split(text, unicode::isNewline);
    std::string_view line = lines.empty() ? text : lines.front();
    auto kept = unicode::firstCharacters(line, limit);
    std::string next = kept.size() < line.size() ? std::string(kept) + "\u2026" : std::string(line);
    if (next == found->second.activity) return;
    TaskRecord task = found->second;
    task.activity = std::move(next);
    save(std::move(task));
}

// Asked by coroutines after a wait: the task may have been stopped and started again meanwhile,
// and the generation tells the run they began with from a later one.
bool Engine::current(const UUID& task, const UUID& generation) const {
    const Run* run = runOf(task);
    return run && run->generation == generation && tasks.contains(task);
}

// Replaces only the user's own tilde: "~" and "~/src" get the home folder in front, while
// "~other/src" and paths without a leading tilde come back unchanged.
std::string Engine::expand(const std::string& path) {
    if (path.empty() || path[0] != '~') return path;
    if (path.size() > 1 && path[1] != '/') return path;
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + path.substr(1);
}

} // namespace fb
