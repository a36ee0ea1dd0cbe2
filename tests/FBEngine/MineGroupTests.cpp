// Mine groups run end to end by the demo agent on a real repository through the engine's commands and
// sync: a whole group, stops and resumes of working seats, deletion and the stops of every group. The
// phase machine's cases run over a fake engine (MineStepsTests.cpp, MineCommandsTests.cpp).

#include "EngineFixture.hpp"
#include "MineGroupRequests.hpp"

#include "FBCore/Subprocess.hpp"
#include "FBStore/SQLite.hpp"
#include "tests/Eventually.hpp"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

namespace fb::test {

// Drives groups through commands and reads them back through sync, so every record a test holds is
// a snapshot that later changes do not reach.
class MineGroups : public EngineFixture {
protected:
    // Set in the constructor, which runs before SetUp. The constructor of QueuedMineGroups runs
    // after this one and turns it off again.
    MineGroups() { runsTasks = true; }

    void SetUp() override {
        EngineFixture::SetUp();
        repo = makeRepo("repo");
        project = addProject(repo);
        // The update carries a whole project, so it starts from the synced record and changes one
        // field. The command `true` exits with 0, which lets the checks on a combined result pass.
        Project checked = projectOf(project);
        checked.testCommand = "true";
        ASSERT_TRUE(command(CommandOp{CommandOp::updateProject{checked}}).ok);
    }

    UUID create(const std::string& prompt, int miners = 2) {
        return made(CommandOp{CommandOp::createGroup{groupRequest(project, prompt, miners)}});
    }

    MineGroup groupOf(const UUID& id) {
        for (MineGroup& group : sync({}).groups)
            if (group.id == id) return group;
        // This failure does not end the test: the caller goes on with an empty group, so its later
        // checks may fail as well.
        ADD_FAILURE() << "no group " << id.string();
        return {};
    }
    Project projectOf(const UUID& id) {
        for (Project& project : sync({}).projects)
            if (project.id == id) return project;
        ADD_FAILURE() << "no project " << id.string();
        return {};
    }
    /// Polls the group until `done` holds for it; the group as last seen.
    MineGroup waitFor(const UUID& id, const std::function<bool(const MineGroup&)>& done) {
        MineGroup group;
        // `done` judges the same snapshot that is returned, so a caller can rely on what it waited
        // for without reading again. After a minute the failure names the phase, activity and
        // note, and the last snapshot is returned all the same; that is why tests assert the phase
        // once more before they go on.
        if (!test::eventually([&] { return done(group = groupOf(id)); }, std::chrono::minutes(1)))
            ADD_FAILURE() << "group stayed " << rawValue(group.phase) << " (" << group.activity << ", "
                          << group.note << ")";
        return group;
    }
    MineGroup waitForPhase(const UUID& id, MinePhase phase) {
        // A group paused in the wanted phase does not count, so one that pauses for good uses up
        // the whole minute.
        return waitFor(id, [phase](const MineGroup& g) { return g.phase == phase && !g.paused; });
    }
    // Gives nothing both for a seat that has no task yet and for a task that is gone, so it suits
    // waits on seats still to be filled and checks after a deletion.
    std::optional<TaskRecord> maybeTask(const std::optional<UUID>& id) {
        if (!id) return std::nullopt;
        for (TaskRecord& task : sync({}).tasks)
            if (task.id == *id) return task;
        return std::nullopt;
    }
    // Runs in the project's repository; a test that wants a worktree puts "-C" and its path first.
    // The output keeps its final newline, so expected texts end in "\n".
    std::string gitOutput(std::vector<std::string> arguments) {
        return Subprocess::run("/usr/bin/git", arguments, repo.string(), std::nullopt, std::nullopt, 30)
            .text();
    }
    bool branchExists(const std::string& branch) {
        // The full name under refs/heads makes a tag or a remote branch of the same name not
        // count. The answer is the exit status, which is 0 only when the branch is there.
        return Subprocess::run("/usr/bin/git", {"rev-parse", "--verify", "--quiet", "refs/heads/" + branch},
                               repo.string(), std::nullopt, std::nullopt, 30)
                   .status == 0;
    }
    Receipt decide(const UUID& id, bool pass, const std::string& feedback = "", bool redo = false) {
        return command(CommandOp{CommandOp::groupDecide{id, pass, feedback, redo}});
    }
    /// Keeps the Git queue's worker busy until `released` is ready; returns once the worker is in it, so
    /// that every Git job queued from then on waits behind it.
    void holdGit(std::shared_future<void> released) {
        // Shared, because the detached coroutine and its job still hold the promise after this
        // function has returned. The test has to make `released` ready, or the worker stays in the
        // job.
        auto holding = std::make_shared<std::promise<void>>();
        std::future<void> held = holding->get_future();
        asio::co_spawn(engine->executor(), holdingGit(inside().gitQueue(), holding, std::move(released)),
                       asio::detached);
        held.wait();
    }
    // The promise and the future come by value: the coroutine's frame then owns them, however late
    // it starts.
    static asio::awaitable<void> holdingGit(GitQueue& git, std::shared_ptr<std::promise<void>> holding,
                                            std::shared_future<void> released) {
        auto hold = [holding, released] {
            holding->set_value();
            released.wait();
        };
        co_await git.run(hold);
    }

    std::filesystem::path repo;
    UUID project;
};

TEST_F(MineGroups, TwoMinersOnOneFileFromDesignToDone) {
    UUID id = create("Write the shared note.\n@mine-conflict");
    MineGroup review = waitForPhase(id, MinePhase::userReview);
    ASSERT_EQ(review.phase, MinePhase::userReview) << review.note;
    EXPECT_EQ(review.round, 1);
    EXPECT_TRUE(review.unread);
    // Exactly one report of each kind shows that no step of round 1 ran twice.
    for (auto kind : {MineReport::Kind::plan, MineReport::Kind::assignments, MineReport::Kind::round,
                      MineReport::Kind::review})
        EXPECT_EQ(texts(review, kind).size(), 1u) << rawValue(kind);

    // Miner 1 is merged with its own merge commit; Miner 2 met its work and was left out on its branch.
    EXPECT_EQ(gitOutput({"log", "--format=%s", "--merges", review.branch}), "Mine: Miner 1\n");
    MineSeat first = miner(review, 1), second = miner(review, 2);
    EXPECT_EQ(first.note, "Merged: 1 file, +1 \u22120");
    EXPECT_EQ(second.note, "Its changes conflicted with work merged before it in mine/shared");
    auto secondTask = maybeTask(second.task);
    // This snapshot is taken before the group is passed. Its branch and worktree path are needed
    // below, when the worktree itself has been removed.
    ASSERT_TRUE(secondTask);
    EXPECT_FALSE(secondTask->branch.empty());
    EXPECT_TRUE(branchExists(secondTask->branch));
    EXPECT_FALSE(maybeTask(first.task)->worktree.size()) << "a merged miner's worktree goes";
    EXPECT_FALSE(branchExists(maybeTask(first.task)->branch));

    ASSERT_TRUE(review.verification);
    EXPECT_EQ(review.verification->state, VerificationState::passed);
    EXPECT_TRUE(std::filesystem::exists(review.verification->logPath));
    EXPECT_TRUE(
        review.verification->logPath.starts_with((data / "logs" / ("group-" + id.string() + "-")).string()));
    EXPECT_EQ(texts(review, MineReport::Kind::system).back(), "Checks passed on the combined result: true");
    ASSERT_TRUE(review.result);
    EXPECT_EQ(review.result->files, 1);

    // The pass is what ends the group: up to here Miner 2's worktree and the group's own are still
    // in place.
    Receipt passed = decide(id, true);
    ASSERT_TRUE(passed.ok) << passed.message;
    MineGroup done = waitForPhase(id, MinePhase::done);
    EXPECT_TRUE(done.worktree.empty());
    EXPECT_TRUE(done.endedAt);
    EXPECT_TRUE(branchExists(done.branch));
    EXPECT_TRUE(branchExists(secondTask->branch)) << "unmerged work is kept";
    // The path comes from the earlier snapshot, as the finished group's own worktree field is
    // empty.
    EXPECT_FALSE(std::filesystem::exists(review.worktree));
    EXPECT_FALSE(std::filesystem::exists(secondTask->worktree));
    EXPECT_EQ(done.reports.back().text,
              "Offloaded: every worktree of the group was removed. The result is on the branch " +
                  done.branch + ". Work that was never merged is kept on: " + secondTask->branch +
                  ". Bring it in with: git merge " + done.branch);
    auto progress = projectOf(project).progress;
    EXPECT_EQ(progress, "## Done\n\n- This task, as designed.\n\n## Next\n\n- Nothing is left open.");
}

TEST_F(MineGroups, StopAndResumeWhileTheMinersWork) {
    UUID id = create("Write the notes.\n@mine-slow 30");
    // The mining phase alone is not enough: a seat may still be starting then, and a stop would
    // meet it before its agent runs. Both miners have to be seen running for the stop to cut real
    // work short.
    waitFor(id, [&](const MineGroup& g) {
        if (g.phase != MinePhase::mining) return false;
        for (std::int64_t n : {1, 2}) {
            auto task = maybeTask(miner(g, n).task);
            if (!task || task->state != TaskState::running) return false;
        }
        return true;
    });
    ASSERT_TRUE(command(CommandOp{CommandOp::groupStop{id}}).ok);
    MineGroup stopped = groupOf(id);
    for (std::int64_t n : {1, 2}) {
        // The receipt of the stop may come before the agents have ended, so each task is polled
        // until it settles. The base class is named because the group's waitFor in this class
        // hides the one for tasks.
        auto task = EngineFixture::waitFor(*miner(stopped, n).task, [](const TaskRecord& t) {
            return !busy(t.state) && t.state != TaskState::running;
        });
        EXPECT_EQ(task.state, TaskState::stopped) << n;
    }
    EXPECT_EQ(command(CommandOp{CommandOp::groupResume{id}}).ok, true);
    MineGroup resumed = groupOf(id);
    EXPECT_FALSE(resumed.paused);
    // `stopped` was read before the resume, so a difference of one means that the resume changed
    // the group's record once.
    EXPECT_EQ(resumed.revision, stopped.revision + 1);
    for (std::int64_t n : {1, 2}) {
        auto task = maybeTask(miner(resumed, n).task);
        // By now the task may be queued, starting or running again, so the check only rules out
        // that it was left stopped.
        EXPECT_NE(task->state, TaskState::stopped) << n;
    }
    ASSERT_TRUE(command(CommandOp{CommandOp::groupStop{id}}).ok);
}

TEST_F(MineGroups, MinersThatCouldNotStartAreNamedInTheGroupsNote) {
    // Only the miners' worktrees fail their setup, as when the disk is full by the time they are made.
    Project project = projectOf(this->project);
    // The pattern looks at the folder the command runs in. In any other folder `case` matches
    // nothing and exits with 0, so the lead's setup passes and the group gets as far as its
    // miners.
    project.setupCommand = "case \"$PWD\" in *-miner-*) echo 'No space left on device'; exit 28;; esac";
    ASSERT_TRUE(command(CommandOp{CommandOp::updateProject{project}}).ok);
    UUID id = create("Write the notes.");
    // With no miner at work the group may pause or go on to a review; either ends the wait, as the
    // note is what counts. It has one line for each miner, with the exit code but not the text the
    // command printed.
    MineGroup review = waitFor(id, [](const MineGroup& g) {
        return g.paused || g.phase == MinePhase::review || g.phase == MinePhase::userReview;
    });
    EXPECT_EQ(review.note, "Miner 1 did not start: The setup command failed (exit 28).\n"
                           "Miner 2 did not start: The setup command failed (exit 28).");
}

TEST_F(MineGroups, ResumeAfterAStopWhileASeatWasStartingTakesOverItsWorktree) {
    // The Git queue is held, so the lead's worktree is still being made when the group is stopped.
    std::promise<void> release;
    holdGit(release.get_future().share());
    UUID id = create("Write the notes.");
    UUID lead = *groupOf(id).lead()->task;
    // In this state the lead's worktree job has been asked for but cannot run, as the worker sits
    // in the held job.
    EngineFixture::waitFor(lead, [](const TaskRecord& t) { return t.state == TaskState::starting; });
    ASSERT_TRUE(command(CommandOp{CommandOp::groupStop{id}}).ok);
    // Cancelled and not stopped: the lead's agent had not begun to run.
    ASSERT_EQ(taskOf(lead).state, TaskState::cancelled);
    ASSERT_GE(on([&] { return inside().gitQueue().waiting(); }), 1u)
        << "the lead's worktree job waits behind the held queue";

    // The resume is answered once it is recorded, while Git is still busy; a tick meanwhile finds the group
    // going.
    auto resuming =
        std::async(std::launch::async, [&] { return command(CommandOp{CommandOp::groupResume{id}}); });
    // Resuming on another thread turns a resume that waits for Git into a failed check instead of
    // a hang. The checks from here to the release are EXPECTs on purpose: leaving the test early
    // would destroy `resuming` first, and its destructor waits for the command while the queue is
    // still held.
    bool answered = resuming.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    EXPECT_TRUE(answered) << "the resume waited for the Git queue";
    if (answered) {
        Receipt resumed = resuming.get();
        EXPECT_TRUE(resumed.ok) << resumed.message;
        EXPECT_FALSE(groupOf(id).paused);
        run(inside().tick(clock));
        EXPECT_FALSE(groupOf(id).paused) << groupOf(id).note;
    }
    release.set_value();

    // The group goes on from the design of the lead, whose new start took over the worktree its stopped
    // start made.
    MineGroup review = waitForPhase(id, MinePhase::userReview);
    ASSERT_EQ(review.phase, MinePhase::userReview) << review.note;
    TaskRecord revived = taskOf(lead);
    EXPECT_EQ(revived.attempt, 1);
    EXPECT_EQ(review.branch, revived.branch);
    EXPECT_TRUE(branchExists(revived.branch));
    std::vector<TimelineItem> items = itemsOf(lead);
    // Git answers "already exists" when it is told to add a branch or worktree path that is there.
    // No such text in the lead's timeline means that the second start took the first one's
    // worktree over and did not try to make it again.
    EXPECT_FALSE(std::any_of(items.begin(), items.end(), [](const TimelineItem& item) {
        return item.text.find("already exists") != std::string::npos;
    }));
}

TEST_F(MineGroups, ASettleStartsOverFromAMergeLeftHalfDone) {
    // Stands in for an engine killed while it merged into the group's worktree: a merge never concluded.
    git(repo, {"checkout", "-q", "-b", "side"});
    std::ofstream(repo / "planted.txt") << "planted\n";
    git(repo, {"add", "planted.txt"});
    git(repo, {"commit", "-q", "-m", "side"});
    // Back on main, so that the planted commit is on the side branch alone and can reach the group
    // only through the merge below.
    git(repo, {"checkout", "-q", "main"});

    UUID id = create("Write the notes.\n@mine-ask 1");
    // Miner 1 waits for an approval, which keeps the round open. The group merges nothing
    // meanwhile, so its worktree can be tampered with before the round is settled.
    MineGroup mining = waitFor(id, [&](const MineGroup& g) {
        auto task = g.phase == MinePhase::mining ? maybeTask(miner(g, 1).task) : std::nullopt;
        return task && task->approval && task->approval->state == ApprovalState::pending;
    });
    TaskRecord asking = *maybeTask(miner(mining, 1).task);
    // Without --no-ff Git could simply move the branch forward and leave no merge open;
    // --no-commit stops before the merge is concluded. What remains is MERGE_HEAD and planted.txt
    // in the index, which the next line confirms.
    git(mining.worktree, {"merge", "-q", "--no-commit", "--no-ff", "side"});
    ASSERT_FALSE(gitOutput({"-C", mining.worktree, "rev-parse", "--verify", "MERGE_HEAD"}).empty());
    // The approval lets Miner 1 finish, and with that the group goes on to merge the miners' work
    // into the tampered worktree.
    ASSERT_TRUE(command(CommandOp{CommandOp::decide{asking.id, asking.approval->id, true}}).ok);

    MineGroup review = waitForPhase(id, MinePhase::userReview);
    ASSERT_EQ(review.phase, MinePhase::userReview) << review.note;
    // The log lists the newest first, so Miner 1 was merged before Miner 2. Both merges are there
    // and the planted one is not.
    EXPECT_EQ(gitOutput({"log", "--format=%s", "--merges", review.branch}), "Mine: Miner 2\nMine: Miner 1\n");
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(review.worktree) / "planted.txt"));
}

TEST_F(MineGroups, ASendBackCutShortKeepsTheWorkWhateverItsWords) {
    UUID id = create("Write the notes.");
    MineGroup review = waitForPhase(id, MinePhase::userReview);
    ASSERT_EQ(review.phase, MinePhase::userReview) << review.note;
    // The head after round 1, with its final newline. It has to differ from the base, or keeping
    // the work would prove nothing.
    const std::string worked = gitOutput({"-C", review.worktree, "rev-parse", "HEAD"});
    ASSERT_NE(worked, review.baseSHA + "\n");
    UUID lead = *review.lead()->task;

    // The store refuses the message to the lead once.
    SQLite(data / "fernbright.sqlite")
        .run("CREATE TRIGGER refuse BEFORE INSERT ON tasks WHEN NEW.id = '" + lead.string() +
             "' BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    // The words say "Start over" while `redo` is left false: the flag decides whether the work is
    // kept, not the text.
    Receipt sent = decide(id, false, "Start over. Keep the notes, make them shorter.");
    // Dropped before the checks, so that the stop and resume below can write the lead's record
    // again.
    SQLite(data / "fernbright.sqlite").run("DROP TRIGGER refuse");
    ASSERT_FALSE(sent.ok);
    // The send-back failed and yet the group is already in design: its own change was recorded
    // before the message to the lead was refused. The resume has to pick up from this half-done
    // state.
    ASSERT_EQ(groupOf(id).phase, MinePhase::design);

    ASSERT_TRUE(command(CommandOp{CommandOp::groupStop{id}}).ok);
    ASSERT_TRUE(command(CommandOp{CommandOp::groupResume{id}}).ok);
    MineGroup again = waitFor(id, [](const MineGroup& g) {
        // A pause ends the wait at once, and the assertion below then shows the note. Round 2 is
        // required because the group has been in user review before.
        return g.paused || (g.phase == MinePhase::userReview && g.round == 2);
    });
    ASSERT_EQ(again.phase, MinePhase::userReview) << again.note;
    // The first 40 characters are the commit's hash without the newline. The command exits with 0
    // when that commit is an ancestor of the new head, so round 2 was built on top of round 1.
    EXPECT_EQ(Subprocess::run("/usr/bin/git", {"merge-base", "--is-ancestor", worked.substr(0, 40), "HEAD"},
                              again.worktree, std::nullopt, std::nullopt, 30)
                  .status,
              0)
        << "the first round's work is gone";
    std::vector<TimelineItem> items = itemsOf(lead);
    // The feedback must have reached the lead after all, followed by the sentence that tells it
    // the earlier work is still in its folder.
    EXPECT_TRUE(std::any_of(items.begin(), items.end(), [](const TimelineItem& item) {
        return item.kind == ItemKind::user &&
               item.text.find("Keep the notes, make them shorter.\n\nThe work done so far is still in this "
                              "folder.") != std::string::npos;
    }));
}

// Groups whose tasks are never run: the lead stays queued, so a test meets the group before any
// agent has started.
class QueuedMineGroups : public MineGroups {
protected:
    QueuedMineGroups() { runsTasks = false; }
};

TEST_F(QueuedMineGroups, DeleteOfAGroupWhoseMembersAreQueued) {
    UUID id = create("Write the notes.");
    UUID lead = *groupOf(id).lead()->task;
    // The member's own folder (its harness's settings and sessions) goes with it.
    std::filesystem::path home = data / "agents" / "tasks" / lead.string();
    std::filesystem::create_directories(home / "claude");
    // Read after the group was made, so the sync from this point on shows the deletion and nothing
    // else.
    SyncReply before = sync({});
    Receipt deleted = command(CommandOp{CommandOp::groupDelete{id, false}});
    ASSERT_TRUE(deleted.ok) << deleted.message;
    SyncCursor cursor;
    cursor.epoch = before.epoch;
    cursor.version = before.version;
    SyncReply after = sync(cursor);
    // The member comes before its group. The lead is the only member listed, as no other seat has
    // a task this early.
    EXPECT_EQ(after.removed, (std::vector<UUID>{lead, id}));
    EXPECT_EQ(after.version, before.version + 1) << "one change version for the whole deletion";
    EXPECT_FALSE(maybeTask(lead));
    EXPECT_FALSE(std::filesystem::exists(home));
    EXPECT_TRUE(sync({}).groups.empty());
    EXPECT_TRUE(command(CommandOp{CommandOp::groupDelete{id, false}}).ok) << "a second delete is harmless";
    // Unlike a second delete, a stop of a deleted group is refused.
    EXPECT_EQ(command(CommandOp{CommandOp::groupStop{id}}).message, "That group no longer exists.");
}

TEST_F(QueuedMineGroups, StopAllStopsActiveGroupsFirst) {
    UUID id = create("Write the notes.");
    UUID lead = *groupOf(id).lead()->task;
    ASSERT_TRUE(command(CommandOp{CommandOp::stopAll{}}).ok);
    MineGroup stopped = groupOf(id);
    // The pause and its note show that the group itself was stopped. Had only its task been
    // stopped, the group would still count as going.
    EXPECT_TRUE(stopped.paused);
    EXPECT_EQ(stopped.note, "Stopped by you.");
    EXPECT_NE(taskOf(lead).state, TaskState::queued);
}

TEST_F(QueuedMineGroups, StopsTheStoreRefusesStillPauseAndSaySo) {
    UUID first = create("Write the notes.");
    UUID second = create("Write more notes.");
    storeRefuses(true);
    // The command reports the store's error, but the pause holds in the engine all the same, so a
    // full disk cannot keep a group going.
    EXPECT_EQ(command(CommandOp{CommandOp::groupStop{first}}).message, "Database: disk full");
    EXPECT_TRUE(groupOf(first).paused);
    // The other direction is strict: a resume that cannot be recorded leaves the group paused.
    EXPECT_EQ(command(CommandOp{CommandOp::groupResume{first}}).message, "Database: disk full");
    EXPECT_TRUE(groupOf(first).paused);
    // The first group is paused already; the second shows that stopping everything also pauses a
    // group whose record cannot be written.
    EXPECT_EQ(command(CommandOp{CommandOp::stopAll{}}).message, "Database: disk full");
    EXPECT_TRUE(groupOf(second).paused);
    storeRefuses(false);
}

} // namespace fb::test
