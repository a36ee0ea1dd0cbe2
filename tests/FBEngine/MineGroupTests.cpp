// Mine groups run end to end by the demo agent on a real repository: rounds, merges, the combined check,
// the user's commands and the progress reports.

#include "EngineFixture.hpp"

#include "FBCore/Subprocess.hpp"

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

namespace fb::test {

class MineGroups : public EngineFixture {
protected:
    MineGroups() { runsTasks = true; }

    void SetUp() override {
        EngineFixture::SetUp();
        repo = makeRepo("repo");
        project = addProject(repo);
        setCheck("true");
    }

    void setCheck(const std::string& command) {
        on([&] { inside().projects.at(project).testCommand = command; });
    }

    NewGroup request(const std::string& prompt, int miners = 2) {
        NewGroup group;
        group.projectID = project;
        group.title = "Notes";
        group.prompt = prompt;
        group.seats = {NewSeat{MineRole::lead, AgentKind::mock, "", "", 0},
                       NewSeat{MineRole::foreman, AgentKind::mock, "", "", 0}};
        for (int i = 0; i < miners; ++i)
            group.seats.push_back(NewSeat{MineRole::miner, AgentKind::mock, "", "", 0});
        return group;
    }
    UUID create(const std::string& prompt, int miners = 2) {
        return made(CommandOp{CommandOp::createGroup{request(prompt, miners)}});
    }

    MineGroup groupOf(const UUID& id) {
        return on([&] { return inside().groups.at(id); });
    }
    /// Polls the group until `done` holds for it; the group as last seen.
    MineGroup waitFor(const UUID& id, const std::function<bool(const MineGroup&)>& done) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (true) {
            MineGroup group = groupOf(id);
            if (done(group)) return group;
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "group stayed " << rawValue(group.phase) << " (" << group.activity << ", "
                              << group.note << ")";
                return group;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    MineGroup waitForPhase(const UUID& id, MinePhase phase) {
        return waitFor(id, [phase](const MineGroup& g) { return g.phase == phase && !g.paused; });
    }
    MineGroup waitForPause(const UUID& id) {
        return waitFor(id, [](const MineGroup& g) { return g.paused; });
    }
    std::optional<TaskRecord> maybeTask(const std::optional<UUID>& id) {
        return on([&]() -> std::optional<TaskRecord> {
            auto found = id ? inside().tasks.find(*id) : inside().tasks.end();
            if (found == inside().tasks.end()) return std::nullopt;
            return found->second;
        });
    }
    std::string gitOutput(std::vector<std::string> arguments) {
        return Subprocess::run("/usr/bin/git", arguments, repo.string(), std::nullopt, std::nullopt, 30)
            .text();
    }
    bool branchExists(const std::string& branch) {
        return Subprocess::run("/usr/bin/git", {"rev-parse", "--verify", "--quiet", "refs/heads/" + branch},
                               repo.string(), std::nullopt, std::nullopt, 30)
                   .status == 0;
    }
    static std::vector<std::string> texts(const MineGroup& group, MineReport::Kind kind) {
        std::vector<std::string> found;
        for (const auto& report : group.reports)
            if (report.kind == kind) found.push_back(report.text);
        return found;
    }
    static MineSeat miner(const MineGroup& group, std::int64_t number) {
        return group.miners().at(static_cast<std::size_t>(number - 1));
    }
    Receipt decide(const UUID& id, bool pass, const std::string& feedback = "", bool redo = false) {
        return command(CommandOp{CommandOp::groupDecide{id, pass, feedback, redo}});
    }
    /// Keeps the Git queue's worker busy until `released` is ready; returns once the worker is in it, so
    /// that every Git job queued from then on waits behind it.
    void holdGit(std::shared_future<void> released) {
        auto holding = std::make_shared<std::promise<void>>();
        std::future<void> held = holding->get_future();
        asio::co_spawn(engine->executor(), holdingGit(inside().git, holding, std::move(released)),
                       asio::detached);
        held.wait();
    }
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
    for (auto kind : {MineReport::Kind::plan, MineReport::Kind::assignments, MineReport::Kind::round,
                      MineReport::Kind::review})
        EXPECT_EQ(texts(review, kind).size(), 1u) << rawValue(kind);

    // Miner 1 is merged with its own merge commit; Miner 2 met its work and was left out on its branch.
    EXPECT_EQ(gitOutput({"log", "--format=%s", "--merges", review.branch}), "Mine: Miner 1\n");
    MineSeat first = miner(review, 1), second = miner(review, 2);
    EXPECT_EQ(first.note, "Merged: 1 file, +1 \u22120");
    EXPECT_EQ(second.note, "Its changes conflicted with work merged before it in mine/shared");
    auto secondTask = maybeTask(second.task);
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

    Receipt passed = decide(id, true);
    ASSERT_TRUE(passed.ok) << passed.message;
    MineGroup done = waitForPhase(id, MinePhase::done);
    EXPECT_TRUE(done.worktree.empty());
    EXPECT_TRUE(done.endedAt);
    EXPECT_TRUE(branchExists(done.branch));
    EXPECT_TRUE(branchExists(secondTask->branch)) << "unmerged work is kept";
    EXPECT_FALSE(std::filesystem::exists(review.worktree));
    EXPECT_FALSE(std::filesystem::exists(secondTask->worktree));
    EXPECT_EQ(done.reports.back().text,
              "Offloaded: every worktree of the group was removed. The result is on the branch " +
                  done.branch + ". Work that was never merged is kept on: " + secondTask->branch +
                  ". Bring it in with: git merge " + done.branch);
    auto progress = on([&] { return inside().projects.at(project).progress; });
    EXPECT_EQ(progress, "## Done\n\n- This task, as designed.\n\n## Next\n\n- Nothing is left open.");
}

TEST_F(MineGroups, ALeadThatAlwaysRevisesPausesAtTheRoundCap) {
    UUID id = create("Write the notes.\n@mine-revise 99");
    on([&] { inside().groups.at(id).roundCap = 2; });
    MineGroup capped = waitForPause(id);
    EXPECT_EQ(capped.round, 2);
    EXPECT_EQ(capped.note,
              "The lead has sent the work back 2 times. Resume to allow 5 more rounds, or delete the "
              "group.");
    EXPECT_EQ(texts(capped, MineReport::Kind::review).size(), 2u);
    // Round 2's miners start from the combined work and carry the round in their titles.
    auto roundTwo = maybeTask(miner(capped, 1).task);
    ASSERT_TRUE(roundTwo);
    EXPECT_EQ(roundTwo->title, "Notes \u00B7 Miner 1 \u00B7 round 2");

    ASSERT_TRUE(command(CommandOp{CommandOp::groupResume{id}}).ok);
    MineGroup resumed = waitFor(id, [](const MineGroup& g) { return g.round == 3; });
    EXPECT_EQ(resumed.roundCap, 7);
    ASSERT_TRUE(command(CommandOp{CommandOp::groupStop{id}}).ok);
}

TEST_F(MineGroups, AMuteForemanIsAskedAgainThenAllWorkGoesToTheFirstMiner) {
    UUID id = create("Write the notes.\n@mine-mute");
    MineGroup review = waitForPhase(id, MinePhase::userReview);
    EXPECT_EQ(
        texts(review, MineReport::Kind::system).front(),
        "The foreman's assignments could not be read as one block per miner, so all of it went to Miner 1.");
    EXPECT_EQ(miner(review, 2).note, "Not used this round");
    EXPECT_NE(
        maybeTask(miner(review, 1).task)->prompt.find("Your assignment:\n\nI will tell them in person.\n"),
        std::string::npos);
    auto items = itemsOf(*review.foreman()->task);
    EXPECT_EQ(std::count_if(items.begin(), items.end(),
                            [](const TimelineItem& item) {
                                return item.kind == ItemKind::user &&
                                       item.text.find("Your reply had no assignment in the form asked for") !=
                                           std::string::npos;
                            }),
              1);
}

TEST_F(MineGroups, StopCancelsTheCombinedCheck) {
    setCheck("sleep 30");
    UUID id = create("Write the notes.");
    waitFor(id, [](const MineGroup& g) { return g.activity == "Running checks on the combined result"; });
    // The check's job is held until it ends.
    waitFor(id, [&](const MineGroup&) {
        return on(
            [&] { return inside().mineRuns.contains(id) && inside().mineRuns.at(id).check != nullptr; });
    });
    ASSERT_TRUE(command(CommandOp{CommandOp::groupStop{id}}).ok);
    MineGroup stopped = waitFor(id, [](const MineGroup& g) { return g.verification.has_value(); });
    EXPECT_TRUE(stopped.paused);
    EXPECT_EQ(stopped.note, "Stopped by you.");
    EXPECT_EQ(stopped.verification->state, VerificationState::cancelled);
    EXPECT_EQ(texts(stopped, MineReport::Kind::system).back(),
              "Checks did not pass on the combined result (cancelled): sleep 30");
    EXPECT_EQ(stopped.phase, MinePhase::mining) << "a stopped settle hands nothing to the foreman";
    EXPECT_EQ(command(CommandOp{CommandOp::groupStop{id}}).message, "This group is not running.");
}

TEST_F(MineGroups, StopAndResumeWhileTheMinersWork) {
    UUID id = create("Write the notes.\n@mine-slow 30");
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
        auto task = EngineFixture::waitFor(*miner(stopped, n).task, [](const TaskRecord& t) {
            return !busy(t.state) && t.state != TaskState::running;
        });
        EXPECT_EQ(task.state, TaskState::stopped) << n;
    }
    EXPECT_EQ(command(CommandOp{CommandOp::groupResume{id}}).ok, true);
    MineGroup resumed = groupOf(id);
    EXPECT_FALSE(resumed.paused);
    EXPECT_EQ(resumed.revision, stopped.revision + 1);
    for (std::int64_t n : {1, 2}) {
        auto task = maybeTask(miner(resumed, n).task);
        EXPECT_NE(task->state, TaskState::stopped) << n;
    }
    ASSERT_TRUE(command(CommandOp{CommandOp::groupStop{id}}).ok);
}

TEST_F(MineGroups, ResumeAfterAStopWhileASeatWasStartingTakesOverItsWorktree) {
    // The Git queue is held, so the lead's worktree is still being made when the group is stopped.
    std::promise<void> release;
    holdGit(release.get_future().share());
    UUID id = create("Write the notes.");
    UUID lead = *groupOf(id).lead()->task;
    EngineFixture::waitFor(lead, [](const TaskRecord& t) { return t.state == TaskState::starting; });
    ASSERT_TRUE(command(CommandOp{CommandOp::groupStop{id}}).ok);
    ASSERT_EQ(taskOf(lead).state, TaskState::cancelled);

    // The resume waits behind the worktree job; a tick meanwhile finds the group still stopped.
    const std::size_t before = on([&] { return inside().git.waiting(); });
    ASSERT_GE(before, 1u) << "the lead's worktree job waits behind the held queue";
    Receipt resumed;
    std::thread resuming([&] { resumed = command(CommandOp{CommandOp::groupResume{id}}); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    std::size_t waiting = before;
    while ((waiting = on([&] { return inside().git.waiting(); })) == before &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(waiting, before + 1) << "the resume waits for the Git queue";
    run(inside().tick(clock));
    EXPECT_EQ(groupOf(id).note, "Stopped by you.");
    release.set_value();
    resuming.join();
    EXPECT_TRUE(resumed.ok) << resumed.message;

    // The group goes on from the design of the lead, resumed in the worktree its stopped start made.
    MineGroup review = waitForPhase(id, MinePhase::userReview);
    ASSERT_EQ(review.phase, MinePhase::userReview) << review.note;
    TaskRecord revived = taskOf(lead);
    EXPECT_EQ(revived.attempt, 1);
    EXPECT_EQ(review.branch, revived.branch);
    EXPECT_TRUE(branchExists(revived.branch));
    std::vector<TimelineItem> items = itemsOf(lead);
    auto says = [&](std::string_view part) {
        return std::count_if(items.begin(), items.end(), [&](const TimelineItem& item) {
            return item.text.find(part) != std::string::npos;
        });
    };
    EXPECT_EQ(says("Worktree ready on "), 1);
    EXPECT_EQ(says("already exists"), 0);
}

TEST_F(MineGroups, DeleteIsRefusedWhileAMemberWaitsForApproval) {
    UUID id = create("Write the notes.\n@mine-ask 1");
    MineGroup asking = waitFor(id, [&](const MineGroup& g) {
        auto task = g.phase == MinePhase::mining ? maybeTask(miner(g, 1).task) : std::nullopt;
        return task && task->state == TaskState::waitingApproval;
    });
    EXPECT_EQ(asking.phase, MinePhase::mining);
    waitFor(id,
            [](const MineGroup& g) { return g.activity.ends_with(" \u00B7 1 waiting for your approval"); });
    Receipt refused = command(CommandOp{CommandOp::groupDelete{id, true}});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.message, "Stop the group before deleting it.");
    ASSERT_TRUE(command(CommandOp{CommandOp::groupStop{id}}).ok);
}

TEST_F(MineGroups, SendBackWithRedoRewindsToTheBaseCommit) {
    UUID id = create("Write the notes.");
    MineGroup review = waitForPhase(id, MinePhase::userReview);
    EXPECT_EQ(decide(id, false, " \n ").message, "Say what should change.");
    EXPECT_EQ(decide(id, false, std::string(50'001, 'x')).message, "That is too long.");
    EXPECT_EQ(command(CommandOp{CommandOp::groupReport{id}}).message,
              "A progress report can be asked for while the miners are working.");

    // Holding the queue keeps the lead from answering, so the rewound worktree is seen as it is.
    on([&] { inside().settings.queuePaused = true; });
    Receipt sent = decide(id, false, "Make it shorter.", true);
    ASSERT_TRUE(sent.ok) << sent.message;
    MineGroup back = groupOf(id);
    EXPECT_EQ(back.phase, MinePhase::design);
    EXPECT_EQ(back.round, 2);
    EXPECT_EQ(back.roundCap, 6);
    EXPECT_FALSE(back.result);
    EXPECT_FALSE(back.verification);
    EXPECT_EQ(back.reports.back().text, "Start over. Make it shorter.");
    EXPECT_EQ(back.reports.back().author, "You");
    std::string head =
        Subprocess::run("/usr/bin/git", {"rev-parse", "HEAD"}, back.worktree, std::nullopt, std::nullopt, 30)
            .text();
    EXPECT_EQ(head, back.baseSHA + "\n");
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(back.worktree) / "mine"));
    auto lead = maybeTask(back.lead()->task);
    ASSERT_TRUE(lead);
    ASSERT_FALSE(lead->queued.empty());
    EXPECT_NE(lead->queued.back().find("sent it back:\n\nMake it shorter.\n\nThe work was thrown away"),
              std::string::npos);
}

TEST_F(MineGroups, DecisionsTheStoreRefusesLeaveTheReviewAsItWas) {
    UUID id = create("Write the notes.");
    MineGroup review = waitForPhase(id, MinePhase::userReview);
    storeRefuses(true);
    EXPECT_EQ(decide(id, true).message, "Database: disk full");
    EXPECT_EQ(decide(id, false, "Make it shorter.").message, "Database: disk full");
    storeRefuses(false);
    MineGroup after = groupOf(id);
    EXPECT_EQ(after.phase, MinePhase::userReview);
    EXPECT_EQ(after.round, review.round);
    EXPECT_EQ(after.reports.size(), review.reports.size());
    ASSERT_TRUE(decide(id, true).ok);
    EXPECT_EQ(groupOf(id).reports.back().text, "Passed by you.");
}

TEST_F(MineGroups, ARepeatedSettleAddsNoCommitAndCountsNothingTwice) {
    UUID id = create("Write the notes.", 1);
    MineGroup first = waitForPhase(id, MinePhase::userReview);
    EXPECT_EQ(gitOutput({"log", "--format=%s", "--merges", first.branch}), "Mine: Miner 1\n");
    on([&] { inside().groups.at(id).phase = MinePhase::mining; });
    run(inside().mineSettle(id));
    MineGroup again = waitForPhase(id, MinePhase::userReview);
    EXPECT_EQ(gitOutput({"log", "--format=%s", "--merges", again.branch}), "Mine: Miner 1\n");
    EXPECT_EQ(miner(again, 1), miner(first, 1));
    EXPECT_EQ(texts(again, MineReport::Kind::round).size(), 2u);
}

TEST_F(MineGroups, ProgressReportsOnDemandAndOnTheTimer) {
    UUID id = create("Write the notes.\n@mine-slow 30");
    waitFor(id, [&](const MineGroup& g) {
        if (g.phase != MinePhase::mining) return false;
        for (std::int64_t n : {1, 2}) {
            auto task = maybeTask(miner(g, n).task);
            if (!task || task->state != TaskState::running) return false;
        }
        auto foreman = maybeTask(g.foreman()->task);
        return foreman && foreman->state == TaskState::reviewReady;
    });
    Receipt asked = command(CommandOp{CommandOp::groupReport{id}});
    ASSERT_TRUE(asked.ok) << asked.message;
    EXPECT_EQ(command(CommandOp{CommandOp::groupReport{id}}).message,
              "A progress report can be asked for while the miners are working.");
    MineGroup reported = waitFor(id, [](const MineGroup& g) { return !g.reporting; });
    EXPECT_EQ(texts(reported, MineReport::Kind::progress),
              std::vector<std::string>{"Progress: the miners are at work; nothing is blocked."});
    auto foreman = maybeTask(reported.foreman()->task);
    EXPECT_TRUE(foreman->queued.empty());
    auto items = itemsOf(foreman->id);
    auto ask = std::find_if(items.rbegin(), items.rend(), [](const TimelineItem& item) {
        return item.kind == ItemKind::user &&
               item.text.find("Progress check, about 1 minute into round 1.") != std::string::npos;
    });
    ASSERT_NE(ask, items.rend());
    EXPECT_NE(ask->text.find("- MINER 1 (Demo agent): working"), std::string::npos) << ask->text;

    // Ten minutes after the last report, the tick asks again.
    on([&] { inside().groups.at(id).reportMinutes = 10; });
    Date last = *reported.lastReportAt;
    on([&] { clock = clock.adding(9 * 60); });
    run(inside().mineTick(clock));
    EXPECT_FALSE(groupOf(id).reporting);
    on([&] { clock = clock.adding(60); });
    run(inside().mineTick(clock));
    MineGroup timed = waitFor(id, [&](const MineGroup& g) { return !g.reporting && g.lastReportAt != last; });
    EXPECT_EQ(*timed.lastReportAt, clock);
    ASSERT_TRUE(command(CommandOp{CommandOp::groupStop{id}}).ok);
}

class QueuedMineGroups : public MineGroups {
protected:
    QueuedMineGroups() { runsTasks = false; }
};

TEST_F(QueuedMineGroups, DeleteOfAGroupWhoseMembersAreQueued) {
    UUID id = create("Write the notes.");
    UUID lead = *groupOf(id).lead()->task;
    std::int64_t before = on([&] { return static_cast<std::int64_t>(inside().removed.size()); });
    Receipt deleted = command(CommandOp{CommandOp::groupDelete{id, false}});
    ASSERT_TRUE(deleted.ok) << deleted.message;
    on([&] {
        EXPECT_FALSE(inside().groups.contains(id));
        EXPECT_FALSE(inside().tasks.contains(lead));
        ASSERT_EQ(inside().removed.size(), static_cast<std::size_t>(before + 2));
        EXPECT_EQ(inside().removed[before].id, lead);
        EXPECT_EQ(inside().removed[before + 1].id, id);
        EXPECT_EQ(inside().removed[before].version, inside().removed[before + 1].version);
    });
    EXPECT_TRUE(command(CommandOp{CommandOp::groupDelete{id, false}}).ok) << "a second delete is harmless";
    EXPECT_EQ(command(CommandOp{CommandOp::groupStop{id}}).message, "That group no longer exists.");
}

TEST_F(QueuedMineGroups, StopAllStopsActiveGroupsFirst) {
    UUID id = create("Write the notes.");
    UUID lead = *groupOf(id).lead()->task;
    ASSERT_TRUE(command(CommandOp{CommandOp::stopAll{}}).ok);
    MineGroup stopped = groupOf(id);
    EXPECT_TRUE(stopped.paused);
    EXPECT_EQ(stopped.note, "Stopped by you.");
    EXPECT_NE(taskOf(lead).state, TaskState::queued);
}

TEST_F(QueuedMineGroups, StopsTheStoreRefusesStillPauseAndSaySo) {
    UUID first = create("Write the notes.");
    UUID second = create("Write more notes.");
    storeRefuses(true);
    EXPECT_EQ(command(CommandOp{CommandOp::groupStop{first}}).message, "Database: disk full");
    EXPECT_TRUE(groupOf(first).paused);
    EXPECT_EQ(command(CommandOp{CommandOp::groupResume{first}}).message, "Database: disk full");
    EXPECT_TRUE(groupOf(first).paused);
    EXPECT_EQ(command(CommandOp{CommandOp::stopAll{}}).message, "Database: disk full");
    EXPECT_TRUE(groupOf(second).paused);
    storeRefuses(false);
}

TEST_F(QueuedMineGroups, AFailedLeadPausesTheGroupWithItsReason) {
    struct Case {
        std::string note;
        std::string pause;
    };
    const Case cases[] = {{"", "The lead (Demo agent) stopped: Needs attention"},
                          {"Out of usage.", "The lead (Demo agent) stopped: Out of usage."}};
    for (const auto& c : cases) {
        UUID id = create("Write the notes.");
        UUID lead = *groupOf(id).lead()->task;
        on([&] {
            TaskRecord task = inside().tasks.at(lead);
            task.state = TaskState::attention;
            task.note = c.note;
            inside().save(task);
        });
        run(inside().mineAdvance(id));
        MineGroup paused = groupOf(id);
        EXPECT_TRUE(paused.paused);
        EXPECT_EQ(paused.note, c.pause);
        EXPECT_EQ(paused.revision, 1);
    }
}

TEST_F(QueuedMineGroups, TheReplyIsTheLastTurnsAgentMessages) {
    UUID id = create("Write the notes.");
    UUID lead = *groupOf(id).lead()->task;
    std::string longText(400, 'x');
    struct Case {
        std::vector<std::pair<ItemKind, std::string>> items;
        std::string reply;
    };
    const Case cases[] = {
        {{{ItemKind::agent, "old"},
          {ItemKind::user, "ask"},
          {ItemKind::agent, "a"},
          {ItemKind::system, "s"},
          {ItemKind::agent, "b"},
          {ItemKind::agent, "done"}},
         "a\n\nb\n\ndone"},
        {{{ItemKind::user, "ask"}, {ItemKind::agent, "a"}, {ItemKind::agent, longText}}, longText},
        {{{ItemKind::user, "ask"}, {ItemKind::agent, "only"}}, "only"},
        {{{ItemKind::agent, "answer"}, {ItemKind::user, "ask again"}}, ""},
    };
    for (const auto& c : cases) {
        std::string reply = on([&] {
            TaskRecord task = inside().tasks.at(lead);
            task.attempt += 1;
            inside().save(task);
            inside().add(TimelineItem::make(lead, task.attempt - 1, ItemKind::agent, ItemStatus::info,
                                            "earlier attempt", "", "", inside().now()));
            for (const auto& [kind, text] : c.items)
                inside().add(TimelineItem::make(lead, task.attempt, kind, ItemStatus::info, text, "", "",
                                                inside().now()));
            return inside().mineReply(inside().tasks.at(lead));
        });
        EXPECT_EQ(reply, c.reply);
    }
}

TEST_F(QueuedMineGroups, SeatBudgetsAreHeldToTheirAgentsRanges) {
    on([&] {
        for (AgentKind kind : {AgentKind::codex, AgentKind::dsh, AgentKind::opencode}) {
            std::erase_if(inside().agents, [&](const AgentStatus& status) { return status.kind == kind; });
            AgentStatus status;
            status.kind = kind;
            status.path = "/usr/bin/true";
            inside().agents.push_back(status);
        }
    });
    struct Case {
        AgentKind agent;
        std::string model;
        double asked, budget;
    };
    const Case cases[] = {
        {AgentKind::codex, "", 250, 100},
        {AgentKind::codex, "", 0.05, 0.1},
        {AgentKind::codex, "", 0, 0},
        {AgentKind::dsh, "deepseek-chat", 0.00001, 0.0001},
        {AgentKind::opencode, "openrouter/x", 5000, 1000},
        {AgentKind::opencode, "openrouter/x:free", 5, 0},
        {AgentKind::mock, "", 5, 0},
    };
    for (const auto& c : cases) {
        NewGroup asked = request("Write the notes.", 1);
        const auto& levels = efforts(c.agent);
        asked.seats.back() =
            NewSeat{MineRole::miner, c.agent, c.model, levels.empty() ? "" : levels.front(), c.asked};
        Receipt receipt = command(CommandOp{CommandOp::createGroup{asked}});
        ASSERT_TRUE(receipt.ok) << receipt.message << " " << rawValue(c.agent);
        EXPECT_DOUBLE_EQ(miner(groupOf(*receipt.entity), 1).budget, c.budget) << rawValue(c.agent) << c.asked;
    }
}

TEST_F(QueuedMineGroups, CreationRefusals) {
    NewGroup tooLong = request(std::string(100'001, 'x'));
    EXPECT_EQ(command(CommandOp{CommandOp::createGroup{tooLong}}).message, "That task is too long.");
    NewGroup exact = request(std::string(100'000, 'x'));
    EXPECT_TRUE(command(CommandOp{CommandOp::createGroup{exact}}).ok);
    NewGroup noProject = request("x");
    noProject.projectID = UUID::random();
    EXPECT_EQ(command(CommandOp{CommandOp::createGroup{noProject}}).message, "Choose a project first.");
    NewGroup twoLeads = request("x");
    twoLeads.seats.push_back(twoLeads.seats.front());
    EXPECT_EQ(command(CommandOp{CommandOp::createGroup{twoLeads}}).message, "A group has exactly one lead.");

    NewGroup readOnly = request("Write the notes.");
    readOnly.access = AccessMode::readOnly;
    readOnly.title = "";
    MineGroup made = groupOf(this->made(CommandOp{CommandOp::createGroup{readOnly}}));
    EXPECT_EQ(made.access, AccessMode::supervised);
    EXPECT_EQ(made.title, "Write the notes.");
    EXPECT_EQ(made.phase, MinePhase::design);
    EXPECT_EQ(made.activity, "The lead is writing the design");
    auto lead = maybeTask(made.lead()->task);
    ASSERT_TRUE(lead);
    EXPECT_EQ(lead->access, AccessMode::readOnly);
    EXPECT_EQ(lead->queued, std::vector<std::string>{lead->prompt});
    EXPECT_TRUE(lead->prompt.starts_with("[Fern Bright Mine \u00B7 lead \u00B7 design \u00B7 round 1]\n"));
}

} // namespace fb::test
