/*
 * Checks the page of one Mine group, from the view computed out of a group record to the commands
 * its controller sends. The fixture's team() builds a group with four seats, tests alter that
 * value, and page() puts it in the model and computes the view from it. Tests of state and wording
 * compare fields of that view or of the smaller helpers behind the review and budget lines. The
 * decision and action tests go through MineGroupController and read the commands sent, the
 * recorded desktop calls and the model. The view mode lives in the model, so a switch holds until
 * the test switches again.
 */
#include "MineFixture.hpp"

#include "FernbrightMac/Core/MineGroupController.hpp"

namespace fb::testing_app {
namespace {

using A = AgentKind;
using Card = MineCardView::Kind;

struct MinePageTest : testing::Test {
    MineHarness h;
    RecordingDesktop desktop;

    // The project comes with a check command, "make test". The review test later swaps in the same
    // project without one to reach the other checks line.
    MinePageTest() { h.model.projects.set({project(200, "web", "make test")}); }

    // Seats stand in a fixed order, lead, foreman, miner 1, miner 2, and tests reach them by index
    // 0 to 3, so a new seat belongs at the end. Miner 1 has a model, an effort and a budget while
    // miner 2 has none of them, which gives the seat rows a full and a bare case.
    static MineGroup team(MinePhase phase, std::int64_t round = 1) {
        auto value = group(7, phase);
        value.round = round;
        value.seats = {mineSeat(MineRole::lead, 0, A::claude, "", "medium"),
                       mineSeat(MineRole::foreman, 0, A::codex, "", "medium"),
                       mineSeat(MineRole::miner, 1, A::dsh, "deepseek-account/deepseek-flash", "high", 5),
                       mineSeat(MineRole::miner, 2, A::mock)};
        value.reportMinutes = 30;
        value.branch = "fern/group-7";
        value.worktree = "/tmp/wt/group-7";
        return value;
    }
    // Puts the group in the model anew at each call, so a test can alter its own copy and ask
    // again without further set-up. `expanded` holds the ids of the reports the user has unfolded.
    // The time comes from the harness, not from the system clock.
    MinePageView page(const MineGroup& group, std::set<UUID> expanded = {}) {
        h.put({group});
        return minePage(h.model, group, expanded, h.now, h.localizer);
    }
    // Flattens the menu to strings so that order, dividers and disabled items are compared in one
    // go: a Delete that cannot be used reads "Delete… (off)".
    static std::vector<std::string> menu(const MinePageView& view) {
        std::vector<std::string> texts;
        for (const auto& entry : view.menu)
            texts.push_back(entry.action == MineMenuEntry::Action::divider
                                ? "—"
                                : entry.label + (entry.enabled ? "" : " (off)"));
        return texts;
    }
};

TEST_F(MinePageTest, WhatThePageShowsInEachOfItsFiveStates) {
    struct Case {
        const char* name;
        std::function<void(MineGroup&)> arrange;
        // Counted from 0 on a track of five: design is 0, dispatch 1, mining 2, report and review
        // 3, and wrap-up, user review and done share 4.
        int stage;
        std::string here;
        bool stop;
        // Three answers in one: empty means the menu has no report item, false that the item is
        // there but off, true that it can be used.
        std::optional<bool> reportItemEnabled;
        bool deleteEnabled;
        Card card;
        bool nowBox;
    };
    const std::vector<Case> cases{
        {"done",
         [](MineGroup& g) { g.phase = MinePhase::done; },
         4,
         "Passed",
         false,
         {},
         true,
         Card::done,
         false},
        {"paused",
         [](MineGroup& g) {
             g.phase = MinePhase::mining;
             // Pausing leaves the phase alone, so the stage stays at 2. The pause wins over the
             // phase everywhere else: it changes the `here` text, takes away Stop and the report
             // item, and lets the group be deleted.
             g.paused = true;
             g.note = "Stopped by you.";
         },
         2,
         "Stopped",
         false,
         {},
         true,
         Card::paused,
         false},
        {"user review",
         [](MineGroup& g) { g.phase = MinePhase::userReview; },
         4,
         "Your review",
         false,
         {},
         true,
         Card::review,
         false},
        {"mining", [](MineGroup& g) { g.phase = MinePhase::mining; }, 2, "Round 3", true, true, false,
         Card::none, true},
        {"mining, report on its way",
         [](MineGroup& g) {
             g.phase = MinePhase::mining;
             // With a report already on its way the item stays in the menu but is off, which
             // differs from the phases where it is not offered at all.
             g.reporting = true;
         },
         2, "Round 3", true, false, false, Card::none, true},
        {"design, round 1",
         [](MineGroup& g) {
             g.phase = MinePhase::design;
             g.round = 1;
         },
         0,
         "In progress",
         true,
         {},
         false,
         Card::none,
         true},
        {"design, round 3",
         [](MineGroup& g) { g.phase = MinePhase::design; },
         0,
         "Revising",
         true,
         {},
         false,
         Card::none,
         true},
        {"dispatch",
         [](MineGroup& g) { g.phase = MinePhase::dispatch; },
         1,
         "In progress",
         true,
         {},
         false,
         Card::none,
         true},
        {"report",
         [](MineGroup& g) { g.phase = MinePhase::report; },
         3,
         "Writing up",
         true,
         {},
         false,
         Card::none,
         true},
        {"review",
         [](MineGroup& g) { g.phase = MinePhase::review; },
         3,
         "Lead reviewing",
         true,
         {},
         false,
         Card::none,
         true},
        {"wrap-up",
         [](MineGroup& g) { g.phase = MinePhase::wrapUp; },
         4,
         "Wrapping up",
         true,
         {},
         false,
         Card::none,
         true},
    };
    for (const auto& c : cases) {
        // Round 3 is the start for each case, so a lambda that leaves the round alone gets "Round
        // 3" while mining and "Revising" in design. Only the case that sets round 1 reads "In
        // progress" there.
        auto g = team(MinePhase::design, 3);
        c.arrange(g);
        const auto view = page(g);
        EXPECT_EQ(view.stage, c.stage) << c.name;
        EXPECT_EQ(view.here, c.here) << c.name;
        EXPECT_EQ(view.showsStop, c.stop) << c.name;
        // Compared with the same column as Stop: in these cases a page is live exactly when it
        // offers Stop.
        EXPECT_EQ(view.live, c.stop) << c.name;
        std::optional<bool> report;
        for (const auto& entry : view.menu)
            if (entry.action == MineMenuEntry::Action::progressReport) report = entry.enabled;
        EXPECT_EQ(report, c.reportItemEnabled) << c.name;
        // Delete closes the menu in each state, so the last entry can be read without a search.
        // The table has it off wherever Stop is shown: a group at work has to be stopped first.
        EXPECT_EQ(view.menu.back().action, MineMenuEntry::Action::remove) << c.name;
        EXPECT_EQ(view.menu.back().enabled, c.deleteEnabled) << c.name;
        EXPECT_EQ(view.card.kind, c.card) << c.name;
        EXPECT_EQ(view.now.has_value(), c.nowBox) << c.name;
    }
}

TEST_F(MinePageTest, TheStatusLineCountsMinersAndNamesTheInterval) {
    // While the group is mining, the status line names the round and the meta line leaves it out.
    // Once paused, the round moves into the meta line.
    auto g = team(MinePhase::mining, 2);
    EXPECT_EQ(page(g).status, "Mining · round 2");
    EXPECT_EQ(page(g).meta, "web · 2 miners · report every 30 min");
    g.paused = true;
    // The note decides how a pause reads: this one gives "Needs attention", where "Stopped by
    // you." in the table above gave "Stopped". `stoppedByUser` on the card keeps the two apart.
    g.note = "The lead failed.";
    EXPECT_EQ(page(g).meta, "web · round 2 · 2 miners · report every 30 min");
    EXPECT_EQ(page(g).here, "Needs attention");
    EXPECT_FALSE(page(g).card.stoppedByUser);
    EXPECT_EQ(page(g).card.pausedNote, "The lead failed.");
    g.paused = false;
    // Dropping miner 2 brings out the singular, "1 miner". The intervals then show the wording: 60
    // is "every hour", 120 "every 2 hours", 15 stays in minutes, and 0 removes the part together
    // with its separator.
    g.seats.pop_back();
    for (auto [minutes, text] :
         std::vector<std::pair<std::int64_t, std::string>>{{60, "web · 1 miner · report every hour"},
                                                           {15, "web · 1 miner · report every 15 min"},
                                                           {120, "web · 1 miner · report every 2 hours"},
                                                           {0, "web · 1 miner"}}) {
        g.reportMinutes = minutes;
        EXPECT_EQ(page(g).meta, text);
    }
    h.model.setMode(ViewMode::pro);
    EXPECT_EQ(page(g).meta, "web · 1 miner · fern/group-7");
    g.phase = MinePhase::done;
    // The loop above left the interval at 0. It is set to 60 again so that its absence from the
    // next line means something: a done group in Pro mode names round, miners and branch, but no
    // interval.
    g.reportMinutes = 60;
    // No project has this id, so the line says "Unknown project" instead of leaving the part out.
    g.projectID = id(99);
    EXPECT_EQ(page(g).meta, "Unknown project · round 2 · 1 miner · fern/group-7");
    // The spoken text counts from 1, so stage 4 of the view is read as "Stage 5 of 5".
    EXPECT_EQ(page(g).trackAccessibility, "Stage 5 of 5, Yours: Done");
}

TEST_F(MinePageTest, TheMenuOffersOnlyWhatTheGroupHas) {
    auto g = team(MinePhase::mining);
    EXPECT_EQ(menu(page(g)), (std::vector<std::string>{
                                 "Ask for a Progress Report", "—", "Show Worktree in File Manager",
                                 "Open Worktree in Terminal", "Copy Branch Name", "—", "Delete… (off)"}));
    // An empty worktree removes both worktree items, an empty branch removes the copy item, and
    // the done phase removes the report item. The divider before Delete stays even when nothing is
    // left above it.
    g.worktree.clear();
    g.branch.clear();
    g.phase = MinePhase::done;
    EXPECT_EQ(menu(page(g)), (std::vector<std::string>{"—", "Delete…"}));
}

TEST_F(MinePageTest, SeatRowsSayWhatEachSeatDoes) {
    auto g = team(MinePhase::design);
    auto lead = task(1, TaskState::running);
    lead.activity = "Reading the code";
    // A seat holds only the id of its task, so the task must also be put in the model for the row
    // to find its activity.
    g.seats[0].task = lead.id;
    h.put({lead});
    auto view = page(g);
    EXPECT_EQ(view.seats[0].state, "Reading the code");
    EXPECT_TRUE(view.seats[0].live);
    EXPECT_EQ(view.seats[0].agent, "Claude Code · medium");
    EXPECT_EQ(view.seats[0].help, "Open Lead's own record");
    // The foreman has no task yet. In the design phase that reads as waiting for the design, where
    // a miner without a task is just "Idle". The help text is empty because there is no record to
    // open.
    EXPECT_EQ(view.seats[1].state, "Waiting for the design");
    EXPECT_EQ(view.seats[1].help, "");
    EXPECT_EQ(view.seats[2].state, "Idle");
    // Only the last part of the model's id is shown, so "deepseek-account/deepseek-flash" becomes
    // "deepseek-flash". Miner 2 has neither model nor effort, and its row shows the agent's name
    // alone, with no stray separators.
    EXPECT_EQ(view.seats[2].agent, "DeepSeek Harness · deepseek-flash · high");
    EXPECT_EQ(view.seats[3].agent, "Demo agent");
    EXPECT_EQ(view.seats[3].accessibility, "Miner 2, Demo agent, Idle");

    // Lead and miner 1 get a task in the same state because their wording can differ: a lead whose
    // task is ready for review during mining is "Waiting for its turn", while a miner in that
    // state has "Finished".
    struct Case {
        TaskState state;
        MinePhase phase;
        std::string note;
        std::string lead, miner;
        Ink ink;
    };
    const std::vector<Case> cases{
        {TaskState::queued, MinePhase::design, "", "Starting", "Starting", Ink::secondary},
        {TaskState::waitingApproval, MinePhase::mining, "", "Needs your approval", "Needs your approval",
         Ink::warn},
        {TaskState::cancelled, MinePhase::mining, "", "Stopped", "Stopped", Ink::secondary},
        {TaskState::reviewReady, MinePhase::userReview, "Did the cache.", "Waiting for your review",
         "Did the cache.", Ink::secondary},
        {TaskState::reviewReady, MinePhase::done, "", "Finished", "Finished", Ink::secondary},
        {TaskState::reviewReady, MinePhase::mining, "", "Waiting for its turn", "Finished", Ink::secondary},
        {TaskState::failed, MinePhase::mining, "", "Failed", "Failed", Ink::bad},
    };
    for (const auto& c : cases) {
        auto each = team(c.phase);
        auto one = task(1, c.state), two = task(2, c.state);
        each.seats[0].task = one.id;
        each.seats[2].task = two.id;
        // Both seats carry the note, so the user review case shows the difference: the miner's row
        // gives the note, "Did the cache.", while the lead's row says it is waiting for the
        // review.
        each.seats[0].note = each.seats[2].note = c.note;
        h.put({one, two});
        auto rows = page(each).seats;
        EXPECT_EQ(rows[0].state, c.lead) << rawValue(c.state);
        EXPECT_EQ(rows[2].state, c.miner) << rawValue(c.state);
        EXPECT_EQ(rows[2].stateInk, c.ink) << rawValue(c.state);
    }
}

TEST_F(MinePageTest, SeatBudgetsReadInTheirAgentsUnit) {
    // Makes a miner with a given budget and a given amount already spent. The agent, and for
    // OpenCode the model, settles the unit: percent for Codex, dollars for a paid OpenCode model,
    // and a multiple such as "1.5× of 5×" for the DeepSeek harness.
    auto seatWith = [](AgentKind agent, std::string model, double budget, double spent) {
        auto seat = mineSeat(MineRole::miner, 1, agent, std::move(model), "", budget);
        seat.spent = spent;
        return seat;
    };
    EXPECT_EQ(seatBudget(h.model, seatWith(A::codex, "", 10, 2.5), h.localizer), "2.5 of 10%");
    EXPECT_EQ(seatBudget(h.model, seatWith(A::opencode, "openrouter/x/y", 5, 1.25), h.localizer),
              "$1.25 of $5");
    EXPECT_EQ(seatBudget(h.model, seatWith(A::dsh, "deepseek-account/deepseek-flash", 0, 0), h.localizer),
              "");
    EXPECT_EQ(seatBudget(h.model, seatWith(A::dsh, "deepseek-account/deepseek-flash", 5, 1.5), h.localizer),
              "1.5× of 5×");

    // This seat has no budget to measure against, so its text comes from the token count of its
    // current task. It stays empty until that task has usage: 12345 tokens read "12.3k tok", and
    // below a thousand the number is given in full.
    auto odez = seatWith(A::gcode, "local", 0, 0);
    auto work = task(3, TaskState::running);
    odez.task = work.id;
    h.put({work});
    EXPECT_EQ(seatBudget(h.model, odez, h.localizer), "");
    for (auto [tokens, text] :
         std::vector<std::pair<std::int64_t, std::string>>{{12345, "12.3k tok"}, {999, "999 tok"}}) {
        work.usage = Usage{};
        work.usage->totalTokens = tokens;
        h.put({work});
        EXPECT_EQ(seatBudget(h.model, odez, h.localizer), text);
    }

    // The current task's use counts once: not again when the seat already counted it.
    auto codex = seatWith(A::codex, "", 10, 2);
    auto spending = task(4, TaskState::running);
    spending.budget = UsageBudget{};
    // The seat has spent 2 on its own account and the running task 1, so the text adds them to 3
    // of 10%.
    spending.budget->spent = 1;
    codex.task = spending.id;
    h.put({spending});
    EXPECT_EQ(seatBudget(h.model, codex, h.localizer), "3 of 10%");
    // `counted` names the task whose use is already inside the seat's own 2. As it is now the
    // current task, its 1 is left out and the text goes back to 2.
    codex.counted = spending.id;
    EXPECT_EQ(seatBudget(h.model, codex, h.localizer), "2 of 10%");
}

TEST_F(MinePageTest, TheReportLogPinsTheLatestAndSimpleModeHidesAssignmentsAndSystemLines) {
    auto g = team(MinePhase::mining);
    auto at = h.now;
    // 321 characters make this report long, so it gets a fold. The checks at the end of the test
    // show that 300 characters in two lines are not yet long.
    auto design = MineReport::make(MineReport::Kind::plan, 1, "Lead", std::string(321, 'x'), at);
    auto tasks = MineReport::make(MineReport::Kind::assignments, 1, "Foreman", "a\nb\nc\nd\ne", at);
    auto line = MineReport::make(MineReport::Kind::system, 1, "", "The miners started.", at);
    auto back = MineReport::make(MineReport::Kind::user, 1, "", "Shorter.", at);
    // The system line stands last on purpose. Simple mode hides it and the assignments, and the
    // latest report is picked from what remains, so `back` is pinned open although it is not the
    // last in the list.
    g.reports = {design, tasks, back, line};
    auto view = page(g);
    ASSERT_EQ(view.reports.size(), 2u);
    // The note counts the reports shown, 2 here, while `reportCount` counts all the group has,
    // hidden ones included, which gives 4.
    EXPECT_EQ(view.reportsNote, "2");
    EXPECT_EQ(view.reportCount, 4u);
    EXPECT_EQ(view.reports[0].fold, "Show all");
    EXPECT_FALSE(view.reports[0].open);
    EXPECT_TRUE(view.reports[1].open); // the latest, pinned
    EXPECT_EQ(view.reports[1].fold, "");
    EXPECT_EQ(view.reports[1].label, "Sent back");
    EXPECT_EQ(view.reports[1].labelInk, Ink::warn);
    EXPECT_EQ(view.reports[1].byline, "round 1");
    EXPECT_EQ(view.reports[0].byline, "Lead · round 1");
    // Passing the report's id as expanded opens it, and its fold then offers the way back.
    EXPECT_EQ(page(g, {design.id}).reports[0].fold, "Show less");

    h.model.setMode(ViewMode::pro);
    view = page(g);
    ASSERT_EQ(view.reports.size(), 4u);
    EXPECT_EQ(view.reports[1].fold, "Show all"); // four line breaks
    EXPECT_TRUE(view.reports[3].system);

    // With only a system line left, Pro mode lists it but does not open it as the latest. Simple
    // mode has nothing to list, and the note is then empty rather than "0".
    g.reports = {line};
    view = page(g);
    EXPECT_FALSE(view.reports[0].open);
    h.model.setMode(ViewMode::simple);
    EXPECT_EQ(page(g).reportsNote, "");
    EXPECT_TRUE(page(g).reports.empty());

    // 150 characters, a line break and 149 more make 300, which is still short.
    EXPECT_FALSE(isLongReport(std::string(150, 'x') + "\n" + std::string(149, 'y')));
    // Counts four breaks of different kinds: a CR LF pair, U+2028, U+0085 and a vertical tab. The
    // pair must count as one break, or the three pairs in the next check would make six and turn a
    // short report into a long one.
    EXPECT_TRUE(isLongReport("a\r\nb\u2028c\u0085d\ve"));
    EXPECT_FALSE(isLongReport("a\r\nb\r\nc\r\nd"));
}

TEST_F(MinePageTest, TheLiveSlotShowsAMembersApprovalBeforeTheNowBox) {
    auto g = team(MinePhase::userReview);
    auto asking = task(5, TaskState::waitingApproval);
    asking.approval = Approval{};
    asking.approval->state = ApprovalState::pending;
    g.seats[2].task = asking.id;
    h.put({asking});
    // The approval is found through the seat's task and shows although the group itself waits for
    // the user's review. The review card stays in place beside it.
    EXPECT_EQ(page(g).approvalTask, asking.id);
    EXPECT_EQ(page(g).card.kind, Card::review);
    g.phase = MinePhase::mining;
    // Takes the asking task off the seat before the now box is checked. With an empty activity the
    // box falls back to the name of the phase, "Mining".
    g.seats[2].task.reset();
    g.activity = "";
    EXPECT_EQ(page(g).now->what, "Mining");
    EXPECT_EQ(page(g).now->queued, std::nullopt);
    g.activity = "Miner 1 is at work";
    // The queued line depends on this flag alone and not on the activity, which keeps its own
    // place in the box.
    g.reporting = true;
    EXPECT_EQ(page(g).now->what, "Miner 1 is at work");
    EXPECT_EQ(page(g).now->queued, "progress report on its way");
}

TEST_F(MinePageTest, TheDoneCardTellsHowToBringTheResultIn) {
    auto g = team(MinePhase::done);
    // A done group without a result gives no text at all, rather than one that counts zero files.
    EXPECT_EQ(page(g).card.doneResult, std::nullopt);
    // The three numbers are files, added and removed lines, so this reads "1 file, +3 −1", with
    // "file" in the singular.
    g.result = ResultInfo{"a", "b", 1, 3, 1};
    EXPECT_EQ(page(g).card.doneResult,
              "1 file, +3 −1. The result is on its own branch and every worktree of the group is "
              "gone. Your checkout was not changed. To bring it in:");
    EXPECT_EQ(page(g).card.mergeCommand, "git merge fern/group-7");
}

TEST_F(MinePageTest, TheCardChangesOnlyWithWhatItSays) {
    // The page makes its card again exactly when the card's view changes.
    auto paused = team(MinePhase::mining);
    paused.paused = true;
    paused.note = "Stopped by you.";
    auto done = team(MinePhase::done);
    done.result = ResultInfo{"a", "b", 1, 3, 1};
    struct Case {
        const char* name;
        // Refers to one of the two groups above. The loop copies it before making the change, so
        // no case sees what another one did.
        const MineGroup& from;
        std::function<void(MineGroup&)> change;
        bool changes;
    };
    const std::vector<Case> cases{
        {"paused, a report", paused,
         [&](MineGroup& g) {
             g.reports.push_back(
                 MineReport::make(MineReport::Kind::progress, 3, "Foreman", "Halfway.", h.now));
         },
         false},
        {"paused, an activity", paused, [](MineGroup& g) { g.activity = "Miner 1 is at work"; }, false},
        {"paused, the note", paused, [](MineGroup& g) { g.note = "The lead stopped answering."; }, true},
        {"resumed", paused, [](MineGroup& g) { g.paused = false; }, true},
        {"done, a report", done,
         [&](MineGroup& g) {
             g.reports.push_back(MineReport::make(MineReport::Kind::review, 3, "Lead", "Approved.", h.now));
         },
         false},
        {"done, the result", done,
         [](MineGroup& g) {
             g.result = ResultInfo{"a", "c", 2, 9, 4};
         },
         true},
        {"done, the branch", done, [](MineGroup& g) { g.branch = "fern/group-7-b"; }, true},
    };
    for (const auto& c : cases) {
        auto g = c.from;
        // Keeps a copy of the card from before the change. Reports and activity are on the page
        // but not on the card, so adding them must leave the two cards equal; the note, the pause,
        // the result and the branch are on it and must not.
        const auto before = page(g).card;
        c.change(g);
        EXPECT_EQ(page(g).card != before, c.changes) << c.name;
    }
    EXPECT_TRUE(page(paused).card.stoppedByUser);
    EXPECT_EQ(page(paused).card.pausedTitle, "Stopped");
    EXPECT_EQ(page(paused).card.pausedNote, "Stopped by you.");
}

TEST_F(MinePageTest, ReviewLinesAndWhichDecisionsTheFeedbackAllows) {
    auto g = team(MinePhase::userReview);
    // The project has a check command but the group has no verification yet, which reads "Not
    // run". Without a command, or without a known project, the line says that none is set.
    EXPECT_EQ(mineReview(h.model, g, "", h.localizer).checks.text, "Not run");
    h.model.projects.set({project(200, "web")});
    EXPECT_EQ(mineReview(h.model, g, "", h.localizer).checks.text, "No check command set for this project");
    g.projectID = id(99);
    EXPECT_EQ(mineReview(h.model, g, "", h.localizer).checks.text, "No check command set for this project");
    Verification check;
    check.command = "make test";
    struct Case {
        VerificationState state;
        std::optional<std::int32_t> exit;
        std::string text;
        Ink ink;
    };
    // A failed check without an exit code is shown as exit -1, so that the text always has a
    // number. In the other states the exit code does not appear.
    for (const auto& c : std::vector<Case>{
             {VerificationState::running, {}, "Running · make test", Ink::secondary},
             {VerificationState::passed, 0, "Passed · make test", Ink::accent},
             {VerificationState::failed, {}, "Failed (exit -1) · make test", Ink::bad},
             {VerificationState::failed, 2, "Failed (exit 2) · make test", Ink::bad},
             {VerificationState::timedOut, {}, "Timed out · make test", Ink::bad},
             {VerificationState::cancelled, {}, "Stopped before finishing · make test", Ink::bad}}) {
        check.state = c.state;
        check.exitCode = c.exit;
        g.verification = check;
        EXPECT_EQ(mineReview(h.model, g, "", h.localizer).checks, (ChecksLine{c.text, c.ink}));
    }
    EXPECT_EQ(changesLine(g, h.localizer), "No files changed");
    // The first two fields are equal here, so there is nothing to view, even though the counts are
    // not zero. Once they differ, as "a" and "b" do below, viewing is allowed.
    g.result = ResultInfo{"a", "a", 3, 1, 1};
    EXPECT_FALSE(mineReview(h.model, g, "", h.localizer).canView);
    g.result = ResultInfo{"a", "b", 4, 30, 12};
    EXPECT_EQ(changesLine(g, h.localizer), "4 files, +30 −12");
    EXPECT_TRUE(mineReview(h.model, g, "", h.localizer).canView);

    // Spaces and line breaks alone do not count as feedback. Sending back needs at least one other
    // character.
    EXPECT_FALSE(mineReview(h.model, g, " \n\t ", h.localizer).canSendBack);
    EXPECT_TRUE(mineReview(h.model, g, " Smaller ", h.localizer).canSendBack);
    EXPECT_EQ(mineReview(h.model, g, "", h.localizer).branch, "fern/group-7");
    // An empty branch is given as no value instead of an empty string.
    g.branch.clear();
    EXPECT_EQ(mineReview(h.model, g, "", h.localizer).branch, std::nullopt);
}

TEST_F(MinePageTest, DecisionsSendTheFeedbackAsTypedAndAnAcceptedOneClearsIt) {
    auto g = team(MinePhase::userReview);
    h.put({g});
    MineGroupController controller(h.model, desktop, g.id);
    // The spaces and the line break are there to show that the text goes out untrimmed.
    controller.setFeedback("  Make it smaller\n");
    h.groupRefusal = "This group is not waiting for your review.";
    // The first argument goes out right after the group's id, the second as the command's redo
    // flag. A refusal leaves the feedback in place for another try and puts the engine's sentence
    // on the banner.
    controller.decide(false, false);
    auto sent = h.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(std::get<CommandOp::groupDecide>(sent[0].value),
              (CommandOp::groupDecide{g.id, false, "  Make it smaller\n", false}));
    EXPECT_EQ(controller.feedback(), "  Make it smaller\n");
    EXPECT_EQ(h.model.banner(), "This group is not waiting for your review.");

    h.groupRefusal.reset();
    controller.decide(false, true);
    sent = h.sent();
    EXPECT_TRUE(std::get<CommandOp::groupDecide>(sent.back().value).redo);
    EXPECT_EQ(controller.feedback(), "");
    // The accepted decision before this one emptied the feedback, so this command carries an empty
    // text and not the old sentence.
    controller.decide(true, false);
    sent = h.sent();
    EXPECT_EQ(std::get<CommandOp::groupDecide>(sent.back().value),
              (CommandOp::groupDecide{g.id, true, "", false}));
}

TEST_F(MinePageTest, ActionsReachTheEngineTheDesktopAndTheInspector) {
    auto g = team(MinePhase::mining);
    h.put({g});
    // The controller is given the group's id and not the group, so the group is put in the model
    // first. Paths, branch and merge command below come from that record.
    MineGroupController controller(h.model, desktop, g.id);
    controller.stop();
    controller.resume();
    controller.perform(MineMenuEntry::Action::progressReport);
    auto sent = h.sent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_TRUE(std::holds_alternative<CommandOp::groupStop>(sent[0].value));
    EXPECT_TRUE(std::holds_alternative<CommandOp::groupResume>(sent[1].value));
    EXPECT_TRUE(std::holds_alternative<CommandOp::groupReport>(sent[2].value));
    // These actions go to the desktop instead of the engine. The recorded calls show which field
    // each one takes: the worktree for folder and terminal, the branch for the two copies.
    controller.perform(MineMenuEntry::Action::showFolder);
    controller.perform(MineMenuEntry::Action::openTerminal);
    controller.perform(MineMenuEntry::Action::copyBranch);
    controller.copyMerge();
    EXPECT_EQ(desktop.calls, (std::vector<std::string>{"show /tmp/wt/group-7", "terminal /tmp/wt/group-7",
                                                       "copy fern/group-7", "copy git merge fern/group-7"}));
    // Choosing Delete records the group in the model's `deletingGroup`.
    controller.perform(MineMenuEntry::Action::remove);
    EXPECT_EQ(h.model.deletingGroup()->id, g.id);
    // Starts on another tab so that the move to Changes can be seen.
    h.model.inspectorTab.set(InspectorTab::details);
    controller.showChanges();
    EXPECT_EQ(h.model.inspectorTab(), InspectorTab::changes);
    EXPECT_TRUE(h.model.showInspector());
    controller.toggle(id(3));
    EXPECT_TRUE(controller.expanded().contains(id(3)));
    controller.toggle(id(3));
    EXPECT_TRUE(controller.expanded().empty());
    auto member = task(5, TaskState::running);
    h.put({member});
    controller.openSeat(member.id);
    EXPECT_EQ(h.model.selection(), member.id);
}

} // namespace
} // namespace fb::testing_app
