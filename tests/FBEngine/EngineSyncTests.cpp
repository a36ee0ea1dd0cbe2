// Sync replies against a walk of every record, on a fixed data set: tasks in every state, two projects,
// groups, deletions of each kind, and changes after the client's cursor. The engine finds the changed
// records through its version index and writes the reply from the records where they lie; every reply
// must be the walk's, byte for byte.

#include "EngineFixture.hpp"

#include "FBStore/Store.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace fb::test {
namespace {

/// The records whose version passed the threshold, found by looking at every one of them.
template <class Record>
std::vector<Record> walk(const std::map<UUID, Record>& records, std::int64_t threshold) {
    std::vector<Record> list;
    for (const auto& [id, record] : records)
        if (record.version > threshold) list.push_back(record);
    std::stable_sort(list.begin(), list.end(),
                     [](const Record& a, const Record& b) { return a.createdAt < b.createdAt; });
    return list;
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

    /// Writes the data set into the store and opens the engine on it.
    void build() {
        close();
        {
            Store store(data, [this] { return clock; });
            auto a = Project::make(UUID::random(), "app", root.string(), "npm test", "",
                                   Date::fromUnixSeconds(1'700'000'000));
            auto b = Project::make(UUID::random(), "site", root.string(), "", "make",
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
            }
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
                if (project == a.id) this->group = group.id;
            }
        }
        open();
    }

    /// The reply as the walk makes it: every list by looking at every record, the rest as the engine has it.
    SyncReply expected(const SyncCursor& cursor) {
        return on([&] {
            SyncReply reply = engine->sync(cursor);
            std::int64_t threshold = reply.full ? -1 : cursor.version;
            reply.projects = walk(inside().projects, threshold);
            reply.tasks = walk(inside().tasks, threshold);
            reply.groups = walk(inside().groups, threshold);
            reply.removed.clear();
            if (!reply.full)
                for (const Engine::Removal& removal : inside().removed)
                    if (removal.version > threshold) reply.removed.push_back(removal.id);
            return reply;
        });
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
    auto [epoch, opened] = on([&] { return std::pair{inside().store.epoch(), inside().store.version()}; });
    std::int64_t itemVersion = sync({epoch, opened, shown, 0}).timeline->itemVersion;

    // After the cursor: saves, a state change, a deleted task, a removed project with its task and group.
    on([&] {
        TaskRecord renamed = inside().tasks.at(keptTasks.at(2));
        renamed.title = "Renamed";
        inside().save(renamed);
        inside().move(keptTasks.at(0), TaskState::cancelled, "");
        inside().note(shown, "one more", ItemKind::system, ItemStatus::info);
        MineGroup designing = inside().groups.at(group);
        designing.activity = "Designing";
        inside().save(designing);
        return 0;
    });
    EXPECT_TRUE(command(CommandOp{CommandOp::deleteTask{deleted, false, false}}).ok);
    EXPECT_TRUE(command(CommandOp{CommandOp::removeProject{dropped}}).ok);
    on([&] {
        inside().save(inside().tasks.at(keptTasks.at(2)));
        return 0;
    });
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
        << "the note after it";
    EXPECT_EQ(strayState(), "");
}

TEST_F(EngineSyncTests, AReplyThatCannotBeWrittenIsNoReplyAtAll) {
    build();
    on([&] {
        inside().settings.defaultBudget = std::nan("");
        return 0;
    });
    EXPECT_THROW(answered({}), EncodeError);
}

} // namespace
} // namespace fb::test
