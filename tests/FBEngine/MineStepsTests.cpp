// The Mine group phase machine over a fake engine: the seats' agents are played by the test, merges and
// checks run on a real repository.

#include "MineFixture.hpp"

#include "FBCore/Subprocess.hpp"
#include "tests/ScopedVariable.hpp"
#include "tests/TestRepository.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace fb::test {

using MineSteps = MineFixture;

// A group may work only as many rounds as its cap. With a cap of 2, the first REVISE opens round
// 2, and the second pauses the group with the round still at 2, so the user decides whether to go
// on.
TEST_F(MineSteps, ALeadThatAlwaysRevisesPausesAtTheRoundCap) {
    UUID id = create("Write the notes.");
    host->groupRecords.at(id).roundCap = 2;
    toReview(id);
    // The ids are kept because the same lead and foreman tasks are answered again in round 2.
    UUID lead = *group(id).lead()->task, foreman = *group(id).foreman()->task;
    answer(lead, "Not yet.\nVERDICT: REVISE");
    advance(id);
    EXPECT_EQ(group(id).phase, MinePhase::dispatch);
    EXPECT_EQ(group(id).round, 2);
    // The feedback names round 1, the one that was reviewed, although the group has already moved
    // on to round 2.
    EXPECT_NE(
        sentTo(foreman).back().find("The lead reviewed round 1 and wants changes:\n\nNot yet.\nVERDICT: "
                                    "REVISE"),
        std::string::npos);

    // Round 2's miners start from the combined work and carry the round in their titles.
    assign(id, blocks(2));
    EXPECT_EQ(seat(miner(group(id), 1)).title, "Notes \u00B7 Miner 1 \u00B7 round 2");
    idle(id, 1);
    idle(id, 2);
    advance(id);
    answer(foreman, "Round 2 is done.");
    advance(id);
    answer(lead, "Still not.\nVERDICT: REVISE");
    advance(id);
    const MineGroup& capped = group(id);
    EXPECT_TRUE(capped.paused);
    EXPECT_EQ(capped.round, 2);
    EXPECT_EQ(capped.note,
              "The lead has sent the work back 2 times. Resume to allow 5 more rounds, or delete the group.");
    EXPECT_EQ(texts(capped, MineReport::Kind::review).size(), 2u);

    // Resuming adds the 5 rounds that the note promised to the old cap, 2 + 5 = 7, and goes
    // straight on to round 3.
    run(mine.resume(id));
    EXPECT_EQ(group(id).round, 3);
    EXPECT_EQ(group(id).roundCap, 7);
    EXPECT_FALSE(group(id).paused);
}

// The foreman's words hold no header line, so no assignment can be read from them. The first time,
// the group stays in dispatch and sets nudged; the second time, the whole reply becomes one
// assignment, so the group cannot get stuck asking.
TEST_F(MineSteps, AMuteForemanIsAskedAgainThenAllWorkGoesToTheFirstMiner) {
    UUID id = create("Write the notes.");
    design(id);
    UUID foreman = *group(id).foreman()->task;
    assign(id, "I will tell them in person.");
    EXPECT_EQ(group(id).phase, MinePhase::dispatch);
    EXPECT_TRUE(group(id).nudged);
    // This has to be an ASSERT, because taking the front of an empty list on the next line would
    // be undefined.
    ASSERT_EQ(sentTo(foreman).size(), 1u);
    EXPECT_NE(sentTo(foreman).front().find("Your reply had no assignment in the form asked for"),
              std::string::npos);

    assign(id, "I will tell them in person.");
    const MineGroup& mining = group(id);
    EXPECT_EQ(mining.phase, MinePhase::mining);
    EXPECT_EQ(
        texts(mining, MineReport::Kind::system).front(),
        "The foreman's assignments could not be read as one block per miner, so all of it went to Miner 1.");
    // Miner 2 keeps its seat in the group but gets no task for this round, so code that follows a
    // miner's task has to expect an empty one.
    EXPECT_EQ(miner(mining, 2).note, "Not used this round");
    EXPECT_FALSE(miner(mining, 2).task);
    EXPECT_NE(seat(miner(mining, 1)).prompt.find("Your assignment:\n\nI will tell them in person.\n"),
              std::string::npos);
    EXPECT_EQ(sentTo(foreman).size(), 1u) << "the foreman is asked again once";
}

// When the lead stops with attention, the group pauses and says why. The task's own note is the
// reason, and where it is empty, a wording of the state stands in, so the pause is never left
// unexplained.
TEST_F(MineSteps, AFailedLeadPausesTheGroupWithItsReason) {
    struct Case {
        std::string note;
        std::string pause;
    };
    const Case cases[] = {{"", "The lead (Demo agent) stopped: Needs attention"},
                          {"Out of usage.", "The lead (Demo agent) stopped: Out of usage."}};
    for (const auto& c : cases) {
        UUID id = create("Write the notes.");
        TaskRecord& lead = seat(group(id).lead());
        lead.state = TaskState::attention;
        lead.note = c.note;
        advance(id);
        EXPECT_TRUE(group(id).paused);
        EXPECT_EQ(group(id).note, c.pause);
        EXPECT_EQ(group(id).revision, 1);
    }
}

// The reply is made from the agent messages after the last user message, joined by blank lines. In
// the first row old comes before the question and s is a system item, which leaves a, b and done.
TEST_F(MineSteps, TheReplyIsTheLastTurnsAgentMessages) {
    // A last message of this length is the reply by itself, and the short a before it is dropped.
    // A short last message, such as done, has the earlier ones put before it.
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
        UUID id = create("Write the notes.");
        TaskRecord& lead = seat(group(id).lead());
        // No agent runs here, so the record is edited through the reference to look like a lead
        // that has finished its turn on its second attempt.
        lead.state = TaskState::reviewReady;
        lead.queued.clear();
        lead.attempt = 2;
        // Belongs to attempt 1 while the lead is on attempt 2, so it must not turn up in any
        // reply, not even in the row that has no answer.
        host->writeItem(TimelineItem::make(lead.id, 1, ItemKind::agent, ItemStatus::info, "earlier attempt",
                                           "", "", host->clock));
        for (const auto& [kind, text] : c.items)
            host->writeItem(
                TimelineItem::make(lead.id, 2, kind, ItemStatus::info, text, "", "", host->clock));
        advance(id);
        // The lead's reply is the design; without one, the lead is asked again.
        EXPECT_EQ(group(id).plan, c.reply);
        EXPECT_EQ(group(id).nudged, c.reply.empty());
    }
}

// Settling merges the miners' work and counts their spending, so doing it twice must not do either
// twice. The test moves the phase back by hand and steps the group again.
TEST_F(MineSteps, ARepeatedSettleAddsNoCommitAndCountsNothingTwice) {
    UUID id = create("Write the notes.", 1);
    design(id);
    assign(id, blocks(1));
    // Copied before settling, since the branch name is needed below, after the miner's worktree
    // and branch are gone.
    TaskRecord first = seat(miner(group(id), 1));
    commit(id, 1, "notes.md", "one\n");
    advance(id);
    const std::string branch = group(id).branch;
    // Only merge commits are listed, so a single subject line means a single merge.
    EXPECT_EQ(support::gitText(repo, {"log", "--format=%s", "--merges", branch}), "Mine: Miner 1");
    // A snapshot of the seat, compared whole after the second settle to show that neither spending
    // nor note has moved.
    MineSeat settled = miner(group(id), 1);
    EXPECT_EQ(settled.note, "Merged: 1 file, +1 \u22120");
    EXPECT_TRUE(seat(settled).worktree.empty()) << "a merged miner's worktree goes";
    EXPECT_EQ(support::gitText(repo, {"branch", "--list", first.branch}), "");
    EXPECT_EQ(
        host->timeline[first.id].back().text,
        "Merged into the group's branch fern/mine-notes. This miner's own worktree and branch were removed.");
    ASSERT_TRUE(group(id).verification);
    EXPECT_EQ(group(id).verification->state, VerificationState::passed);
    EXPECT_EQ(texts(group(id), MineReport::Kind::system).back(),
              "Checks passed on the combined result: true");
    UUID foreman = *group(id).foreman()->task;
    EXPECT_NE(
        sentTo(foreman).back().find("- MINER 1 (Demo agent): merged: 1 file, +1 \u22120. It said:\n  Done."),
        std::string::npos);

    answer(foreman, "Round 1 is done.");
    advance(id);
    // Puts the group where it stood before the first settle, with the merge already in the branch.
    host->groupRecords.at(id).phase = MinePhase::mining;
    advance(id);
    EXPECT_EQ(group(id).phase, MinePhase::report);
    EXPECT_EQ(support::gitText(repo, {"log", "--format=%s", "--merges", branch}), "Mine: Miner 1");
    EXPECT_EQ(miner(group(id), 1), settled);
    answer(foreman, "Round 1 is done, again.");
    advance(id);
    // The foreman is asked for the round up again, and its second answer is kept beside the first.
    // Only the merge and the counting are held to once.
    EXPECT_EQ(texts(group(id), MineReport::Kind::round).size(), 2u);
}

// Git is kept busy while the request is made, and the request must be answered all the same. The
// message to the foreman goes out only afterwards, once the changes have been counted.
TEST_F(MineSteps, AProgressReportOnDemandIsAnsweredBeforeGitCountsTheChanges) {
    UUID id = mining("Write the notes.");
    UUID foreman = *group(id).foreman()->task;
    const std::size_t asked = sentTo(foreman).size();
    std::promise<void> release;
    std::thread busy = holdGit(release.get_future().share());
    // Not an ASSERT, because leaving the test here would destroy a thread that has not been
    // joined, and that ends the whole process.
    EXPECT_TRUE(answers(mine.askReport(id))) << "the request waited for Git";
    // Released before the join, since the thread waits for this promise; the other way round the
    // test would hang.
    release.set_value();
    busy.join();
    drain();
    EXPECT_TRUE(group(id).reporting);
    ASSERT_EQ(sentTo(foreman).size(), asked + 1);
    EXPECT_NE(sentTo(foreman).back().find("Progress check"), std::string::npos);
}

TEST_F(MineSteps, AProgressReportOnDemandThatCannotBeAskedForSaysWhy) {
    UUID id = mining("Write the notes.");
    // The request is answered; the message to the foreman is refused after.
    std::promise<void> release;
    std::thread busy = holdGit(release.get_future().share());
    EXPECT_TRUE(answers(mine.askReport(id)));
    // Set after the request was answered and before Git is released, so the refusal meets the
    // message to the foreman and not the request.
    host->sendRefusal = "Too many queued messages.";
    release.set_value();
    busy.join();
    drain();
    // The flag has to be cleared when the message fails, because further requests are refused for
    // as long as it is set.
    EXPECT_FALSE(group(id).reporting);
    const MineReport& said = group(id).reports.back();
    EXPECT_EQ(said.kind, MineReport::Kind::system);
    EXPECT_EQ(said.text, "The foreman could not write a progress report: Too many queued messages.");
}

// A report asked for by the user and one due by the timer go the same way: reporting is set while
// the foreman writes, and its answer clears the flag and moves lastReportAt.
TEST_F(MineSteps, ProgressReportsOnDemandAndOnTheTimer) {
    UUID id = mining("Write the notes.");
    UUID foreman = *group(id).foreman()->task;

    run(mine.askReport(id));
    EXPECT_TRUE(group(id).reporting);
    EXPECT_EQ(refusal(mine.askReport(id)),
              "A progress report can be asked for while the miners are working.");
    const std::string ask = sentTo(foreman).back();
    EXPECT_NE(ask.find("Progress check, about 1 minute into round 1."), std::string::npos) << ask;
    EXPECT_NE(ask.find("- MINER 1 (Demo agent): working"), std::string::npos) << ask;
    answer(foreman, "Progress: the miners are at work; nothing is blocked.");
    advance(id);
    EXPECT_FALSE(group(id).reporting);
    EXPECT_EQ(texts(group(id), MineReport::Kind::progress),
              std::vector<std::string>{"Progress: the miners are at work; nothing is blocked."});
    EXPECT_EQ(group(id).lastReportAt, host->clock);

    // Ten minutes after the last report, the tick asks again.
    host->groupRecords.at(id).reportMinutes = 10;
    // 540 seconds after the last report are short of the 600 that ten minutes make. The next 60
    // reach 600 exactly, and that is enough for a report to be due.
    host->clock = host->clock.adding(9 * 60);
    run(mine.tick(host->clock));
    EXPECT_FALSE(group(id).reporting);
    host->clock = host->clock.adding(60);
    run(mine.tick(host->clock));
    EXPECT_TRUE(group(id).reporting);
    answer(foreman, "Progress: still at work.");
    advance(id);
    // The time moves to the new report, so the next wait is counted from here.
    EXPECT_EQ(group(id).lastReportAt, host->clock);
}

// A miner that waits for approval still counts as working, so the line says 2 of 2 and names the
// waiting one besides. As long as miners are at work, the group has to be stopped before it can be
// deleted.
TEST_F(MineSteps, MinersWaitingForApprovalAreCountedAndKeepTheGroupFromBeingDeleted) {
    UUID id = create("Write the notes.");
    design(id);
    assign(id, blocks(2));
    seat(miner(group(id), 1)).state = TaskState::waitingApproval;
    seat(miner(group(id), 2)).state = TaskState::running;
    advance(id);
    EXPECT_EQ(group(id).activity, "2 of 2 miners working \u00B7 1 waiting for your approval");
    EXPECT_EQ(refusal(mine.remove(id, true)), "Stop the group before deleting it.");
    EXPECT_TRUE(host->groupRecords.contains(id));
}

TEST_F(MineSteps, StopCancelsTheCombinedCheck) {
    // Long enough for the check to be still running when the stop comes.
    host->projectRecords.at(project).testCommand = "sleep 30";
    UUID id = create("Write the notes.");
    design(id);
    assign(id, blocks(2));
    idle(id, 1);
    idle(id, 2);
    // Started without waiting for it, because the step does not end before the check does, and the
    // test has to stop the group in between.
    auto stepping = asio::co_spawn(context, mine.advance(id), asio::use_future);
    // The check's job is held until it ends.
    runUntil([&] { return mine.run(id) && mine.run(id)->check; });
    EXPECT_EQ(group(id).activity, "Running checks on the combined result");
    run(mine.stop(id));
    // Polled with a wait of 0 while the context goes on running. The later get cannot block, and
    // it passes on anything the step has thrown.
    runUntil([&] { return stepping.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    stepping.get();
    const MineGroup& stopped = group(id);
    EXPECT_TRUE(stopped.paused);
    EXPECT_EQ(stopped.note, "Stopped by you.");
    ASSERT_TRUE(stopped.verification);
    EXPECT_EQ(stopped.verification->state, VerificationState::cancelled);
    EXPECT_EQ(texts(stopped, MineReport::Kind::system).back(),
              "Checks did not pass on the combined result (cancelled): sleep 30");
    EXPECT_EQ(stopped.phase, MinePhase::mining) << "a stopped settle hands nothing to the foreman";
    // The run is gone once the step has ended, which is why a second stop is refused.
    EXPECT_EQ(mine.run(id), nullptr);
    EXPECT_EQ(refusal(mine.stop(id)), "This group is not running.");
}

/// A group whose one miner's check.sh, in the group's branch after the merge, writes outside the worktree;
/// the miner caged or not.
class CombinedCheck : public MineFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(CombinedCheck, OnACagedMinersWorkRunsInItsCageAndOnOtherWorkAsBefore) {
    // Being installed is not enough, since a machine can refuse the namespaces that bubblewrap
    // needs. A trial run of /bin/true in a sandbox settles it, and the test is skipped when that
    // fails.
    if (!Subprocess::run("/usr/bin/bwrap", {"--unshare-all", "--ro-bind", "/", "/", "/bin/true"},
                         std::nullopt, Environment{{"PATH", "/usr/bin:/bin"}}, std::nullopt, 30)
             .ok())
        GTEST_SKIP() << "bubblewrap cannot make a sandbox on this machine";
    const bool caged = GetParam();
    // The check's gate keeps its socket in this test's runtime folder.
    std::filesystem::path runtime = root.path / "run";
    std::filesystem::create_directories(runtime);
    // Replaces the mode with access for the owner alone, which the XDG standard asks of a runtime
    // folder.
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    ScopedVariable runtimeFolder("XDG_RUNTIME_DIR", runtime.string());
    // Lies outside the repository's worktree. The folder is not made here but by the script, so
    // the file exists only if the script could write there.
    std::filesystem::path ran = root.path / "outside" / "ran";
    host->projectRecords.at(project).testCommand = "sh check.sh";

    UUID id = create("Write the notes.", 1);
    design(id);
    assign(id, blocks(1));
    // The cage is noted under the miner's task id, so this has to come after assign, which gives
    // the miner its task.
    if (caged) host->caged[*miner(group(id), 1).task] = {AgentKind::opencode};
    // The grep puts the privilege flag into the check's output. The script does not stop at a
    // failed command, and its exit status is that of the last one, a write inside the worktree, so
    // the check passes even when the write outside is refused.
    commit(id, 1, "check.sh",
           "grep NoNewPrivs /proc/self/status\nmkdir -p '" + ran.parent_path().string() +
               "' && echo ran > '" + ran.string() + "'\necho built > built.txt\n");
    advance(id);
    ASSERT_TRUE(group(id).verification);
    const std::string& tail = group(id).verification->tail;
    EXPECT_EQ(group(id).verification->state, VerificationState::passed) << tail;
    EXPECT_NE(tail.find("NoNewPrivs:"), std::string::npos) << tail;
    EXPECT_EQ(std::filesystem::exists(ran), !caged) << tail;
    if (caged) {
        // The value is expected only in the cage. Outside it the script inherits the flag from
        // whatever started the tests, so it may be either.
        EXPECT_NE(tail.find("NoNewPrivs:\t1"), std::string::npos) << tail;
    }
}

// Runs the test with false and true, and names the two runs so that a failure tells which one it
// was.
INSTANTIATE_TEST_SUITE_P(Miners, CombinedCheck, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Caged" : "NotCaged"; });

} // namespace fb::test
