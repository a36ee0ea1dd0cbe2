// What a run cut off by the end of an earlier engine left behind is tidied at the start: the items it left
// open, and an index lock in its worktree that no live process holds.

#include "EngineFixture.hpp"

#include "FBStore/Store.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <map>

namespace fb::test {
namespace {

class EngineCutOffRun : public EngineFixture {};

TEST_F(EngineCutOffRun, ItemsACutOffRunLeftOpenAreClosedAsFailed) {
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

TEST_F(EngineCutOffRun, AnIndexLockNoLiveProcessHoldsIsRemoved) {
    auto repo = makeRepo("repo");
    UUID project = addProject(repo);
    ASSERT_TRUE(command(CommandOp{CommandOp::setQueuePaused{true}}).ok);
    UUID left = made(CommandOp{CommandOp::createTask{newTask(project, "left")}});
    UUID held = made(CommandOp{CommandOp::createTask{newTask(project, "held")}});
    std::map<UUID, std::filesystem::path> locks;
    for (auto [id, name] : {std::pair{left, "left"}, std::pair{held, "held"}}) {
        auto worktree = root.path / "trees" / name;
        git(repo, {"worktree", "add", "-q", "-b", std::string("fern/") + name, worktree.string()});
        locks[id] = repo / ".git" / "worktrees" / name / "index.lock";
        std::ofstream(locks[id]) << "";
    }
    // A git still at work in one worktree holds its lock open.
    int open = ::open(locks[held].c_str(), O_RDONLY);
    ASSERT_GE(open, 0);

    // The engine ended while both tasks ran.
    storeRecords([&](Store& store) {
        for (TaskRecord task : store.tasks()) {
            task.state = TaskState::running;
            task.worktree = (root.path / "trees" / (task.id == left ? "left" : "held")).string();
            task.version = store.bump();
            store.save(task);
        }
    });
    EXPECT_EQ(taskOf(left).state, TaskState::attention);
    EXPECT_FALSE(std::filesystem::exists(locks[left]));
    EXPECT_TRUE(std::filesystem::exists(locks[held]));
    ::close(open);
}

} // namespace
} // namespace fb::test
