// The user's commands on Mine groups over a fake engine: creation, the decision on a result, and what the
// store refuses.

#include "MineFixture.hpp"

#include "FBCore/HostError.hpp"
#include "tests/TestRepository.hpp"

#include <fstream>

namespace fb::test {

// Runs the user's commands on Mine groups, with the agents' replies supplied by the test and the
// worktrees kept in real Git. `toUserReview` plays round 1 up to the lead's approval, and the
// tests of a decision start from there: they pass the result, send it back, stop, resume or let
// the store refuse. Each reply given with `answer` is followed by `advance`, which lets the group
// act on it. Where Git work is held up, `drain` comes before the outcome is read.
class MineCommands : public MineFixture {
protected:
    /// Round 1 with a commit of miner 1, approved by the lead: the group waits for the user.
    UUID toUserReview() {
        UUID id = create("Write the notes.");
        design(id);
        assign(id, blocks(2));
        commit(id, 1, "notes.md", "one\n");
        // Miner 2 goes without a commit, so `notes.md` from miner 1 is the whole work of the
        // round.
        idle(id, 2);
        advance(id);
        answer(*group(id).foreman()->task, "Round 1 is done.");
        advance(id);
        // The lead's task saved the group's worktree as its result.
        TaskRecord& lead = seat(group(id).lead());
        // Set by hand, as no real agent saves it here. The range runs from the lead's base to the
        // current HEAD, and its one file is what the group's result later shows.
        lead.result =
            ResultInfo{lead.baseSHA, support::gitText(lead.worktree, {"rev-parse", "HEAD"}), 1, 1, 0};
        answer(lead.id, "Good.\nVERDICT: APPROVE");
        advance(id);
        // ASSERT_EQ only works in a function that returns void. A failure here is recorded, but
        // the caller still gets the id and goes on.
        EXPECT_EQ(group(id).phase, MinePhase::userReview) << group(id).note;
        return id;
    }
    // Returns the sentence of the refusal, or an empty string when the decision was accepted.
    std::string decision(const UUID& id, bool pass, const std::string& feedback = "", bool redo = false) {
        return refusal(mine.decide(id, pass, feedback, redo));
    }
    std::string creation(const NewGroup& request) {
        try {
            mine.create(request);
        } catch (const HostError& error) {
            // Only a HostError counts as a refusal; any other exception fails the test.
            return error.what();
        }
        return "";
    }
};

TEST_F(MineCommands, SendBackWithRedoRewindsToTheBaseCommit) {
    UUID id = toUserReview();
    // Blank feedback counts as none. This and the next two refusals must leave the group in
    // review, or the send-back below would not be accepted.
    EXPECT_EQ(decision(id, false, " \n "), "Say what should change.");
    EXPECT_EQ(decision(id, false, std::string(50'001, 'x')), "That is too long.");
    EXPECT_EQ(refusal(mine.askReport(id)),
              "A progress report can be asked for while the miners are working.");
    // A copy from before the send-back, since the group's own record changes with it.
    const MineGroup review = group(id);
    ASSERT_TRUE(review.result);
    EXPECT_EQ(review.result->files, 1);
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(review.worktree) / "notes.md"));

    EXPECT_EQ(decision(id, false, "Make it shorter.", true), "");
    const MineGroup& back = group(id);
    EXPECT_EQ(back.phase, MinePhase::design);
    // Work that is thrown away still uses up a round.
    EXPECT_EQ(back.round, 2);
    EXPECT_EQ(back.roundCap, 6);
    // Result and verification belonged to the commit that is now discarded.
    EXPECT_FALSE(back.result);
    EXPECT_FALSE(back.verification);
    EXPECT_FALSE(back.unread);
    // Starting over puts "Start over. " before the user's words in the report. The message to the
    // lead, checked below, quotes the words without it.
    EXPECT_EQ(back.reports.back().text, "Start over. Make it shorter.");
    EXPECT_EQ(back.reports.back().author, "You");
    EXPECT_EQ(support::gitText(back.worktree, {"rev-parse", "HEAD"}), back.baseSHA);
    // Moving HEAD is not enough: the file must be gone from the folder as well.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(back.worktree) / "notes.md"));
    const TaskRecord& lead = seat(back.lead());
    ASSERT_FALSE(lead.queued.empty());
    EXPECT_NE(lead.queued.back().find("sent it back:\n\nMake it shorter.\n\nThe work was thrown away"),
              std::string::npos);
}

TEST_F(MineCommands, ASendBackThatStartsOverIsAnsweredBeforeGitRewinds) {
    UUID id = toUserReview();
    UUID lead = *group(id).lead()->task;
    const std::size_t asked = sentTo(lead).size();
    // Git is busy with other work.
    std::promise<void> release;
    // Until the join below, use only EXPECT checks. An ASSERT would leave the function while the
    // thread is still joinable, and destroying such a thread ends the process.
    std::thread busy = holdGit(release.get_future().share());
    EXPECT_TRUE(answers(mine.decide(id, false, "Make it shorter.", true))) << "the decision waited for Git";
    EXPECT_EQ(group(id).phase, MinePhase::design);
    EXPECT_EQ(group(id).reports.back().text, "Start over. Make it shorter.");
    // The lead is not asked, and no step taken, before its work is thrown away.
    EXPECT_EQ(sentTo(lead).size(), asked);
    // The lead's old reply is still there during the wait; taking it for the new design would move
    // the group on too early.
    EXPECT_TRUE(answers(mine.advance(id)));
    EXPECT_EQ(group(id).phase, MinePhase::design);
    EXPECT_EQ(group(id).plan, "The plan.");
    // Has to come before the join, which would otherwise wait forever for a thread that waits for
    // this promise.
    release.set_value();
    busy.join();
    drain();
    const MineGroup& back = group(id);
    EXPECT_EQ(support::gitText(back.worktree, {"rev-parse", "HEAD"}), back.baseSHA);
    // Exactly one new message. The assert also guards the `back()` on the next line.
    ASSERT_EQ(sentTo(lead).size(), asked + 1);
    EXPECT_NE(sentTo(lead).back().find("Make it shorter."), std::string::npos);
}

/// A start over cut short, once the rewind is stopped and once it fails: the group is paused before its
/// lead was asked for the new design. On resume the lead is asked; its earlier reply is no new design.
class MineStartOverCutShort : public MineCommands, public ::testing::WithParamInterface<bool> {};

TEST_P(MineStartOverCutShort, AsksTheLeadForTheNewDesignOnResume) {
    const bool stopDuringRewind = GetParam();
    UUID id = toUserReview();
    UUID lead = *group(id).lead()->task;
    const std::size_t asked = sentTo(lead).size();
    // Git will not update an index while `index.lock` exists, so a file at this path makes the
    // rewind fail. The path is asked of Git because a linked worktree keeps its index outside its
    // own folder.
    std::filesystem::path lock =
        std::filesystem::path(support::gitText(group(id).worktree, {"rev-parse", "--git-dir"})) /
        "index.lock";
    if (stopDuringRewind) {
        std::promise<void> release;
        std::thread busy = holdGit(release.get_future().share());
        EXPECT_TRUE(answers(mine.decide(id, false, "Make it shorter.", true)));
        // The stop arrives while the rewind is still waiting for Git.
        EXPECT_TRUE(answers(mine.stop(id)));
        release.set_value();
        busy.join();
    } else {
        std::ofstream(lock) << "";
        // The decision itself is accepted; the failed rewind shows only afterwards, as a paused
        // group.
        EXPECT_EQ(decision(id, false, "Make it shorter.", true), "");
    }
    drain();
    EXPECT_TRUE(group(id).paused);
    EXPECT_EQ(sentTo(lead).size(), asked);
    // Must be gone before the resume, which rewinds again. After a stop there is no such file, and
    // `remove` then just returns false.
    std::filesystem::remove(lock);

    EXPECT_EQ(refusal(mine.resume(id)), "");
    drain();
    const MineGroup& back = group(id);
    EXPECT_EQ(back.phase, MinePhase::design) << "the lead's earlier reply is no new design";
    EXPECT_EQ(back.plan, "The plan.");
    EXPECT_EQ(support::gitText(back.worktree, {"rev-parse", "HEAD"}), back.baseSHA);
    // One message in all, so the interrupted attempt sent nothing and the resume asked once.
    ASSERT_EQ(sentTo(lead).size(), asked + 1);
    EXPECT_NE(sentTo(lead).back().find("sent it back:\n\nMake it shorter.\n\nThe work was thrown away"),
              std::string::npos);
    // The lead's answer to it is the new design.
    answer(lead, "The shorter plan.");
    advance(id);
    EXPECT_EQ(group(id).plan, "The shorter plan.");
}

// True stops the group during the rewind; false blocks the rewind with the lock file.
INSTANTIATE_TEST_SUITE_P(StoppedOrFailed, MineStartOverCutShort, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "StoppedDuringTheRewind" : "TheRewindFailed";
                         });

/// A send-back that keeps the work, cut short before the lead was asked: however the user's words begin,
/// the resume asks for the redesign over the work as it is.
class MineSendBackCutShort : public MineCommands, public ::testing::WithParamInterface<std::string> {};

TEST_P(MineSendBackCutShort, KeepsTheWorkOnResume) {
    const std::string feedback = GetParam();
    UUID id = toUserReview();
    UUID lead = *group(id).lead()->task;
    const std::filesystem::path worktree = group(id).worktree;
    const std::string head = support::gitText(worktree, {"rev-parse", "HEAD"});
    // If HEAD were still the base, the checks below could not tell kept work from a rewind.
    ASSERT_NE(head, group(id).baseSHA);
    const std::size_t asked = sentTo(lead).size();

    host->sendRefusal = "Too many queued messages.";
    // The refused message comes back as the answer to the decision, yet the decision stands: the
    // next check finds the feedback in the reports.
    EXPECT_EQ(decision(id, false, feedback), "Too many queued messages.");
    host->sendRefusal.reset();
    EXPECT_EQ(group(id).reports.back().text, feedback);
    EXPECT_EQ(refusal(mine.stop(id)), "");
    EXPECT_EQ(refusal(mine.resume(id)), "");
    drain();

    const MineGroup& back = group(id);
    EXPECT_FALSE(back.paused) << back.note;
    EXPECT_EQ(back.phase, MinePhase::design);
    // The same commit as before the send-back, so the resume did not rewind.
    EXPECT_EQ(support::gitText(worktree, {"rev-parse", "HEAD"}), head);
    EXPECT_TRUE(std::filesystem::exists(worktree / "notes.md"));
    ASSERT_TRUE(back.result) << "a send-back that keeps the work keeps its result";
    ASSERT_EQ(sentTo(lead).size(), asked + 1);
    EXPECT_NE(sentTo(lead).back().find("sent it back:\n\n" + feedback +
                                       "\n\nThe work done so far is still in this folder."),
              std::string::npos);
    answer(lead, "The shorter plan.");
    advance(id);
    EXPECT_EQ(group(id).plan, "The shorter plan.");
    EXPECT_EQ(support::gitText(worktree, {"rev-parse", "HEAD"}), head);
}

// The second text is exactly what the report says after a start over with "Make it shorter.", so a
// resume that judged by the report's wording would throw the work away.
INSTANTIATE_TEST_SUITE_P(WhateverItsWords, MineSendBackCutShort,
                         ::testing::Values("Make it shorter.", "Start over. Make it shorter."),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             // Named by index because the texts contain spaces and full stops,
                             // which GoogleTest does not allow in test names.
                             return info.index == 0 ? std::string("Plain")
                                                    : std::string("BeginsLikeAStartOver");
                         });

TEST_F(MineCommands, PassingHandsTheWrapUpToTheForemanAndTheFinishOffloads) {
    UUID id = toUserReview();
    UUID foreman = *group(id).foreman()->task;
    EXPECT_EQ(decision(id, true), "");
    EXPECT_EQ(group(id).phase, MinePhase::wrapUp);
    EXPECT_EQ(group(id).reports.back().text, "Passed by you.");
    ASSERT_FALSE(sentTo(foreman).empty());

    // Copied now, as the finished group's own path is emptied.
    const std::string worktree = group(id).worktree;
    answer(foreman, "## Done\n\n- The notes.");
    advance(id);
    const MineGroup& done = group(id);
    EXPECT_EQ(done.phase, MinePhase::done);
    EXPECT_TRUE(done.endedAt);
    EXPECT_TRUE(done.worktree.empty());
    EXPECT_FALSE(std::filesystem::exists(worktree));
    // The foreman's reply becomes the project's progress word for word.
    EXPECT_EQ(host->projectRecords.at(project).progress, "## Done\n\n- The notes.");
    EXPECT_EQ(
        done.reports.back().text,
        "Offloaded: every worktree of the group was removed. The result is on the branch fern/mine-notes. "
        "Bring it in with: git merge fern/mine-notes");
    // The branch outlives its worktree. Git lists a branch with two leading spaces when no
    // worktree has it checked out; otherwise a star or a plus would stand there.
    EXPECT_EQ(support::gitText(repo, {"branch", "--list", "fern/mine-notes"}), "  fern/mine-notes");
}

TEST_F(MineCommands, DecisionsTheStoreRefusesLeaveTheReviewAsItWas) {
    UUID id = toUserReview();
    const MineGroup review = group(id);
    // Counts the messages to all seats, so a stray one to the foreman or the lead is noticed.
    const std::size_t sent = host->messages.size();
    host->refuses = true;
    EXPECT_EQ(decision(id, true), "Database: disk full");
    EXPECT_EQ(decision(id, false, "Make it shorter."), "Database: disk full");
    host->refuses = false;
    // Compares the whole group, so a phase or report changed before the store refused would show.
    EXPECT_EQ(group(id), review);
    EXPECT_EQ(host->messages.size(), sent) << "nothing is sent for a decision the store refused";
    // The same decision goes through once the store works again, so the refusals left nothing
    // behind that blocks it.
    EXPECT_EQ(decision(id, true), "");
    EXPECT_EQ(group(id).reports.back().text, "Passed by you.");
}

TEST_F(MineCommands, SeatBudgetsAreHeldToTheirAgentsRanges) {
    for (AgentKind kind : {AgentKind::codex, AgentKind::dsh, AgentKind::opencode}) {
        AgentStatus status;
        status.kind = kind;
        status.path = "/usr/bin/true";
        host->agentStatuses.push_back(status);
    }
    struct Case {
        AgentKind agent;
        std::string model;
        double asked, budget;
    };
    // A figure outside the agent's range moves to the nearest end: for Codex 250 becomes 100 and
    // 0.05 becomes 0.1. Zero is kept and not raised to the minimum. A `:free` model and the mock
    // agent end at 0 although 5 was asked.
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
        NewGroup asked = groupRequest(project, "Write the notes.", 1);
        const auto& levels = efforts(c.agent);
        // Replaces the group's only miner. An agent without effort levels gets an empty one, since
        // `front()` on an empty list is undefined.
        asked.seats.back() =
            NewSeat{MineRole::miner, c.agent, c.model, levels.empty() ? "" : levels.front(), c.asked};
        UUID id = mine.create(asked);
        EXPECT_DOUBLE_EQ(miner(group(id), 1).budget, c.budget) << rawValue(c.agent) << c.asked;
    }
}

TEST_F(MineCommands, CreationRefusals) {
    // 100,000 characters is the longest task accepted; one more is refused.
    EXPECT_EQ(creation(groupRequest(project, std::string(100'001, 'x'))), "That task is too long.");
    EXPECT_EQ(creation(groupRequest(project, std::string(100'000, 'x'))), "");
    NewGroup noProject = groupRequest(project, "x");
    noProject.projectID = UUID::random();
    EXPECT_EQ(creation(noProject), "Choose a project first.");
    NewGroup twoLeads = groupRequest(project, "x");
    // The first seat is the lead, so its copy makes a second one.
    twoLeads.seats.push_back(twoLeads.seats.front());
    EXPECT_EQ(creation(twoLeads), "A group has exactly one lead.");

    NewGroup readOnly = groupRequest(project, "Write the notes.");
    // A group asked to be read-only is made supervised, while the lead's own task stays read-only.
    readOnly.access = AccessMode::readOnly;
    // With no title given, the group takes one from the task text.
    readOnly.title = "";
    const MineGroup& made = group(mine.create(readOnly));
    EXPECT_EQ(made.access, AccessMode::supervised);
    EXPECT_EQ(made.title, "Write the notes.");
    EXPECT_EQ(made.phase, MinePhase::design);
    EXPECT_EQ(made.activity, "The lead is writing the design");
    const TaskRecord& lead = seat(made.lead());
    EXPECT_EQ(lead.access, AccessMode::readOnly);
    // The prompt is the lead's first queued message and also the first entry of its timeline.
    EXPECT_EQ(lead.queued, std::vector<std::string>{lead.prompt});
    EXPECT_TRUE(lead.prompt.starts_with("[Fern Bright Mine \u00B7 lead \u00B7 design \u00B7 round 1]\n"));
    ASSERT_EQ(host->timeline[lead.id].size(), 1u);
    EXPECT_EQ(host->timeline[lead.id].front().text, lead.prompt);
}

} // namespace fb::test
