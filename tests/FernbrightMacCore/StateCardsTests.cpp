/*
 * Checks which card a task gets for its state, what the card says, which buttons it offers and
 * what those buttons do. stateCard() picks the kind, stateCardView() builds the matching card, and
 * functions such as queuedCard(), reviewCard() and problemCard() fill in the text and the buttons.
 * A button carries a CardAction, which perform() turns into a command to the host, a desktop call
 * or a change in the model; the tests read these back from the ScreenHarness and a
 * RecordingDesktop. Expected texts are the English ones except in the last test, which switches
 * the harness to Japanese.
 */
#include "ViewModelFixture.hpp"

#include "FernbrightMac/Core/StateCards.hpp"

namespace fb::testing_app {
namespace {

// Puts the title and both flags into one string, so a single comparison covers order, wording, the
// primary button and the return key. The two flags are separate: "Start Again" is primary without
// having the return key.
std::vector<std::string> buttonTitles(const std::vector<CardButton>& buttons) {
    std::vector<std::string> titles;
    for (const auto& b : buttons)
        titles.push_back(b.title + (b.primary ? " (primary)" : "") + (b.returnKey ? " ⏎" : ""));
    return titles;
}

// A task whose result has changes, since base and head differ: 2 files, 10 lines added, 3 removed.
// It also has a worktree and a branch, so the tests can take away one thing at a time and see what
// the card loses.
TaskRecord reviewedTask(int n) {
    auto t = task(n, TaskState::reviewReady);
    t.worktree = "/w/t" + std::to_string(n);
    t.branch = "fern/t" + std::to_string(n);
    t.result = ResultInfo{"base", "head", 2, 10, 3};
    return t;
}

// The exit code may be left out, as for a check that is still running or that timed out.
Verification checkRun(VerificationState state, std::optional<std::int32_t> exitCode = std::nullopt) {
    Verification v;
    v.state = state;
    v.command = "npm test";
    v.exitCode = exitCode;
    return v;
}

TEST(StateCards, CardByState) {
    using enum StateCardKind;
    struct Case {
        TaskState state;
        // The card for a task that stands alone, and the card for the same state when the task
        // belongs to a group. A queued seat keeps its card, a seat ready for review or accepted
        // has none, and the problem states become a short note.
        StateCardKind own, seat;
    };
    const Case cases[] = {
        {TaskState::queued, queued, queued},
        {TaskState::starting, none, none},
        {TaskState::running, none, none},
        {TaskState::stopping, none, none},
        {TaskState::finalizing, none, none},
        {TaskState::verifying, none, none},
        {TaskState::reviewReady, review, none},
        {TaskState::accepted, accepted, none},
        {TaskState::stopped, problem, memberNote},
        {TaskState::failed, problem, memberNote},
        {TaskState::cancelled, problem, memberNote},
        {TaskState::attention, problem, memberNote},
        {TaskState::waitingApproval, none, none},
    };
    for (const auto& c : cases) {
        auto t = task(1, c.state);
        EXPECT_EQ(stateCard(t), c.own) << rawValue(c.state);
        t.group = id(60);
        EXPECT_EQ(stateCard(t), c.seat) << "seat " << rawValue(c.state);
    }
    // The table above has this state without an approval record, which gives no card. The card
    // needs a record that is still open; once it is approved, denied, expired or invalidated, the
    // card goes away.
    auto waiting = task(1, TaskState::waitingApproval);
    waiting.approval = Approval{};
    EXPECT_EQ(stateCard(waiting), approval);
    for (auto state : {ApprovalState::approved, ApprovalState::denied, ApprovalState::expired,
                       ApprovalState::invalidated}) {
        waiting.approval->state = state;
        EXPECT_EQ(stateCard(waiting), none) << rawValue(state);
    }
}

TEST(StateCards, TheSlotShowsTheCardOfTheKindItsStateHas) {
    ScreenHarness h;
    const Date now = Date::fromUnixSeconds(1'800'000'000);
    auto waiting = task(1, TaskState::waitingApproval);
    waiting.approval = Approval{};
    waiting.approval->id = id(90);
    waiting.approval->directory = "/home/ann/web";
    waiting.approval->expiresAt = now.adding(60);
    auto seat = task(2, TaskState::failed);
    seat.group = id(60);
    // One task for each kind of card, with a running task for "none" and a failed seat for the
    // member note.
    for (const auto& t : {task(3, TaskState::running), task(4, TaskState::queued), waiting, reviewedTask(5),
                          task(6, TaskState::accepted), task(7, TaskState::attention), seat}) {
        const auto view = stateCardView(h.model, t, now, "/home/ann", h.localizer);
        EXPECT_EQ(view.kind, stateCard(t)) << t.title;
        // The card is a variant whose alternatives must stand in the same order as the
        // StateCardKind enumerators. Adding or moving a kind in only one of the two breaks this.
        EXPECT_EQ(view.card.index(), std::size_t(view.kind)) << t.title << ": the card of its kind";
    }
    const auto asked = stateCardView(h.model, waiting, now, "/home/ann", h.localizer);
    EXPECT_EQ(std::get<ApprovalCardView>(asked.card),
              approvalCard(h.model, waiting, *waiting.approval, now, "/home/ann", h.localizer));
    EXPECT_EQ(std::get<ApprovalCardView>(asked.card).request, id(90));
}

// Several reasons can hold at once, and the order between them is what counts: a paused queue
// comes first, then a wait for a named task, then busy slots. With none of these, the task's own
// activity is shown, or "Waiting to start" if that is empty.
TEST(StateCards, QueuedReasons) {
    ScreenHarness h;
    auto settings = [&](std::int64_t maxActive, bool paused) {
        HostSettings s;
        s.maxActive = maxActive;
        s.queuePaused = paused;
        h.model.settings.set(s);
    };
    auto t = task(1, TaskState::queued);
    // The running and the verifying task take up slots; the stopped one and the queued one do not.
    // That makes 2 working, so a limit of 2 is full and a limit of 3 leaves room.
    h.put(std::vector{task(2, TaskState::running), task(3, TaskState::verifying), task(4, TaskState::stopped),
                      t});

    settings(2, false);
    EXPECT_EQ(queuedReason(h.model, t, h.localizer), "Starts when one of the 2 working agents finishes.");
    settings(3, false);
    EXPECT_EQ(queuedReason(h.model, t, h.localizer), "Waiting to start");
    t.activity = "Preparing the worktree";
    EXPECT_EQ(queuedReason(h.model, t, h.localizer), "Preparing the worktree");
    t.activity = "Waiting for Task 9";
    settings(1, false);
    EXPECT_EQ(queuedReason(h.model, t, h.localizer), "Waiting for Task 9") << "a named wait beats busy slots";
    t.activity = "Blocked: Task 9 failed";
    EXPECT_EQ(queuedReason(h.model, t, h.localizer), "Blocked: Task 9 failed");
    // With an activity such as "Blocked: Task 9 failed" still set, the slot reason tested next
    // would not show.
    t.activity.clear();
    // A task waiting for approval still holds its slot, so a limit of 1 is full.
    h.put(std::vector{task(2, TaskState::waitingApproval), t});
    EXPECT_EQ(queuedReason(h.model, t, h.localizer), "Starts when one of the 1 working agent finishes.");

    EXPECT_EQ(buttonTitles(queuedCard(h.model, t, h.localizer).buttons),
              (std::vector<std::string>{"Cancel"}));
    // Pausing replaces even the named wait set on the next line, and puts "Resume Queue" ahead of
    // "Cancel".
    settings(1, true);
    t.activity = "Waiting for Task 9";
    auto card = queuedCard(h.model, t, h.localizer);
    EXPECT_EQ(card.reason, "The queue is paused.");
    EXPECT_EQ(buttonTitles(card.buttons), (std::vector<std::string>{"Resume Queue", "Cancel"}));
}

// Without a check result the line depends on the project: an unknown project and one with an empty
// command read the same, and a set command gives "Not run". Once the task has a result, that
// decides the line and its ink.
TEST(StateCards, ChecksLine) {
    ScreenHarness h;
    auto t = reviewedTask(1);
    EXPECT_EQ(checksLine(h.model, t, h.localizer),
              (ChecksLine{"No check command set for this project", Ink::secondary}))
        << "the project is unknown";
    h.model.projects.set({project(200, "web", "")});
    EXPECT_EQ(checksLine(h.model, t, h.localizer).text, "No check command set for this project");
    h.model.projects.set({project(200, "web", "npm test")});
    EXPECT_EQ(checksLine(h.model, t, h.localizer), (ChecksLine{"Not run", Ink::secondary}));

    struct Case {
        Verification check;
        ChecksLine line;
    };
    // A failed check without an exit code shows -1. A check that was cancelled counts as bad, as a
    // failed or timed-out one does; only a running one stays neutral.
    const Case cases[] = {
        {checkRun(VerificationState::running), {"Running \u00B7 npm test", Ink::secondary}},
        {checkRun(VerificationState::passed, 0), {"Passed \u00B7 npm test", Ink::accent}},
        {checkRun(VerificationState::failed, 3), {"Failed (exit 3) \u00B7 npm test", Ink::bad}},
        {checkRun(VerificationState::failed), {"Failed (exit -1) \u00B7 npm test", Ink::bad}},
        {checkRun(VerificationState::timedOut), {"Timed out \u00B7 npm test", Ink::bad}},
        {checkRun(VerificationState::cancelled), {"Stopped before finishing \u00B7 npm test", Ink::bad}},
    };
    for (const auto& c : cases) {
        t.verification = c.check;
        EXPECT_EQ(checksLine(h.model, t, h.localizer), c.line);
    }
}

TEST(StateCards, ChangesLine) {
    ScreenHarness h;
    auto t = reviewedTask(1);
    struct Case {
        std::optional<ResultInfo> result;
        std::string line;
    };
    // Equal base and head mean no change, whatever the counts say: the second case carries 3, 9
    // and 9 and still reads "No files changed". Differing commits print their counts even when
    // those are zero. The last number is the files whose lines were not counted, so 4 files with 1
    // uncounted reads "in the 3 counted", and if none was counted the plus and minus are left out.
    const Case cases[] = {
        {std::nullopt, "No files changed"},
        {ResultInfo{"a", "a", 3, 9, 9}, "No files changed"},
        {ResultInfo{"a", "b", 1, 0, 0}, "1 file, +0 \u22120"},
        {ResultInfo{"a", "b", 1, 12, 4}, "1 file, +12 \u22124"},
        {ResultInfo{"a", "b", 0, 0, 0}, "0 files, +0 \u22120"},
        {ResultInfo{"a", "b", 4, 100, 2}, "4 files, +100 \u22122"},
        // Lines git could not count are never shown as none.
        {ResultInfo{"a", "b", 1, 0, 0, 0, 1}, "1 file, lines not counted"},
        {ResultInfo{"a", "b", 300, 0, 0, 0, 300}, "300 files, lines not counted"},
        {ResultInfo{"a", "b", 4, 7, 2, 0, 1}, "4 files, +7 \u22122 in the 3 counted"},
    };
    for (const auto& c : cases) {
        t.result = c.result;
        EXPECT_EQ(changesLine(t, h.localizer), c.line);
    }
}

// "Fix With Agent" needs a failed or timed-out check, a worktree and a task that is not an
// integration. When it is offered it is the primary button; otherwise accepting is. The accept
// button drops "Unverified" if the checks passed or the result changed nothing, and "View Changes"
// needs a result whose head differs from its base.
TEST(StateCards, ReviewCardButtons) {
    ScreenHarness h;
    struct Case {
        const char* what;
        std::function<void(TaskRecord&)> shape;
        std::vector<std::string> buttons;
    };
    const Case cases[] = {
        {"fixable",
         [](TaskRecord& t) { t.verification = checkRun(VerificationState::failed, 1); },
         {"View Changes", "Accept Unverified", "Fix With Agent (primary) ⏎"}},
        {"timed out is fixable",
         [](TaskRecord& t) { t.verification = checkRun(VerificationState::timedOut); },
         {"View Changes", "Accept Unverified", "Fix With Agent (primary) ⏎"}},
        {"integration with failed checks",
         [](TaskRecord& t) {
             t.kind = TaskKind::integration;
             t.verification = checkRun(VerificationState::failed, 1);
         },
         {"View Changes", "Accept Unverified (primary) ⏎"}},
        {"no worktree, failed checks",
         [](TaskRecord& t) {
             t.worktree.clear();
             t.verification = checkRun(VerificationState::failed, 1);
         },
         {"View Changes", "Accept Unverified (primary) ⏎"}},
        {"passed",
         [](TaskRecord& t) { t.verification = checkRun(VerificationState::passed, 0); },
         {"View Changes", "Accept (primary) ⏎"}},
        {"unchanged result without checks",
         [](TaskRecord& t) { t.result->head = t.result->base; },
         {"Accept (primary) ⏎"}},
        {"no result", [](TaskRecord& t) { t.result.reset(); }, {"Accept Unverified (primary) ⏎"}},
        {"unverified with changes", [](TaskRecord&) {}, {"View Changes", "Accept Unverified (primary) ⏎"}},
    };
    for (const auto& c : cases) {
        // Each case starts from a fresh task, so what one shape function changes does not reach
        // the next.
        auto t = reviewedTask(1);
        c.shape(t);
        EXPECT_EQ(buttonTitles(reviewCard(h.model, t, h.localizer).buttons), c.buttons) << c.what;
    }
    auto t = reviewedTask(1);
    t.verification = checkRun(VerificationState::failed, 1);
    auto card = reviewCard(h.model, t, h.localizer);
    EXPECT_EQ(card.title, "Ready for your review");
    // The fix button comes last and accept stands at index 1, the same order as in the "fixable"
    // case above.
    EXPECT_EQ(card.buttons.back().help, "Send the failed check and its output back to the agent.");
    EXPECT_EQ(card.buttons.back().action, CardAction::fix);
    EXPECT_EQ(card.buttons[1].action, CardAction::accept);
    EXPECT_EQ(card.branch, (std::pair<std::string, std::string>{"Branch", "fern/t1"}));
    // Without a branch name the whole row is left out instead of showing an empty value.
    t.branch.clear();
    EXPECT_FALSE(reviewCard(h.model, t, h.localizer).branch);
}

TEST(StateCards, ReviewActions) {
    ScreenHarness h;
    RecordingDesktop desktop;
    auto t = reviewedTask(1);
    t.verification = checkRun(VerificationState::failed, 2);
    t.verification->tail = "expected 1, got 2\n";
    // A second task ready for review gives accepting somewhere to move the selection to.
    auto next = reviewedTask(2);
    h.put(std::vector{t, next});
    h.model.select(t.id);
    h.settle();

    perform(CardAction::viewChanges, t, h.model, desktop);
    EXPECT_TRUE(h.model.showInspector());
    EXPECT_EQ(h.model.inspectorTab(), InspectorTab::changes);
    h.settle();
    EXPECT_EQ(h.host->sent<Request::diff>().size(), 1u) << "a forced diff load";

    perform(CardAction::fix, t, h.model, desktop);
    perform(CardAction::accept, t, h.model, desktop);
    auto sent = h.sent();
    // Stops the test here if too little was sent, because the size is unsigned and size() - 2
    // would wrap around to a huge index. Only the last two commands are compared, so earlier ones
    // do not matter.
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[sent.size() - 2], (CommandOp{CommandOp::sendMessage{t.id, *AppModel::fixMessage(t)}}));
    EXPECT_EQ(sent.back(), (CommandOp{CommandOp::accept{t.id}}));
    EXPECT_EQ(h.model.selection(), next.id) << "accepting moves on to the next task that needs the user";
}

TEST(StateCards, AcceptedCardAndTheMergeLine) {
    ScreenHarness h;
    RecordingDesktop desktop;
    auto t = reviewedTask(1);
    t.state = TaskState::accepted;
    auto card = acceptedCard(t, h.localizer);
    EXPECT_EQ(card.title, "Accepted");
    EXPECT_EQ(card.sentence,
              "The result is on its own branch. Your checkout was not changed. To bring it in:");
    EXPECT_EQ(card.mergeLine, "git merge fern/t1");
    // The copy button is optional and is read on the next line, so the test must stop if it is
    // absent.
    ASSERT_TRUE(card.copy);
    perform(card.copy->action, t, h.model, desktop);
    EXPECT_EQ(desktop.calls, (std::vector<std::string>{"copy git merge fern/t1"}));

    // This flag changes only the title. The different sentence and the loss of the merge line and
    // its copy button come from head being equal to base, as there is nothing to merge.
    t.acceptedUnverified = true;
    t.result->head = t.result->base;
    card = acceptedCard(t, h.localizer);
    EXPECT_EQ(card.title, "Accepted without passing checks");
    EXPECT_EQ(card.sentence, "This task finished without changing files.");
    EXPECT_FALSE(card.mergeLine);
    EXPECT_FALSE(card.copy);
    // A task with no result at all is treated like an unchanged one.
    t.result.reset();
    EXPECT_FALSE(acceptedCard(t, h.localizer).mergeLine);
}

TEST(StateCards, MergeLineQuotesAnyBranchAShellWouldRead) {
    struct Case {
        std::string branch, line;
    };
    // Letters, digits and the slash, hyphen, underscore and dot stay bare; other characters put
    // the whole name in single quotes, where a shell expands nothing. A quote inside the name
    // closes the quoting, adds an escaped quote and opens it again, so it's becomes 'it'\''s'. A
    // letter outside ASCII is quoted too, and a newline is kept as it is.
    const Case cases[] = {
        {"fern/login-form_2.1", "git merge fern/login-form_2.1"},
        {"fern/a;rm -rf ~", "git merge 'fern/a;rm -rf ~'"},
        {"fern/$(touch x)", "git merge 'fern/$(touch x)'"},
        {"it's", "git merge 'it'\\''s'"},
        {"fern/ü", "git merge 'fern/ü'"},
        {"a\nb", "git merge 'a\nb'"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mergeLine(c.branch), c.line) << c.branch;
}

TEST(StateCards, ProblemCardButtons) {
    ScreenHarness h;
    struct Case {
        TaskKind kind;
        bool worktree;
        std::int64_t turns;
        std::vector<std::string> trailing;
    };
    // The worktree decides between "Resume" with the return key and "Start Again" without it.
    // "Retry Fresh" appears only for an agent that has had at least one turn; an integration does
    // not get it even after 3 turns.
    const Case cases[] = {
        {TaskKind::agent, true, 2, {"Retry Fresh", "Resume (primary) ⏎"}},
        {TaskKind::agent, true, 0, {"Resume (primary) ⏎"}},
        {TaskKind::agent, false, 1, {"Retry Fresh", "Start Again (primary)"}},
        {TaskKind::agent, false, 0, {"Start Again (primary)"}},
        {TaskKind::integration, true, 3, {"Resume (primary) ⏎"}},
    };
    for (auto state : {TaskState::stopped, TaskState::failed, TaskState::cancelled, TaskState::attention})
        for (const auto& c : cases) {
            auto t = task(1, state);
            t.kind = c.kind;
            t.turns = c.turns;
            if (c.worktree) t.worktree = "/w/t1";
            auto card = problemCard(t, h.localizer);
            ASSERT_TRUE(card.buttons) << rawValue(state);
            EXPECT_EQ(buttonTitles(card.buttons->trailing), c.trailing) << rawValue(state);
            std::vector<std::string> leading;
            // The two buttons that open the worktree are offered only for the attention state, and
            // only if there is a worktree to open.
            if (state == TaskState::attention && c.worktree)
                leading = {"Show in File Manager", "Open in Terminal"};
            EXPECT_EQ(buttonTitles(card.buttons->leading), leading) << rawValue(state);
        }
    // An integration with no worktree can neither resume nor start again, so the row itself is
    // absent, not just empty. The title and the note still show.
    auto failed = task(1, TaskState::failed);
    failed.kind = TaskKind::integration;
    failed.note = "The merge of Task 2 failed.";
    auto card = problemCard(failed, h.localizer);
    EXPECT_EQ(card.title, "Failed");
    EXPECT_EQ(card.note, "The merge of Task 2 failed.");
    EXPECT_FALSE(card.buttons) << "an integration that cannot resume has no button row";
}

TEST(StateCards, ProblemCardFramesAndActions) {
    ScreenHarness h;
    RecordingDesktop desktop;
    struct Case {
        TaskState state;
        CardFrame frame;
        Ink ink;
        std::string title;
    };
    // The frame and the title's ink go together: attention warns, failure is bad, and a task that
    // was stopped or cancelled stays plain.
    for (const auto& c : {Case{TaskState::attention, CardFrame::warn, Ink::warn, "Needs attention"},
                          Case{TaskState::failed, CardFrame::bad, Ink::bad, "Failed"},
                          Case{TaskState::stopped, CardFrame::plain, Ink::primary, "Stopped"},
                          Case{TaskState::cancelled, CardFrame::plain, Ink::primary, "Cancelled"}}) {
        auto card = problemCard(task(1, c.state), h.localizer);
        EXPECT_EQ(card.frame, c.frame);
        EXPECT_EQ(card.titleInk, c.ink);
        EXPECT_EQ(card.title, c.title);
        EXPECT_EQ(card.note, "");
    }
    // Attention with a worktree and one turn gives the fullest card, with two leading and two
    // trailing buttons, so one task covers all four actions.
    auto t = task(1, TaskState::attention);
    t.worktree = "/w/t1";
    t.turns = 1;
    auto card = problemCard(t, h.localizer);
    EXPECT_EQ(card.buttons->trailing[0].help, "Start over in a new worktree. This attempt's branch is kept.");
    EXPECT_EQ(card.buttons->trailing[1].help, "Continue in the same worktree and agent session.");
    // Leading buttons act on the desktop with the worktree's path, trailing ones send commands to
    // the host. The buttons are pressed from left to right, so the recorded order also proves
    // their order on the card.
    for (const auto& button : card.buttons->leading)
        perform(button.action, t, h.model, desktop);
    for (const auto& button : card.buttons->trailing)
        perform(button.action, t, h.model, desktop);
    EXPECT_EQ(desktop.calls, (std::vector<std::string>{"show /w/t1", "terminal /w/t1"}));
    EXPECT_EQ(h.sent(), (std::vector{CommandOp{CommandOp::retry{t.id}}, CommandOp{CommandOp::resume{t.id}}}));
}

TEST(StateCards, QueuedActions) {
    ScreenHarness h;
    RecordingDesktop desktop;
    auto t = task(1, TaskState::queued);
    // Resuming the queue concerns the whole host, so the command carries no task id. Cancelling a
    // queued task sends the same stop command with the id of that task.
    perform(CardAction::resumeQueue, t, h.model, desktop);
    perform(CardAction::cancel, t, h.model, desktop);
    EXPECT_EQ(h.sent(),
              (std::vector{CommandOp{CommandOp::setQueuePaused{false}}, CommandOp{CommandOp::stop{t.id}}}));
}

// The note for a seat takes its title, note and frame from the task but always explains that a
// group owns the agent.
TEST(StateCards, MineMemberNote) {
    ScreenHarness h;
    auto t = task(1, TaskState::failed);
    t.group = id(60);
    t.note = "The agent exited.";
    auto note = memberNote(t, h.localizer);
    EXPECT_EQ(note.frame, CardFrame::bad);
    EXPECT_EQ(note.title, "Failed");
    EXPECT_EQ(note.note, "The agent exited.");
    EXPECT_EQ(note.text,
              "This agent works for a Mine group. The group carries on without it, or stops and says so "
              "on its own page.");
    // A seat in attention has the bad frame, unlike the problem card, which uses the warning frame
    // for the same state.
    t.state = TaskState::attention;
    EXPECT_EQ(memberNote(t, h.localizer).frame, CardFrame::bad);
    t.state = TaskState::stopped;
    EXPECT_EQ(memberNote(t, h.localizer).frame, CardFrame::plain);
}

TEST(StateCards, Japanese) {
    ScreenHarness h;
    h.localizer.setLanguage(AppLanguage::japanese);
    auto t = reviewedTask(1);
    auto card = reviewCard(h.model, t, h.localizer);
    // Requires only that the title is no longer the English one, so the translation may be
    // reworded. The number of added lines must survive translation, and the merge command takes no
    // localizer because a shell has to read it.
    EXPECT_NE(card.title, "Ready for your review");
    EXPECT_NE(card.changes.find("+10"), std::string::npos);
    EXPECT_EQ(mergeLine(t.branch), "git merge fern/t1");
}

} // namespace
} // namespace fb::testing_app
