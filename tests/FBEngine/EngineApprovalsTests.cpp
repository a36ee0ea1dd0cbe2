/*
 * These tests feed approval requests from an agent into a task and check how the engine turns them
 * into a card, waits for a decision and settles it. In the first fixture a test feeds the request
 * itself, answers through the `decide` command or lets the clock run out, then reads the task
 * record, the timeline and the answers the session received. The card's id ties these together: it
 * names the timeline item and the token under which the agent is answered. The second fixture
 * sends a whole task through the demo agent, so the same path is seen from the agent's side.
 */
#include "LiveTaskFixture.hpp"

#include <algorithm>

namespace fb::test {

namespace {

using E = AgentEvent;

// Shared by the requests and the expectations: a settled card's item detail is this text, a
// newline and the sentence that tells how the card ended.
const std::string reason = "It writes outside the worktree.";

// Builds a command request with no files and an empty detail. Tests pass different tokens so that
// they can tell which request the session was answered for.
NativeApproval request(std::string token, std::string command = "make install") {
    return {
        std::move(token), ApprovalKind::command, std::move(command), "/tmp/fern-worktree", reason, {}, ""};
}

} // namespace

class EngineApprovalsTests : public LiveTaskFixture {
protected:
    /// The agent asks; the card the task then shows.
    Approval ask(NativeApproval asked) {
        // If a card is already open, the new request has to wait and this returns the older card.
        // A test that wants a second request behind an open one must feed the event itself.
        feed(E::approval{std::move(asked)});
        auto card = taskOf(id).approval;
        EXPECT_TRUE(card);
        // EXPECT_TRUE records the failure but lets the test go on, so an empty card is returned
        // rather than reading an optional that holds nothing.
        return card.value_or(Approval{});
    }
    /// The user's answer, which must be taken: from this computer, or from the paired device `origin`.
    void answer(const Approval& card, bool allow, std::optional<std::string> origin = {}) {
        Receipt receipt = answerCommand(id, card.id, allow, std::move(origin));
        EXPECT_TRUE(receipt.ok) << receipt.message;
    }
    /// The `decide` command as a client sends it; a paired device sends its name with it.
    Receipt answerCommand(const UUID& task, const UUID& card, bool allow = true,
                          std::optional<std::string> origin = {}) {
        // The command gets a new random id on each call, so answering the same card twice sends
        // two different commands, not one command repeated.
        Command decide{UUID::random(), CommandOp{CommandOp::decide{task, card, allow}}};
        // Must be worked out before `origin` is moved into `handle` below. The client string says
        // where the command came from, while `origin` is the name the user later reads in the
        // timeline.
        std::string client = origin ? "device:phone" : "local";
        Response response =
            run(engine->handle(Request{Request::command{std::move(decide)}}, client, std::move(origin)));
        // Throws if the engine replies with something other than a receipt, which fails the test
        // at once.
        return std::get<Response::receipt>(response.value)._0;
    }
    /// Changes the task's record directly, for states that no command or agent event reaches.
    void edit(const std::function<void(TaskRecord&)>& change) {
        // Works on a copy and writes the whole record back, going around the checks a command
        // would meet. Tests use it to fake a restart, a later attempt or a stop in progress.
        TaskRecord task = taskOf(id);
        change(task);
        on([&] { inside().overwrite(task); });
    }
    // Hides the inherited `itemsOf` that takes a task id, so calls for the whole timeline must be
    // written `EngineFixture::itemsOf`. Finding exactly one item for a card shows that settling it
    // updated the item and did not add a second one.
    std::vector<TimelineItem> itemsOf(const Approval& card) {
        auto all = EngineFixture::itemsOf(id);
        std::vector<TimelineItem> out;
        std::copy_if(all.begin(), all.end(), std::back_inserter(out), [&](const TimelineItem& item) {
            return item.nativeID == "approval-" + card.id.string();
        });
        return out;
    }
    // True only while the live run holds a token for this very card; no run, no token or a token
    // for another card all give false.
    bool hasToken(const Approval& card) {
        std::optional<fb::Run> live = liveRun();
        return live && live->token && live->token->card == card.id;
    }
    /// The agent's token that will answer the shown card.
    std::string shownToken() {
        std::optional<fb::Run> live = liveRun();
        return live && live->token ? live->token->token : "";
    }
    // With no live session this fails the test and gives a default date, so the caller's
    // comparison can still run.
    Date turnStarted() {
        std::optional<fb::Run> live = liveRun();
        EXPECT_TRUE(live && live->session);
        return live && live->session ? live->session->turnStarted : Date{};
    }
};

TEST_F(EngineApprovalsTests, RequestBecomesABoundedCardTheTaskWaitsFor) {
    TaskRecord before = taskOf(id);
    // The texts and the file list are each longer than a card may hold, and the reason ends in a
    // control character, so one request meets the limits together.
    NativeApproval asked{"t1",
                         ApprovalKind::fileChange,
                         std::string(8'100, 'c'),
                         "/somewhere/else",
                         "why\x07",
                         std::vector<std::string>(150, "a.txt"),
                         std::string(41'000, 'd')};
    Approval card = ask(asked);
    EXPECT_EQ(card.kind, ApprovalKind::fileChange);
    // The first 8,000 of 8,100 characters are kept and a newline with an ellipsis marks the cut,
    // so the stored text is slightly longer than the limit itself.
    EXPECT_EQ(card.command, std::string(8'000, 'c') + "\n\u2026");
    EXPECT_EQ(card.directory, "/somewhere/else");
    // The control character is replaced by its visible symbol and not dropped, so the user can see
    // that something was there.
    EXPECT_EQ(card.reason, "why\u2407");
    // The 150 names are identical and 100 remain, so the list is cut by count and duplicates are
    // not merged.
    EXPECT_EQ(card.files.size(), 100u);
    EXPECT_EQ(card.detail, std::string(40'000, 'd') + "\n\u2026");
    EXPECT_EQ(card.createdAt, clock);
    EXPECT_EQ(card.expiresAt, clock.adding(15 * 60));
    EXPECT_EQ(card.state, ApprovalState::pending);
    EXPECT_FALSE(card.decidedAt);
    EXPECT_EQ(card.attempt, before.attempt);
    // The card carries the store's current epoch and the task's attempt. An answer is refused
    // later if either no longer matches.
    EXPECT_EQ(card.epoch, on([&] { return inside().stored().epoch(); }));
    EXPECT_TRUE(hasToken(card));
    EXPECT_EQ(shownToken(), "t1");

    TaskRecord task = taskOf(id);
    EXPECT_EQ(task.state, TaskState::waitingApproval);
    EXPECT_EQ(task.activity, "Waiting for your decision");
    EXPECT_TRUE(task.unread);
    // State, activity, unread mark and card all change, yet the revision goes up by one: the
    // request is a single change to the task.
    EXPECT_EQ(task.revision, before.revision + 1);

    auto items = itemsOf(card);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].kind, ItemKind::approval);
    EXPECT_EQ(items[0].status, ItemStatus::running);
    EXPECT_EQ(items[0].text, card.command);
    EXPECT_EQ(items[0].detail, card.reason);
    EXPECT_TRUE(openOf().contains("approval-" + card.id.string()));
}

TEST_F(EngineApprovalsTests, AnswerClosesTheCardTellsTheAgentAndGoesOn) {
    struct Case {
        bool allow;
        std::optional<std::string> origin;
        std::string sentence;
        ApprovalState state;
        ItemStatus status;
        std::string activity;
    };
    std::vector<Case> cases{
        {true, std::nullopt, "Approved once by you.", ApprovalState::approved, ItemStatus::ok,
         "Continuing after your approval"},
        {true, "Kai's iPhone", "Approved once from Kai's iPhone.", ApprovalState::approved, ItemStatus::ok,
         "Continuing after your approval"},
        {false, std::nullopt, "Denied by you.", ApprovalState::denied, ItemStatus::declined,
         "Continuing without that step"},
        {false, "Kai's iPhone", "Denied from Kai's iPhone.", ApprovalState::denied, ItemStatus::declined,
         "Continuing without that step"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        std::string token = "t" + std::to_string(i);
        Approval card = ask(request(token));
        // The clock stands still unless moved, so these 30 seconds are the whole waiting time and
        // give the 30,000 ms expected below.
        advance(30);
        answer(card, c.allow, c.origin);

        TaskRecord task = taskOf(id);
        EXPECT_EQ(task.approval->state, c.state) << c.sentence;
        EXPECT_EQ(task.approval->decidedAt, clock);
        EXPECT_EQ(task.state, TaskState::running);
        EXPECT_EQ(task.activity, c.activity);
        auto items = itemsOf(card);
        // Stops the test here if the count is wrong, because the next lines read the first item.
        ASSERT_EQ(items.size(), 1u) << "the card's own item is closed";
        EXPECT_EQ(items[0].status, c.status);
        EXPECT_EQ(items[0].detail, reason + "\n" + c.sentence);
        EXPECT_EQ(items[0].durationMs, 30'000) << "the card waited 30 s for its answer";
        EXPECT_EQ(session->answers.back(), std::make_pair(token, c.allow));
        EXPECT_FALSE(hasToken(card));
        EXPECT_TRUE(openOf().empty());
    }
    // One answer per card: nothing was sent twice or left over from an earlier round of the loop.
    EXPECT_EQ(session->answers.size(), cases.size());

    // Through the command, from the Mac.
    Approval card = ask(request("tc"));
    Receipt receipt = answerCommand(id, card.id);
    EXPECT_TRUE(receipt.ok) << receipt.message;
    // The receipt names the task that changed, not the card.
    EXPECT_EQ(receipt.entity, id);
    EXPECT_EQ(itemsOf(card).back().detail, reason + "\nApproved once by you.");
}

// A decision must be stored before it has any other effect. If the agent were told first, it could
// act on an approval of which no record remains after the failed write.
TEST_F(EngineApprovalsTests, AnAnswerTheStoreDoesNotTakeFailsAndLeavesTheCardOpen) {
    Approval card = ask(request("t"));
    TaskRecord before = taskOf(id);
    auto itemsBefore = itemsOf(card);
    storeRefuses(true);
    for (bool allow : {true, false}) {
        Receipt receipt = answerCommand(id, card.id, allow);
        EXPECT_FALSE(receipt.ok);
        EXPECT_EQ(receipt.message, "Database: disk full");
        // Compares the whole record, so a changed version, revision or activity would be noticed
        // as well as a changed card.
        EXPECT_EQ(taskOf(id), before) << allow;
        EXPECT_EQ(itemsOf(card), itemsBefore) << allow;
        EXPECT_TRUE(hasToken(card)) << allow;
        EXPECT_TRUE(session->answers.empty()) << allow;
    }

    // The failed tries did not use up the card: the same answer now goes through, and the agent
    // hears one approval, with no trace of the refused denial.
    storeRefuses(false);
    EXPECT_TRUE(answerCommand(id, card.id).ok);
    EXPECT_EQ(taskOf(id).approval->state, ApprovalState::approved);
    EXPECT_EQ(session->answers, (std::vector<std::pair<std::string, bool>>{{"t", true}}));
}

// Each refusal below has one cause of its own and they share one message. The states are faked one
// at a time and undone before the next, so that a refusal can't come from the cause tested before
// it.
TEST_F(EngineApprovalsTests, AnswersThatNoLongerCountAreRefused) {
    const std::string refused = "That approval is no longer open.";
    Approval first = ask(request("t1"));
    EXPECT_EQ(answerCommand(UUID::random(), first.id).message, refused) << "unknown task";
    EXPECT_EQ(answerCommand(id, UUID::random()).message, refused) << "another card";
    EXPECT_TRUE(answerCommand(id, first.id, false).ok);
    EXPECT_EQ(answerCommand(id, first.id, true).message, refused) << "already decided";
    EXPECT_EQ(taskOf(id).approval->state, ApprovalState::denied);

    Approval second = ask(request("t2"));
    EXPECT_EQ(answerCommand(id, first.id).message, refused) << "an older card of the task";
    edit([](TaskRecord& task) { task.approval->epoch = UUID::random(); });
    EXPECT_EQ(answerCommand(id, second.id).message, refused) << "from before a restart";
    // Puts the right epoch back first, so that the attempt is the only thing that no longer
    // matches.
    edit([&](TaskRecord& task) {
        task.approval->epoch = second.epoch;
        task.attempt += 1;
    });
    EXPECT_EQ(answerCommand(id, second.id).message, refused) << "from an earlier attempt";
    edit([](TaskRecord& task) { task.attempt -= 1; });
    // Moves the clock exactly to the card's expiry time, where an answer is already too late.
    advance(15 * 60);
    EXPECT_EQ(answerCommand(id, second.id).message, refused) << "too late";
    EXPECT_NE(taskOf(id).approval->state, ApprovalState::approved);
    // The denial of the first card is one answer. If the late try also expired the second card,
    // the agent was told about that too, which makes two; both outcomes are accepted, but the
    // count must fit the state.
    EXPECT_EQ(session->answers.size(), 1u + (taskOf(id).approval->state == ApprovalState::expired));
}

TEST_F(EngineApprovalsTests, UnansweredCardExpiresOnTheTick) {
    Approval card = ask(request("t1"));
    // One second short of the limit, at 899 of 900 seconds, a tick must leave the card open; the
    // next second closes it.
    advance(15 * 60 - 1);
    run(inside().tick(clock));
    EXPECT_EQ(taskOf(id).approval->state, ApprovalState::pending);

    advance(1);
    run(inside().tick(clock));
    TaskRecord task = taskOf(id);
    EXPECT_EQ(task.approval->state, ApprovalState::expired);
    EXPECT_EQ(task.state, TaskState::running);
    EXPECT_EQ(task.activity, "Continuing without that step");
    auto items = itemsOf(card);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].status, ItemStatus::declined);
    EXPECT_EQ(items[0].detail, reason + "\nExpired after 15 minutes, so it was treated as not approved.");
    ASSERT_EQ(session->answers.size(), 1u);
    // The agent has no separate answer for an expiry: it hears the same "not allowed" as for a
    // denial, and only the card and its item tell the two apart.
    EXPECT_EQ(session->answers[0], std::make_pair(std::string("t1"), false));
}

TEST_F(EngineApprovalsTests, FurtherRequestsWaitAndAreShownOneAfterAnother) {
    Approval first = ask(request("t1", "make"));
    // Fed directly, since `ask` would return the first card. The second request leaves no trace in
    // the timeline until its turn comes.
    feed(E::approval{request("t2", "make install")});
    EXPECT_EQ(taskOf(id).approval->id, first.id);
    auto items = EngineFixture::itemsOf(id);
    EXPECT_EQ(std::count_if(items.begin(), items.end(), [](auto& i) { return i.kind == ItemKind::approval; }),
              1);

    answer(first, true);
    // Only the first request is answered. Settling it brings up the waiting one as a new card with
    // its own token, so the task goes straight back to waiting and the backlog is empty.
    ASSERT_EQ(session->answers.size(), 1u);
    EXPECT_EQ(session->answers[0], std::make_pair(std::string("t1"), true));
    TaskRecord task = taskOf(id);
    ASSERT_TRUE(task.approval);
    EXPECT_NE(task.approval->id, first.id);
    EXPECT_EQ(task.approval->command, "make install");
    EXPECT_EQ(task.approval->state, ApprovalState::pending);
    EXPECT_EQ(task.state, TaskState::waitingApproval);
    EXPECT_TRUE(hasToken(*task.approval));
    EXPECT_EQ(shownToken(), "t2");
    EXPECT_TRUE(backlog().empty());
}

TEST_F(EngineApprovalsTests, AnswerTheAgentCannotTakeIsStillRecorded) {
    // Makes the session turn down the answer it is given. The decision has been stored by then, so
    // it stands, and the failed delivery is told as a separate system item.
    session->refusal = "That approval is no longer open";
    Approval card = ask(request("t1"));
    answer(card, true);
    TaskRecord task = taskOf(id);
    EXPECT_EQ(task.approval->state, ApprovalState::approved);
    EXPECT_EQ(task.state, TaskState::running);
    TimelineItem last = EngineFixture::itemsOf(id).back();
    EXPECT_EQ(last.kind, ItemKind::system);
    EXPECT_EQ(last.status, ItemStatus::failed);
    EXPECT_EQ(last.text,
              "Your decision was recorded but could not be delivered to the agent: That approval is "
              "no longer open");
}

TEST_F(EngineApprovalsTests, WaitingForTheUserDoesNotCountAgainstTheTurn) {
    // Read before the request, as the answer moves this date.
    Date started = turnStarted();
    Approval card = ask(request("t1"));
    advance(5 * 60);
    answer(card, true);
    // The start moves forward by the five minutes spent waiting, so the turn is as old after the
    // answer as it was when the agent asked.
    EXPECT_EQ(turnStarted(), started.adding(5 * 60));
}

TEST_F(EngineApprovalsTests, SettlingOutsideWaiting) {
    // A task that is no longer waiting keeps its state; the agent still hears the answer.
    Approval card = ask(request("t1"));
    edit([](TaskRecord& task) { task.state = TaskState::stopping; });
    // Settles the card as expired although the clock has not moved, as if an expiry arrived after
    // the task had begun to stop. Setting the state back to running here would undo the stop.
    run(inside().lateExpiry(id, card));
    TaskRecord task = taskOf(id);
    EXPECT_EQ(task.state, TaskState::stopping);
    EXPECT_EQ(task.approval->state, ApprovalState::expired);
    // The store must hold the same outcome as the engine's own record.
    EXPECT_EQ(on([&] { return inside().stored().tasks(); }).front().approval->state, ApprovalState::expired);
    EXPECT_EQ(session->answers.size(), 1u);

    // Settling the same card again changes nothing.
    std::int64_t version = task.version;
    // The card is no longer pending, so a second expiry must not write anything; an unchanged
    // version shows that.
    run(inside().lateExpiry(id, card));
    EXPECT_EQ(taskOf(id).version, version);
}

TEST_F(EngineApprovalsTests, SettlingWithoutASession) {
    // Without a live session the decision is recorded and nobody is answered.
    Approval next = ask(request("t2"));
    on([&] {
        inside().sessionEnded(id);
        return 0;
    });
    answer(next, false);
    EXPECT_EQ(taskOf(id).approval->state, ApprovalState::denied);
    EXPECT_EQ(taskOf(id).state, TaskState::running);
    // The test still holds the old session object, so an answer sent to it after its end would
    // show up here.
    EXPECT_TRUE(session->answers.empty());
}

// Runs tasks for real with the demo agent, so these tests wait for states to appear instead of
// feeding events.
class DemoApprovalTests : public EngineFixture {
protected:
    DemoApprovalTests() { runsTasks = true; }

    // Checks the command as well as the state. After an answer the task soon waits again, and the
    // card just settled must not be taken for the next one.
    static bool asks(const TaskRecord& task, const std::string& command) {
        return task.state == TaskState::waitingApproval && task.approval &&
               task.approval->state == ApprovalState::pending && task.approval->command == command;
    }
};

TEST_F(DemoApprovalTests, TheDemoAgentHearsHowEachCardEnded) {
    UUID project = addProject(makeRepo("repo"));
    UUID id = made(CommandOp{
        CommandOp::createTask{newTask(project, "@ask echo first\n@ask echo second\n@ask echo third")}});

    // Approved from a paired phone, which sends its name with the command.
    TaskRecord task = waitFor(id, [](const TaskRecord& t) { return asks(t, "echo first"); });
    Command approve{UUID::random(), CommandOp{CommandOp::decide{id, task.approval->id, true}}};
    Response response =
        run(engine->handle(Request{Request::command{approve}}, "device:phone", "Kai's iPhone"));
    EXPECT_TRUE(std::get<Response::receipt>(response.value)._0.ok);

    task = waitFor(id, [](const TaskRecord& t) { return asks(t, "echo second"); });
    made(CommandOp{CommandOp::decide{id, task.approval->id, false}});

    // Nobody answers the third: it expires on the tick after the approval time.
    waitFor(id, [](const TaskRecord& t) { return asks(t, "echo third"); });
    // The third card must be open before the clock moves. Its 15 minutes count from its creation,
    // so a card created after the jump would still be pending at the tick.
    on([&] {
        clock = clock.adding(15 * 60);
        return 0;
    });
    run(inside().tick(clock));
    task = waitFor(id, [](const TaskRecord& t) { return t.state == TaskState::reviewReady; });

    std::vector<std::string> cards, commands, messages;
    for (const TimelineItem& item : itemsOf(id)) {
        if (item.kind == ItemKind::approval) cards.push_back(item.text + " | " + item.detail);
        if (item.kind == ItemKind::command)
            commands.push_back(item.text + " " + std::string(rawValue(item.status)));
        if (item.kind == ItemKind::agent && item.text.starts_with("Understood"))
            messages.push_back(item.text);
    }
    const std::string why = "The demo agent wants to run this in its worktree.\n";
    EXPECT_EQ(cards,
              (std::vector<std::string>{
                  "echo first | " + why + "Approved once from Kai's iPhone.",
                  "echo second | " + why + "Denied by you.",
                  "echo third | " + why + "Expired after 15 minutes, so it was treated as not approved.",
              }));
    // Only the approved command ran. The denied and the expired one appear as declined, so the
    // agent went on past both.
    EXPECT_EQ(commands,
              (std::vector<std::string>{"echo first ok", "echo second declined", "echo third declined"}));
    EXPECT_EQ(messages.size(), 2u) << "the agent skipped both commands it was not allowed";
}

} // namespace fb::test
