// The real FernbrightHost killed while its own "git worktree add -b" runs: git has made the branch, and
// removes its half-made worktree when the next service ends it. The next start takes that branch over, for
// a plain task, a Combine and a Mine miner seat alike; a branch of that name holding other commits is
// still refused.

#include "HeldCheckout.hpp"
#include "HostProgramFixture.hpp"

#include "FBCore/TaskStates.hpp"

#include "tests/FBEngine/MineGroupRequests.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <optional>

namespace fb {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using support::git;
using support::gitText;

class HostKilledStartTest : public test::HostProgramFixture {
protected:
    void SetUp() override {
        HostProgramFixture::SetUp();
        repo = makeRepo();
        checkout.emplace(root.path, repo);

        launch();
        firstSync();
        Receipt made = command(Command{UUID::random(), CommandOp{CommandOp::addProject{repo.string()}}});
        ASSERT_TRUE(made.ok) << made.message;
        project = made.entity.value_or(UUID{});
    }

    /// From now on, the first worktree made in a folder whose path holds `part` holds its git.
    void holdWorktrees(const std::string& part) { checkout->hold(part); }

    /// Kills the service once its git is held inside "worktree add", runs `meanwhile`, and starts the
    /// service again, which ends that git.
    void killInsideWorktreeAdd(const std::function<void()>& meanwhile = [] {}) {
        ASSERT_TRUE(checkout->awaitHeld());
        killAndRestart(meanwhile);
    }

    bool branchExists(const std::string& branch) {
        return !gitText(repo, {"branch", "--list", branch}).empty();
    }
    std::string branchOf(const UUID& id) {
        std::string tail = id.string().substr(0, 6);
        for (char& c : tail)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return gitText(repo, {"branch", "--list", "fern/*" + tail + "*", "--format=%(refname:short)"});
    }
    MineGroup groupOf(const UUID& id) {
        for (const MineGroup& group : sync().groups)
            if (group.id == id) return group;
        return {};
    }
    fs::path repo;
    std::optional<test::HeldCheckout> checkout;
    UUID project;
};

const std::string writesNotes = "@write notes.txt=Hello\n@say Done.";

TEST_F(HostKilledStartTest, APlainTaskTakesOverTheBranchItsKilledStartMade) {
    holdWorktrees("");
    UUID id = createTask(project, writesNotes);
    // The user goes on on main while the service is down: the branch left behind is in main's history.
    std::string later;
    killInsideWorktreeAdd([&] {
        git(repo, {"-c", "user.name=Test", "-c", "user.email=test@example.com", "commit", "-q",
                   "--allow-empty", "-m", "later"});
        later = gitText(repo, {"rev-parse", "HEAD"});
    });
    TaskRecord done = settled(id);
    EXPECT_EQ(done.state, TaskState::reviewReady) << done.note;
    EXPECT_EQ(done.attempt, 1);
    EXPECT_EQ(done.baseSHA, later);
    EXPECT_TRUE(fs::exists(fs::path(done.worktree) / "notes.txt"));
    EXPECT_EQ(terminate(), 0);
}

TEST_F(HostKilledStartTest, ABranchOfThatNameWithOtherCommitsIsStillRefused) {
    holdWorktrees("");
    UUID id = createTask(project, writesNotes);
    std::string branch;
    killInsideWorktreeAdd([&] {
        branch = branchOf(id);
        ASSERT_FALSE(branch.empty());
        // Someone else's commit on it, made while the service was down.
        std::string tree = gitText(repo, {"rev-parse", branch + "^{tree}"});
        std::string theirs = gitText(repo, {"-c", "user.name=Test", "-c", "user.email=test@example.com",
                                            "commit-tree", tree, "-p", branch, "-m", "Theirs"});
        git(repo, {"update-ref", "refs/heads/" + branch, theirs});
    });
    TaskRecord failed = settled(id);
    EXPECT_EQ(failed.state, TaskState::failed);
    EXPECT_EQ(failed.note, "Branch " + branch + " already exists.");
    EXPECT_EQ(gitText(repo, {"log", "-1", "--format=%s", branch}), "Theirs");
    EXPECT_EQ(terminate(), 0);
}

TEST_F(HostKilledStartTest, ACombineTakesOverTheBranchItsKilledStartMade) {
    UUID alpha = createTask(project, "@write alpha.txt=A\n@say Done.");
    UUID bravo = createTask(project, "@write bravo.txt=B\n@say Done.");
    waitFor(alpha, TaskState::reviewReady);
    waitFor(bravo, TaskState::reviewReady);
    holdWorktrees("");
    Receipt combined =
        command(Command{UUID::random(), CommandOp{CommandOp::integrate{project, {alpha, bravo}, ""}}});
    ASSERT_TRUE(combined.ok) << combined.message;
    killInsideWorktreeAdd();
    TaskRecord done = settled(*combined.entity);
    EXPECT_EQ(done.state, TaskState::reviewReady) << done.note;
    EXPECT_TRUE(fs::exists(fs::path(done.worktree) / "alpha.txt"));
    EXPECT_TRUE(fs::exists(fs::path(done.worktree) / "bravo.txt"));
    EXPECT_EQ(terminate(), 0);
}

TEST_F(HostKilledStartTest, AMineMinerSeatTakesOverTheBranchItsKilledStartMade) {
    holdWorktrees("-miner-");
    Receipt created = command(
        Command{UUID::random(),
                CommandOp{CommandOp::createGroup{test::groupRequest(project, "Write the notes.", 1)}}});
    ASSERT_TRUE(created.ok) << created.message;
    UUID id = *created.entity;
    killInsideWorktreeAdd();
    EXPECT_TRUE(groupOf(id).paused);
    Receipt resumed = command(Command{UUID::random(), CommandOp{CommandOp::groupResume{id}}});
    ASSERT_TRUE(resumed.ok) << resumed.message;

    MineGroup group;
    EXPECT_TRUE(test::eventually(
        [&] {
            group = groupOf(id);
            return group.phase == MinePhase::userReview || group.paused;
        },
        180s, 100ms));
    EXPECT_EQ(group.phase, MinePhase::userReview) << group.note;
    // The miner's start took over its branch and did its part.
    UUID miner = *test::miner(group, 1).task;
    EXPECT_EQ(taskOf(miner).attempt, 1);
    std::vector<std::string> notes;
    for (const TimelineItem& item : timeline(miner))
        if (item.kind == ItemKind::system) notes.push_back(item.text);
    EXPECT_EQ(std::count_if(notes.begin(), notes.end(),
                            [](const std::string& text) { return text.starts_with("Worktree ready on "); }),
              1);
    for (const std::string& text : notes)
        EXPECT_EQ(text.find("already exists"), std::string::npos) << text;
    EXPECT_EQ(terminate(), 0);
}

TEST_F(HostKilledStartTest, TheUsersOwnIndexLockOutlivesAKilledStartAndTheRestart) {
    // The user's "git commit -a" waits in its editor, its lock closed or held open, while a start is held
    // inside "worktree add"; the service is killed and starts again.
    fs::path lock = repo / ".git" / "index.lock";
    for (bool heldOpen : {false, true}) {
        SCOPED_TRACE(heldOpen ? "held open" : "closed");
        holdWorktrees("");
        UUID id = createTask(project, writesNotes);
        std::optional<std::ifstream> holder;
        killInsideWorktreeAdd([&] {
            std::ofstream(lock) << "the user's new index\n";
            if (heldOpen) holder.emplace(lock);
        });
        TaskRecord done = settled(id);
        EXPECT_EQ(done.state, TaskState::reviewReady) << done.note;
        EXPECT_TRUE(fs::exists(lock));
        holder.reset();
        fs::remove(lock);
    }
    EXPECT_EQ(terminate(), 0);
}

} // namespace
} // namespace fb
