// What a run cut off by the end of an earlier engine left open in its timeline is closed at the start.

#include "EngineFixture.hpp"

#include "FBStore/Store.hpp"

#include <map>

namespace fb::test {
namespace {

class EngineRecoveryItems : public EngineFixture {};

TEST_F(EngineRecoveryItems, ItemsACutOffRunLeftOpenAreClosedAsFailed) {
    UUID project = addProject(makeRepo("repo"));
    ASSERT_TRUE(command(CommandOp{CommandOp::setQueuePaused{true}}).ok);
    UUID cut = made(CommandOp{CommandOp::createTask{newTask(project, "work")}});

    // The engine ended while the agent ran a command and asked for another, in the task's second attempt.
    std::map<std::string, TimelineItem> left;
    storeRecords([&](Store& store) {
        for (TaskRecord task : store.tasks()) {
            if (task.id != cut) continue;
            task.state = TaskState::running;
            task.worktree = "/nowhere";
            task.attempt = 2;
            task.version = store.bump();
            store.save(task);
        }
        auto put = [&](std::int64_t attempt, ItemKind kind, ItemStatus status, const std::string& text) {
            left[text] = store.put(TimelineItem::make(cut, attempt, kind, status, text, "", text, clock));
        };
        put(1, ItemKind::command, ItemStatus::running, "an earlier attempt's");
        put(2, ItemKind::command, ItemStatus::running, "make test");
        put(2, ItemKind::approval, ItemStatus::running, "rm -rf build");
        put(2, ItemKind::command, ItemStatus::ok, "ls");
        put(2, ItemKind::agent, ItemStatus::ok, "Working on it.");
    });

    EXPECT_EQ(taskOf(cut).state, TaskState::attention);
    std::map<std::string, TimelineItem> now;
    for (const TimelineItem& item : itemsOf(cut))
        now[item.text] = item;
    for (const char* closed : {"an earlier attempt's", "make test", "rm -rf build"}) {
        SCOPED_TRACE(closed);
        ASSERT_TRUE(now.contains(closed));
        EXPECT_EQ(now[closed].status, ItemStatus::failed);
        EXPECT_EQ(now[closed].seq, left[closed].seq);
        EXPECT_GT(now[closed].version, left[closed].version) << "clients see it changed";
    }
    for (const char* finished : {"ls", "Working on it."})
        EXPECT_EQ(now[finished], left[finished]) << finished;
    // The restart's own note comes after them.
    EXPECT_EQ(itemsOf(cut).back().text, taskOf(cut).note);
}

} // namespace
} // namespace fb::test
