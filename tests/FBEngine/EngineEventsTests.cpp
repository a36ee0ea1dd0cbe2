/*
 * Feeds agent events to the engine for one task with an open session and checks what becomes of
 * them in the task's record, its timeline, its live text and its held-open items. An event counts
 * only if it carries the generation of the session now open, so a test that opens another session
 * stores the new generation before it feeds more. Streamed text lives apart from the timeline
 * until a finished event replaces it, while commands, plans and file edits under way are held by
 * their native id so that later events rewrite the same row. The last test instead queues its
 * events for the pump to take in.
 */
#include "LiveTaskFixture.hpp"

#include <algorithm>

namespace fb::test {

namespace {

using E = AgentEvent;

std::string repeated(std::string_view piece, std::size_t count) {
    std::string out;
    out.reserve(piece.size() * count);
    for (std::size_t i = 0; i < count; ++i)
        out += piece;
    return out;
}

// substr shortens its count to what is there, so a text shorter than the prefix simply compares
// unequal.
bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// The sizes are compared first, because the subtraction is unsigned and would wrap for a text
// shorter than the suffix.
bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Numbering starts at 0, so src/file0.c is the first file, the one the tests expect by name.
std::vector<FileTouch> touches(std::size_t count) {
    std::vector<FileTouch> files;
    for (std::size_t i = 0; i < count; ++i)
        files.push_back({"src/file" + std::to_string(i) + ".c", FileChangeKind::update});
    return files;
}

} // namespace

using EngineEventsTests = LiveTaskFixture;

// The random id stands for a session other than the open one. Even an exit from it must leave the
// version alone, the live text empty and the real session open.
TEST_F(EngineEventsTests, EventsOfAnotherSessionChangeNothing) {
    std::int64_t version = taskOf(id).version;
    std::size_t items = itemsOf(id).size();
    for (E::Cases event : std::vector<E::Cases>{E::message{"m1", "hello"}, E::messageDelta{"m2", "hel"},
                                                E::commandStarted{"c1", "ls", worktree},
                                                E::session{"other", ""}, E::exited{"gone"}}) {
        feed(event, UUID::random());
    }
    EXPECT_EQ(taskOf(id).version, version);
    EXPECT_EQ(itemsOf(id).size(), items);
    EXPECT_TRUE(liveOf().isEmpty());
    EXPECT_TRUE(openOf().empty());
    EXPECT_TRUE(hasSession());
}

TEST_F(EngineEventsTests, StreamedMessageKeepsItsNewestPartUntilTheMessageArrives) {
    // 25 pieces of 10,000 bytes, each ending in a three-byte character, so the cut falls inside one.
    std::string piece = std::string(9'997, 'a') + "\u20ac";
    std::string all;
    for (int i = 0; i < 25; ++i) {
        feed(E::messageDelta{"m1", piece});
        all += piece;
    }
    feed(E::commandOutput{"c1", "still here"});
    LiveState live = liveOf();
    // The mark for cut text is an ellipsis of three bytes and a line break, so the kept part
    // starts at byte 4.
    ASSERT_TRUE(startsWith(live.message, "\u2026\n"));
    std::string kept = live.message.substr(4);
    EXPECT_LE(kept.size(), 200'000u);
    // Moving the cut forward to the start of a character drops at most two bytes of a three-byte
    // one, hence 199,998 as the lower bound.
    EXPECT_GE(kept.size(), 199'998u);
    EXPECT_TRUE(endsWith(all, kept));
    // Bytes after the first of a UTF-8 character have 10 as their top bits. The euro sign is E2 82
    // AC: E2 masks to C0 and may come first, 82 masks to 80 and may not.
    EXPECT_NE(static_cast<unsigned char>(kept.front()) & 0xC0, 0x80u) << "cut inside a character";

    // The finished message takes the place of the streamed pieces and clears only the live
    // message, not the command output. Live text keeps its tail, but the stored item keeps its
    // head, 200,000 of the 250,000 bytes.
    std::string message = std::string(250'000, 'b');
    feed(E::message{"m1", message});
    live = liveOf();
    EXPECT_EQ(live.message, "");
    EXPECT_EQ(live.output, "still here");
    auto items = itemsOf(id);
    auto agent = std::count_if(items.begin(), items.end(), [](auto& i) { return i.kind == ItemKind::agent; });
    ASSERT_EQ(agent, 1);
    const TimelineItem& item = items.back();
    EXPECT_EQ(item.kind, ItemKind::agent);
    EXPECT_EQ(item.status, ItemStatus::ok);
    EXPECT_EQ(item.nativeID, "m1");
    EXPECT_EQ(item.text, std::string(200'000, 'b') + "\n\u2026");
    // The activity is cut much shorter, to 140 characters and an ellipsis.
    EXPECT_EQ(taskOf(id).activity, std::string(140, 'b') + "\u2026");

    feed(E::message{"m1", "Done."});
    EXPECT_EQ(itemsOf(id).size(), items.size() + 1) << "messages are never merged by their id";
    feed(E::messageRewind{"Let me start over"});
    EXPECT_EQ(liveOf().message, "Let me start over");
}

TEST_F(EngineEventsTests, TextsAreBoundedInBytes) {
    struct Case {
        const char* name;
        E::Cases event;
        std::function<std::string()> got;
        std::string want;
    };
    // The last 16,000 of these 21,000 bytes begin at byte 5,000, inside a line, as lines start at
    // multiples of 15. The next starts at 5,010, which leaves 15,990 bytes.
    std::string lines = repeated("line of output\n", 1'400); // 21,000 bytes
    auto lastItem = [&] { return itemsOf(id).back(); };
    // Each got is called after its event is fed, so it reads the new state. In the last case the
    // limit applies before the escape byte is made visible: "echo ", the escape and "[1m" are 9
    // bytes, leaving room for 7,991 of the 8,000, although the visible sign itself takes three.
    std::vector<Case> cases{
        {"reasoning keeps its head", E::reasoning{"r1", std::string(41'000, 'r')},
         [&] { return lastItem().text; }, std::string(40'000, 'r') + "\n\u2026"},
        {"notice keeps its head", E::notice{std::string(4'001, 'n')}, [&] { return lastItem().text; },
         std::string(4'000, 'n') + "\n\u2026"},
        {"live output keeps its tail", E::commandOutput{"c1", std::string(9'000, 'o')},
         [&] { return liveOf().output; }, "\u2026\n" + std::string(8'000, 'o')},
        {"one-line output keeps its last 16,000 bytes",
         E::commandFinished{"c2", "make", 2, std::string(4'000, 'x') + std::string(16'000, 'y'), 1500,
                            ItemStatus::failed},
         [&] { return lastItem().detail; }, "\u2026\n" + std::string(16'000, 'y')},
        {"output with lines starts after a line break",
         E::commandFinished{"c3", "make", 0, lines, 10, ItemStatus::ok}, [&] { return lastItem().detail; },
         "\u2026\n" + lines.substr(lines.size() - 15'990)},
        {"command line keeps its head, controls made visible",
         E::commandStarted{"c4", "echo \x1b[1m" + std::string(8'100, 'c'), worktree},
         [&] { return lastItem().text; }, "echo \u241b[1m" + std::string(8'000 - 9, 'c') + "\n\u2026"},
    };
    for (const Case& c : cases) {
        feed(c.event);
        EXPECT_EQ(c.got(), c.want) << c.name;
    }
}

// The start writes a running row and holds it by the command's id; the finish looks it up there,
// rewrites it and lets it go.
TEST_F(EngineEventsTests, CommandItemFollowsTheCommandUntilItFinishes) {
    feed(E::commandStarted{"c1", "ls -la", worktree});
    feed(E::commandOutput{"c1", "total 0\n"});
    EXPECT_EQ(liveOf().output, "total 0\n");
    EXPECT_EQ(taskOf(id).activity, "Running ls -la");
    auto held = openOf();
    ASSERT_EQ(held.size(), 1u);
    TimelineItem started = held.at("c1");
    EXPECT_EQ(started.kind, ItemKind::command);
    EXPECT_EQ(started.status, ItemStatus::running);
    EXPECT_EQ(started.text, "ls -la");
    // While a command runs, the detail holds its directory, and only if that is not the worktree.
    // Its output takes that place at the end.
    EXPECT_EQ(started.detail, "") << "the task's own worktree is not repeated";

    // The command text sent with the finish is dropped in favour of the one from the start; it is
    // used only when no start was seen, as for c3 below.
    feed(E::commandFinished{"c1", "ignored", 0, "total 0\n", 12, ItemStatus::ok});
    EXPECT_TRUE(openOf().empty());
    EXPECT_EQ(liveOf().output, "");
    auto items = itemsOf(id);
    TimelineItem finished = items.back();
    EXPECT_EQ(finished.seq, started.seq) << "the same row is rewritten";
    EXPECT_GT(finished.version, started.version);
    EXPECT_EQ(finished.text, "ls -la");
    EXPECT_EQ(finished.status, ItemStatus::ok);
    EXPECT_EQ(finished.exitCode, 0);
    EXPECT_EQ(finished.durationMs, 12);
    EXPECT_EQ(finished.detail, "total 0\n");

    feed(E::commandStarted{"c2", "make", "/elsewhere"});
    EXPECT_EQ(openOf().at("c2").detail, "/elsewhere");

    // Reported only once, finished: one item that is never held.
    feed(E::commandFinished{"c3", "pwd", std::nullopt, "", std::nullopt, ItemStatus::declined});
    TimelineItem once = itemsOf(id).back();
    EXPECT_EQ(once.nativeID, "c3");
    EXPECT_EQ(once.text, "pwd");
    EXPECT_EQ(once.status, ItemStatus::declined);
    // A missing exit code or duration stays empty, so it cannot be mistaken for 0.
    EXPECT_FALSE(once.exitCode);
    EXPECT_FALSE(once.durationMs);
    EXPECT_FALSE(openOf().contains("c3"));
}

// One file is named and other numbers are given as a count. The count is of the files reported,
// 250, though only 200 of them are stored.
TEST_F(EngineEventsTests, FileChangesNameTheirFiles) {
    struct Case {
        std::size_t files;
        std::string text;
        std::size_t kept;
    };
    for (const Case& c :
         std::vector<Case>{{250, "250 files", 200}, {1, "src/file0.c", 1}, {0, "0 files", 0}}) {
        std::string item = "f" + std::to_string(c.files);
        feed(E::fileChange{item, touches(c.files), "@@ diff @@", ItemStatus::ok});
        TimelineItem stored = itemsOf(id).back();
        EXPECT_EQ(stored.kind, ItemKind::fileChange);
        EXPECT_EQ(stored.text, c.text);
        EXPECT_EQ(stored.files.size(), c.kept);
        EXPECT_EQ(stored.detail, "@@ diff @@");
        EXPECT_EQ(stored.nativeID, item);
    }
    EXPECT_TRUE(openOf().empty());

    // An edit still running is held open like a command, and the activity names its first file.
    feed(E::fileChange{"f9", touches(2), "", ItemStatus::running});
    EXPECT_EQ(taskOf(id).activity, "Editing src/file0.c");
    EXPECT_TRUE(openOf().contains("f9"));
}

TEST_F(EngineEventsTests, OnePlanItemPerTurnWhileUnfinished) {
    using S = PlanStep::Status;
    // The second plan replaces the steps of the first in the same row, held as plan-1, so two
    // events leave one open item with three steps.
    feed(E::plan{{{"Read", S::completed}, {"Write", S::inProgress}}});
    feed(E::plan{{{"Read", S::completed}, {"Write", S::completed}, {"Test", S::pending}}});
    auto held = openOf();
    ASSERT_EQ(held.size(), 1u);
    TimelineItem plan = held.at("plan-1");
    EXPECT_EQ(plan.text, "Plan");
    EXPECT_EQ(plan.plan.size(), 3u);

    // With its last step completed the plan is closed and no longer held.
    feed(E::plan{{{"Read", S::completed}, {"Write", S::completed}, {"Test", S::completed}}});
    EXPECT_TRUE(openOf().empty());
    TimelineItem done = itemsOf(id).back();
    EXPECT_EQ(done.seq, plan.seq);
    EXPECT_EQ(done.status, ItemStatus::ok);

    // The next plan of the same turn gets the same native id but a new row. Of its 60 steps 50 are
    // kept.
    std::vector<PlanStep> long_(60, PlanStep{"step", S::pending});
    feed(E::plan{long_});
    TimelineItem again = openOf().at("plan-1");
    EXPECT_NE(again.seq, plan.seq) << "a closed item is not reopened";
    EXPECT_EQ(again.plan.size(), 50u);

    feed(E::plan{{}});
    EXPECT_EQ(itemsOf(id).back().status, ItemStatus::ok) << "an empty plan is finished";
}

TEST_F(EngineEventsTests, SessionIdAndActivity) {
    feed(E::session{"abc", "model"});
    TaskRecord task = taskOf(id);
    EXPECT_EQ(task.sessionID, "abc");
    feed(E::session{"abc", "other model"});
    EXPECT_EQ(taskOf(id).version, task.version) << "the same session id saves nothing";

    // The first line with text in it is taken, its leading spaces included, and the rest is left
    // out.
    feed(E::activity{"\n  Reading files\nsecond line"});
    EXPECT_EQ(taskOf(id).activity, "  Reading files");
    feed(E::turnStarted{});
    EXPECT_EQ(taskOf(id).activity, "Working");
}

TEST_F(EngineEventsTests, InvalidUTF8FromTheAgentBecomesValidText) {
    // The bytes FF and FE cannot occur in UTF-8, and each is replaced by one U+FFFD.
    std::string bad = "ok \xff\xfe end";
    feed(E::session{bad, ""});
    feed(E::messageDelta{"m1", bad});
    feed(E::commandStarted{"c1", bad, worktree});
    feed(E::message{"m2", bad});
    std::string fixed = "ok \uFFFD\uFFFD end";
    EXPECT_EQ(taskOf(id).sessionID, fixed);
    // Message m2 cleared the live text although it had been streamed under m1.
    EXPECT_EQ(liveOf().message, "");
    EXPECT_EQ(openOf().at("c1").text, fixed);
    EXPECT_EQ(itemsOf(id).back().text, fixed);
    // The reply to a client carries the task and its live text as JSON.
    SyncCursor cursor;
    cursor.task = id;
    feed(E::messageDelta{"m3", bad});
    EXPECT_EQ(sync(cursor).timeline->live.message, fixed);
}

TEST_F(EngineEventsTests, ItemTheStoreRefusedIsNotHeldOpen) {
    // Every timeline write fails, as on a full disk.
    storeRefuses(true);
    // Fed twice, so that the second start would also meet an item wrongly held after the first.
    for (int i = 0; i < 2; ++i)
        feed(E::commandStarted{"c1", "ls", worktree});
    EXPECT_TRUE(openOf().empty());
    storeRefuses(false);
}

TEST_F(EngineEventsTests, ATaskTheStoreDidNotTakeStopsAndSaysSo) {
    // What the store refuses, as on a full disk: one of the task's items, the task's own record.
    for (E::Cases event : std::vector<E::Cases>{E::message{"m1", "Lost."}, E::session{"s-2", ""}}) {
        // Each pass needs a task of its own, since the failed save ends the session and leaves the
        // task in attention. Replacing id and generation makes the helpers follow the new one.
        id = made(CommandOp{CommandOp::createTask{newTask(taskOf(id).projectID, "Tidy the docs")}});
        generation = on([&] { return inside().opened(id, std::make_shared<RecordingSession>(), worktree); });
        std::size_t items = itemsOf(id).size();
        storeRefuses(true);
        feed(event);
        // The store still refuses during this wait, so the task has to reach attention without
        // writes working again.
        TaskRecord task = waitFor(id, [](const TaskRecord& t) { return t.state == TaskState::attention; });
        storeRefuses(false);
        EXPECT_EQ(task.note, "The task could not be saved: Database: disk full");
        EXPECT_FALSE(hasSession());
        EXPECT_EQ(itemsOf(id).size(), items);
    }
}

// A request during a stop is answered no at once and gets no card. Otherwise one card is shown and
// later requests wait behind it in order.
TEST_F(EngineEventsTests, RequestsAreRefusedWhileStoppingAndOtherwiseShownOneAtATime) {
    made(CommandOp{CommandOp::stop{id}});
    feed(E::approval{{"t0", ApprovalKind::command, "rm -rf build", worktree, "", {}, ""}});
    ASSERT_EQ(session->answers.size(), 1u);
    EXPECT_EQ(session->answers[0], std::make_pair(std::string("t0"), false));
    EXPECT_FALSE(taskOf(id).approval);

    // The agent ends, confirming the stop, and the task is resumed on the same session.
    feed(E::exited{"terminated"});
    // Opening the session again gives a new generation; events under the old one would be ignored.
    generation = on([&] { return inside().opened(id, session); });
    feed(E::approval{{"t1", ApprovalKind::command, "make", worktree, "", {}, ""}});
    feed(E::approval{{"t2", ApprovalKind::command, "make install", worktree, "", {}, ""}});
    feed(E::approval{{"t3", ApprovalKind::command, "make dist", worktree, "", {}, ""}});
    TaskRecord task = taskOf(id);
    ASSERT_TRUE(task.approval);
    EXPECT_EQ(task.approval->command, "make");
    auto waiting = backlog();
    ASSERT_EQ(waiting.size(), 2u);

    // Withdrawing a request that only waits touches no card.
    feed(E::approvalClosed{"t2"});
    waiting = backlog();
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(waiting[0].token, "t3");
    EXPECT_EQ(taskOf(id).approval->state, ApprovalState::pending);

    // Withdrawing the shown one closes its card without an answer and shows the next.
    feed(E::approvalClosed{"t1"});
    auto items = itemsOf(id);
    // The card is found by the approval id read before the withdrawal, because by now the task
    // shows the next request.
    auto withdrawn = std::find_if(items.begin(), items.end(), [&](const TimelineItem& i) {
        return i.nativeID == "approval-" + task.approval->id.string();
    });
    ASSERT_NE(withdrawn, items.end());
    EXPECT_EQ(withdrawn->status, ItemStatus::declined);
    EXPECT_EQ(withdrawn->detail, "Withdrawn before you decided.");
    // The one answer is still the refusal of t0: the agent withdrew t1 itself and is sent nothing
    // for it.
    EXPECT_EQ(session->answers.size(), 1u);
    TaskRecord next = taskOf(id);
    EXPECT_EQ(next.approval->command, "make dist");
    EXPECT_EQ(next.state, TaskState::waitingApproval);
    EXPECT_TRUE(backlog().empty());
}

// The same event that fails a running task completes a stop here, and the note names the user, not
// the process's reason.
TEST_F(EngineEventsTests, ProcessEndingWhileStoppingIsTheStop) {
    made(CommandOp{CommandOp::stop{id}});
    ASSERT_EQ(taskOf(id).state, TaskState::stopping);
    feed(E::exited{"terminated"});
    TaskRecord task = taskOf(id);
    EXPECT_EQ(task.state, TaskState::stopped);
    EXPECT_EQ(task.note, "Stopped by you.");
    EXPECT_FALSE(hasSession());
}

TEST_F(EngineEventsTests, ProcessEndingWithoutReasonFailsTheTask) {
    feed(E::exited{"signal 9"});
    TaskRecord task = taskOf(id);
    EXPECT_EQ(task.state, TaskState::failed);
    EXPECT_EQ(task.note, "The agent process exited unexpectedly. signal 9");
    EXPECT_EQ(itemsOf(id).back().text, "The agent process exited unexpectedly. signal 9");
    EXPECT_FALSE(hasSession());

    // Later events of that session find no session and change nothing.
    std::int64_t version = task.version;
    feed(E::message{"m1", "late"});
    EXPECT_EQ(taskOf(id).version, version);
}

} // namespace fb::test

namespace fb::test {

// The unanswered request sits between steps 29 and 30. It must not hold up the steps behind it or
// change places with them, however many events are taken in at once.
TEST_F(EngineEventsTests, EventsWaitingInTheQueueAreTakenInTogetherInTheirOrder) {
    // Everything is queued before the pump runs, so it finds a long run of waiting events.
    on([&] {
        generation = inside().opened(id, session, std::nullopt, EngineProbe::Events::pumped);
        auto& queue = session->events();
        for (int n = 0; n < 40; ++n) {
            if (n == 30)
                queue.push({E::approval{{"t1", ApprovalKind::command, "make", worktree, "", {}, ""}}});
            std::string item = "c" + std::to_string(n);
            queue.push({E::commandStarted{item, "step " + std::to_string(n), worktree}});
            queue.push({E::commandFinished{item, "", 0, "done", 5, ItemStatus::ok}});
        }
        queue.push({E::notice{"The end."}});
        return 0;
    });
    // The notice was queued last, so once it is the newest item, the events before it have been
    // taken in. The record passed in is not needed.
    waitFor(id, [&](const TaskRecord&) {
        auto items = itemsOf(id);
        return !items.empty() && items.back().text == "The end.";
    });
    TaskRecord task = taskOf(id);
    EXPECT_EQ(task.state, TaskState::waitingApproval);
    // The card still decides the state, but the activity follows the commands started after it.
    EXPECT_EQ(task.activity, "Running step 39");

    std::vector<std::string> order;
    for (const TimelineItem& item : itemsOf(id)) {
        // Steps and the card are picked out by kind and native id, so other items of the task do
        // not upset the comparison.
        if (item.kind == ItemKind::command && item.nativeID.starts_with("c")) {
            EXPECT_EQ(item.status, ItemStatus::ok) << item.text;
            EXPECT_EQ(item.detail, "done");
            order.push_back(item.text);
        } else if (item.nativeID.starts_with("approval-")) {
            order.push_back("card");
        }
    }
    // The expected list has 41 entries, with the card after step 29 and before step 30.
    std::vector<std::string> expected;
    for (int n = 0; n < 40; ++n) {
        if (n == 30) expected.push_back("card");
        expected.push_back("step " + std::to_string(n));
    }
    EXPECT_EQ(order, expected);
    // Only the commands must be closed, since the card is still waiting for its decision.
    for (const auto& [native, item] : openOf())
        EXPECT_FALSE(native.starts_with("c")) << native << " is still held open";
}

} // namespace fb::test
