// Sync replies against a walk of every record, on a fixed data set: tasks in every state, two projects,
// groups, deletions of each kind, and changes after the client's cursor. The engine finds the changed
// records through its version index and writes the reply from the records where they lie; every reply
// must be the walk's, byte for byte.

#include "LiveTaskFixture.hpp"

#include "FBStore/Store.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace fb::test {
namespace {

/// The records whose version passed the threshold, found by looking at every stored one of them, in the order
/// of their creation (ties by id).
template <class Record> std::vector<Record> walk(std::vector<Record> records, std::int64_t threshold) {
    std::erase_if(records, [&](const Record& record) { return record.version <= threshold; });
    std::sort(records.begin(), records.end(), [](const Record& a, const Record& b) { return a.id < b.id; });
    std::stable_sort(records.begin(), records.end(),
                     [](const Record& a, const Record& b) { return a.createdAt < b.createdAt; });
    return records;
}

TaskRecord taskIn(const UUID& project, TaskState state, int n) {
    // Every third task shares its creation time with the two before it.
    Date created = Date::fromUnixSeconds(1'700'000'000 + n / 3);
    auto task =
        TaskRecord::make(UUID::random(), project, n % 5 == 0 ? TaskKind::integration : TaskKind::agent,
                         "Task " + std::to_string(n), "Fix the \"login\" page – naïve\tfirst\n表示",
                         AgentKind::claude, "opus", AccessMode::supervised, created);
    task.state = state;
    task.updatedAt = created.adding(30.125);
    task.activity = n % 2 ? "Working" : "";
    task.queued = {task.prompt};
    if (n % 4 == 1) task.endedAt = created.adding(99.5);
    return task;
}

class EngineSyncTests : public EngineFixture {
protected:
    UUID kept;    ///< a project that stays
    UUID dropped; ///< a project that is removed with its tasks and group
    UUID shown;   ///< the task the client shows
    UUID deleted; ///< a task deleted on its own
    UUID group;   ///< the group of the project that stays
    std::vector<UUID> keptTasks;
    std::vector<UUID> droppedTasks; ///< by id, the order in which the engine removes them
    UUID droppedGroup;
    /// Every removal so far, with the change version its command took.
    std::vector<std::pair<std::int64_t, UUID>> removals;

    /// Writes the data set into the store and opens the engine on it.
    void build() {
        storeRecords([&](Store& store) {
            auto a = Project::make(UUID::random(), "app", root.path.string(), "npm test", "",
                                   Date::fromUnixSeconds(1'700'000'000));
            auto b = Project::make(UUID::random(), "site", root.path.string(), "", "make",
                                   Date::fromUnixSeconds(1'700'000'000));
            kept = a.id;
            dropped = b.id;
            for (Project* project : {&a, &b}) {
                project->version = store.bump();
                store.save(*project);
            }
            int n = 0;
            for (TaskState::Value state : allCases<TaskState::Value>()) {
                TaskRecord task = taskIn(a.id, state, n++);
                task.version = store.bump();
                store.save(task);
                keptTasks.push_back(task.id);
            }
            for (int k = 0; k < 2; ++k) {
                TaskRecord task = taskIn(b.id, TaskState::stopped, n++);
                task.version = store.bump();
                store.save(task);
                droppedTasks.push_back(task.id);
            }
            std::sort(droppedTasks.begin(), droppedTasks.end());
            shown = keptTasks.at(8);
            deleted = keptTasks.at(9);
            for (int i = 0; i < 5; ++i)
                store.put(TimelineItem::make(shown, 1, ItemKind::system, ItemStatus::info,
                                             "line " + std::to_string(i), "", "",
                                             Date::fromUnixSeconds(1'700'000'100 + i)));
            for (const UUID& project : {a.id, b.id}) {
                auto group = MineGroup::make(UUID::random(), project, "Group", "Build it", {}, 10,
                                             AccessMode::supervised, Date::fromUnixSeconds(1'700'000'000));
                group.version = store.bump();
                store.save(group);
                (project == a.id ? this->group : droppedGroup) = group.id;
            }
        });
    }

    /// The reply as the walk makes it: every list by looking at every stored record and every removal the
    /// test made, the rest as the engine has it.
    SyncReply expected(const SyncCursor& cursor) {
        return on([&] {
            SyncReply reply = engine->sync(cursor);
            std::int64_t threshold = reply.full ? -1 : cursor.version;
            auto store = inside().stored();
            reply.projects = walk(store.projects(), threshold);
            reply.tasks = walk(store.tasks(), threshold);
            reply.groups = walk(store.groups(), threshold);
            reply.removed.clear();
            if (!reply.full)
                for (const auto& [version, id] : removals)
                    if (version > threshold) reply.removed.push_back(id);
            return reply;
        });
    }
    /// Runs a command that removes `ids`, which take the change version it leaves.
    void remove(CommandOp op, const std::vector<UUID>& ids) {
        EXPECT_TRUE(command(std::move(op)).ok);
        std::int64_t version = sync(SyncCursor{}).version;
        for (const UUID& id : ids)
            removals.emplace_back(version, id);
    }

    std::string wire(const SyncReply& reply) {
        return toJsonText(Response{Response::sync{reply}}, DateChannel::wire);
    }
    std::string answered(const SyncCursor& cursor) {
        return run(engine->answer(Request{Request::sync{cursor}}, "local", std::nullopt));
    }
};

TEST_F(EngineSyncTests, EveryReplyIsTheWalksByteForByte) {
    build();
    auto [epoch, opened] = on([&] {
        return std::pair{inside().stored().epoch(), inside().stored().version()};
    });
    std::int64_t itemVersion = sync({epoch, opened, shown, 0}).timeline->itemVersion;

    // After the cursor: saves, a state change with a note on the shown task, a deleted task, a removed
    // project with its tasks and group.
    made(CommandOp{CommandOp::rename{keptTasks.at(2), "Renamed"}});
    made(CommandOp{CommandOp::accept{shown}});
    made(CommandOp{CommandOp::groupFlag{group, true}});
    remove(CommandOp{CommandOp::deleteTask{deleted, false, false}}, {deleted});
    remove(CommandOp{CommandOp::removeProject{dropped}},
           {droppedTasks.at(0), droppedTasks.at(1), droppedGroup, dropped});
    made(CommandOp{CommandOp::flag{keptTasks.at(2), std::nullopt, std::nullopt, std::nullopt}});
    std::int64_t now = sync(SyncCursor{}).version;

    std::vector<SyncCursor> cursors = {
        {std::nullopt, 0, std::nullopt, 0},        // first sync
        {std::nullopt, 0, shown, 0},               // first sync showing a task
        {UUID::random(), now, shown, itemVersion}, // an epoch from before a restart
        {epoch, now, shown, now},                  // nothing changed
        {epoch, now + 5, std::nullopt, 0},         // a version from the future
        {epoch, opened, deleted, itemVersion},     // the shown task is gone
        {epoch, opened, shown, itemVersion},
        {epoch, std::numeric_limits<std::int64_t>::max(), shown, 0},
        {epoch, std::numeric_limits<std::int64_t>::min(), std::nullopt, 0},
    };
    for (std::int64_t version = 0; version <= now; ++version)
        cursors.push_back({epoch, version, std::nullopt, 0});

    for (const SyncCursor& cursor : cursors) {
        SCOPED_TRACE(toJsonText(cursor, DateChannel::wire));
        SyncReply walked = expected(cursor);
        EXPECT_EQ(wire(sync(cursor)), wire(walked));
        EXPECT_EQ(answered(cursor), wire(walked));
    }

    // The cases above really met what they are named for.
    SyncReply since = expected({epoch, opened, std::nullopt, 0});
    EXPECT_EQ(since.removed.size(), 5u) << "the task, then the project's two tasks, its group and itself";
    EXPECT_EQ(since.tasks.size(), 2u);
    EXPECT_EQ(since.groups.size(), 1u);
    SyncReply full = expected({});
    EXPECT_EQ(full.tasks.size(), keptTasks.size() - 1);
    EXPECT_NE(std::adjacent_find(
                  full.tasks.begin(), full.tasks.end(),
                  [](const TaskRecord& a, const TaskRecord& b) { return a.createdAt == b.createdAt; }),
              full.tasks.end())
        << "tasks of equal creation times";
    SyncReply unchanged = expected({epoch, now, shown, now});
    EXPECT_TRUE(unchanged.tasks.empty());
    EXPECT_TRUE(unchanged.timeline->items.empty());
    EXPECT_EQ(expected({epoch, opened, shown, itemVersion}).timeline->items.size(), 1u)
        << "the acceptance's note after it";
    EXPECT_EQ(strayState(), "");
}

TEST_F(EngineSyncTests, AReplyThatCannotBeWrittenIsNoReplyAtAll) {
    build();
    ASSERT_NO_THROW(answered({}));
    // The agent reports a window whose figure is no number, which the engine holds.
    auto session = std::make_shared<RecordingSession>();
    UUID generation = on([&] { return inside().opened(shown, session); });
    UsageLimit limit;
    limit.windows = {UsageWindow{"week", "weekly", std::nan(""), std::nullopt, 10080}};
    run(inside().deliver(shown, generation, AgentEvent{AgentEvent::limit{limit}}));
    EXPECT_THROW(answered({}), EncodeError);
}

} // namespace
} // namespace fb::test
