// The record of commits that hold confined agents' work: kept past their tasks, gone with their project,
// and made from the tasks' marks of a database that had only those.

#include "StoreFixture.hpp"

#include <gmock/gmock.h>

namespace fb {
namespace {

using testing::ElementsAre;
using testing::UnorderedElementsAre;

class StoreConfinedTest : public test::StoreFixture {};

TEST_F(StoreConfinedTest, RecordedCommitsOutliveTheirTasksAndGoWithTheirProject) {
    UUID project = UUID::random(), other = UUID::random();
    UUID task = addTask(project);
    store.saveCagedWork(task, {AgentKind::opencode});
    ConfinedCommit saved{project, std::string(40, 'a'), {AgentKind::opencode, AgentKind::dsh}, false};
    ConfinedCommit elsewhere{other, std::string(40, 'b'), {AgentKind::dsh}, false};
    store.save(saved);
    store.save(elsewhere);

    store.deleteTask(task);
    EXPECT_TRUE(store.cagedWork().empty());
    EXPECT_THAT(store.confinedCommits(), UnorderedElementsAre(saved, elsewhere));

    // Saved again, the same commit is one row that takes the new record.
    saved.accepted = true;
    store.save(saved);
    EXPECT_THAT(store.confinedCommits(), UnorderedElementsAre(saved, elsewhere));

    store.deleteProject(project);
    EXPECT_THAT(store.confinedCommits(), ElementsAre(elsewhere));
    // A store that never marked tasks has no branches of theirs to record.
    EXPECT_FALSE(store.markedBranchesPending());
}

TEST_F(StoreConfinedTest, ATaskMarkedNoLongerHoldsItsWorktreesWorkOnceTheMarkIsCleared) {
    UUID task = addTask();
    store.saveCagedWork(task, {AgentKind::dsh});
    store.saveCagedWork(task, {});
    EXPECT_TRUE(store.cagedWork().empty());
    EXPECT_EQ(*raw.scalar("SELECT count(*) FROM meta WHERE key LIKE 'cagedWork:%'"), "0");
}

TEST(StoreConfinedMigrationTest, TheSavedResultsOfTasksMarkedBeforeAreRecorded) {
    test::TempFolder folder;
    UUID project = UUID::random();
    const std::string head(40, 'c');
    UUID marked = UUID::random(), unsaved = UUID::random(), plain = UUID::random();
    {
        Store store(folder.path);
        auto make = [&](const UUID& id, bool saved) {
            auto task = TaskRecord::make(id, project, TaskKind::agent, "Task", "Do it", AgentKind::dsh, "",
                                         AccessMode::supervised, Date::fromUnixSeconds(1'700'000'000));
            if (saved) task.result = ResultInfo{std::string(40, '0'), head};
            store.save(task);
        };
        make(marked, true);
        make(unsaved, false);
        make(plain, true);
        store.saveCagedWork(marked, {AgentKind::dsh, AgentKind::opencode});
        store.saveCagedWork(unsaved, {AgentKind::dsh});
    }
    // As a database written before commits were recorded.
    {
        SQLite raw(folder.path / "fernbright.sqlite");
        raw.run("DROP TABLE confined");
    }
    Store store(folder.path);
    EXPECT_THAT(store.confinedCommits(),
                ElementsAre(ConfinedCommit{project, head, {AgentKind::dsh, AgentKind::opencode}, false}));
    // The marks stay: the worktrees still hold what they held. Their branches' heads are for git to tell.
    EXPECT_EQ(store.cagedWork().size(), 2u);
    EXPECT_TRUE(store.markedBranchesPending());
    store.markedBranchesRecorded();
    EXPECT_FALSE(store.markedBranchesPending());
}

} // namespace
} // namespace fb
