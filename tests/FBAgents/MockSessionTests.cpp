/*
 * Plays whole turns of MockSession, the scripted demo agent, and compares the events it reports. A
 * test sends a request or a script of @ steps, then reads the stream with `turn`, which answers
 * approvals and stops at the end of the turn. Later tests look beyond the events at real
 * processes: which ones the child ledger holds, and which are gone once a session is shut down.
 * Those tests note what is alive between two shutdowns inside the coroutine, because afterwards
 * every session has ended.
 */
#include "AgentPeer.hpp"

#include "FBAgents/MockSession.hpp"

#include "FBCore/ChildLedger.hpp"
#include "FBCore/HostError.hpp"
#include "FBCore/ProcessTree.hpp"
#include "FBCore/TextBound.hpp"
#include "FBCore/Unicode.hpp"
#include "tests/DetachedHelpers.hpp"
#include "tests/Eventually.hpp"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

namespace fb {
namespace {

using namespace std::string_literals;

using testing::shown;
using Event = AgentEvent;
using Events = std::vector<AgentEvent>;
using Status = PlanStep::Status;

/// Deltas of every word of the text, then the finished message.
Events reply(const std::string& item, const std::string& text) {
    // The last word gets a space after it too, and two spaces in a row give a delta that is only a
    // space: "Hello  world" becomes "Hello ", " " and "world ". Only the finished message has the
    // exact text.
    Events events;
    std::size_t start = 0;
    for (auto space = text.find(' ');; space = text.find(' ', start)) {
        events.push_back({Event::messageDelta{item, text.substr(start, space - start) + " "}});
        if (space == std::string::npos) break;
        start = space + 1;
    }
    events.push_back({Event::message{item, text}});
    return events;
}

// Builds the plan event from the states alone, paired by position with the demo's fixed step
// texts, so at most three states may be given.
Event plan(std::vector<Status> states) {
    const std::vector<std::string> texts{"Add a demo note", "Check the worktree status", "Report back"};
    std::vector<PlanStep> steps;
    for (std::size_t i = 0; i < states.size(); ++i)
        steps.push_back(PlanStep{texts[i], states[i]});
    return {Event::plan{steps}};
}

// Joins event lists so that an expected turn can be written in reading order. The left side is
// taken by value and extended, which leaves the operands of the caller as they were.
Events operator+(Events a, const Events& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class MockSessionTest : public testing::SessionRunTest {
protected:
    // The default turn runs `git status --short`, which needs a repository to report the new file
    // as untracked.
    void SetUp() override { ASSERT_EQ(std::system(("git init -q '" + temp.path.string() + "'").c_str()), 0); }

    // An empty `resume` starts a new session with an id of its own. The fixture's `environment` is
    // copied into the launch here, so a test that changes it must do so before this call.
    std::shared_ptr<MockSession> start(AccessMode access = AccessMode::supervised, std::string resume = {},
                                       std::optional<double> spendLimit = std::nullopt) {
        AgentLaunch launch;
        launch.kind = AgentKind::mock;
        launch.environment = environment;
        launch.directory = temp.path;
        launch.access = access;
        launch.resume = std::move(resume);
        launch.spendLimit = spendLimit;
        return MockSession::make(launch, io.get_executor());
    }

    /// The events up to and including the end of the turn (or the end of the stream); approvals are
    /// answered with `answer`. The session event comes first when it has not been read yet.
    asio::awaitable<Events> turn(MockSession& session,
                                 std::function<bool(const NativeApproval&)> answer = {}) {
        Events events;
        while (auto event = co_await session.events().next()) {
            // The time a command took differs from run to run, so it is set to 0. A command that
            // never ran has no duration and keeps none, which the declined cases rely on.
            if (auto* c = std::get_if<Event::commandFinished>(&event->value); c && c->durationMs)
                c->durationMs = 0;
            events.push_back(*event);
            // Without an `answer` an approval is recorded and left open. With one, the decision is
            // given before the next event is read, since the turn waits for it.
            if (auto* a = std::get_if<Event::approval>(&event->value); a && answer)
                co_await session.decide(a->_0.token, answer(a->_0));
            // Whatever follows the end of the turn stays in the stream for the next call.
            if (std::holds_alternative<Event::turnEnded>(event->value)) break;
        }
        co_return events;
    }

    Event session() const { return {Event::session{"demo-0", "demo"}}; }
    // A new session's id is random, so tests that do not fix it through `resume` drop the event
    // before comparing. Only a session event in first place is removed, which makes the call
    // harmless on a later turn that has none.
    static Events withoutSession(Events events) {
        if (!events.empty() && std::holds_alternative<Event::session>(events.front().value))
            events.erase(events.begin());
        return events;
    }

    test::TempFolder temp;
    Environment environment{{"PATH", "/usr/bin:/bin"}}; ///< the commands'
};

TEST_F(MockSessionTest, DefaultTurnsPlayTheWholeLoop) {
    // The first turn approves its command. The second is a follow-up that edits the file and asks
    // for nothing, so it is read without an answer.
    auto session = start();
    Events first, second;
    run([&]() -> asio::awaitable<void> {
        co_await session->send("Add a dark mode"s);
        first = withoutSession(co_await turn(*session, [](const NativeApproval&) { return true; }));
        co_await session->send("Also a light mode"s);
        second = co_await turn(*session);
    });

    const std::string dir = temp.path;
    // The diff has one + for each piece between newlines. The bare + at its end is the empty piece
    // after the file's final newline.
    const std::string diff1 =
        "\u2500\u2500 FERN_BRIGHT_DEMO.md\n+# Fern Bright demo\n+\n+Request: Add a dark mode\n+";
    const std::vector<FileTouch> added{{"FERN_BRIGHT_DEMO.md", FileChangeKind::add}};
    const std::string output = "?? FERN_BRIGHT_DEMO.md\n";
    // The edit is reported twice under one item, first running and then done. The command keeps
    // the item id of its approval, demo-item-3, so the answer and the result can be matched.
    Events expected =
        Events{{Event::turnStarted{}}} +
        reply("demo-item-1", "I'll make one small change in this worktree so you can see the whole loop.") +
        Events{plan({Status::inProgress, Status::pending, Status::pending}),
               {Event::fileChange{"demo-item-2", added, diff1, ItemStatus::running}},
               {Event::fileChange{"demo-item-2", added, diff1, ItemStatus::ok}},
               plan({Status::completed, Status::inProgress, Status::pending}),
               {Event::approval{NativeApproval{"demo-item-3",
                                               ApprovalKind::command,
                                               "git status --short",
                                               dir,
                                               "The demo agent wants to run this in its worktree.",
                                               {},
                                               ""}}},
               {Event::commandStarted{"demo-item-3", "git status --short", dir}},
               {Event::commandOutput{"demo-item-3", output}},
               {Event::commandFinished{"demo-item-3", "git status --short", 0, output, 0, ItemStatus::ok}},
               plan({Status::completed, Status::completed, Status::inProgress})} +
        reply("demo-item-4",
              "Done. I added FERN_BRIGHT_DEMO.md and checked the worktree status. Nothing outside "
              "this worktree was touched.") +
        Events{plan({Status::completed, Status::completed, Status::completed}),
               {Event::usage{Usage{900, 0, 240, 1140, std::nullopt}}},
               {Event::turnEnded{TurnOutcome::completed, ""}}};
    EXPECT_EQ(shown(first), shown(expected));

    // Only the appended lines are shown, starting with the empty one that separates the follow-up
    // from the request.
    const std::string diff2 = "\u2500\u2500 FERN_BRIGHT_DEMO.md\n+\n+Follow-up 1: Also a light mode\n+";
    const std::vector<FileTouch> updated{{"FERN_BRIGHT_DEMO.md", FileChangeKind::update}};
    // Item numbers go on from the first turn, 5 after 4, and usage is the session's total: 900 and
    // 240 have become 1800 and 480.
    Events followUp = Events{{Event::turnStarted{}}} +
                      reply("demo-item-5", "Following up in the same worktree.") +
                      Events{{Event::fileChange{"demo-item-6", updated, diff2, ItemStatus::running}},
                             {Event::fileChange{"demo-item-6", updated, diff2, ItemStatus::ok}}} +
                      reply("demo-item-7", "Added your follow-up to FERN_BRIGHT_DEMO.md.") +
                      Events{{Event::usage{Usage{1800, 0, 480, 2280, std::nullopt}}},
                             {Event::turnEnded{TurnOutcome::completed, ""}}};
    EXPECT_EQ(shown(second), shown(followUp));
    EXPECT_EQ(temp.read("FERN_BRIGHT_DEMO.md"),
              "# Fern Bright demo\n\nRequest: Add a dark mode\n\nFollow-up 1: Also a light mode\n");
}

TEST_F(MockSessionTest, ReadOnlyTurnDeclinesTheEditAndTheCommand) {
    // The resumed id comes back unchanged in the session event, so here that event can be compared
    // as well.
    auto session = start(AccessMode::readOnly, "resumed-id");
    Events events;
    run([&]() -> asio::awaitable<void> {
        co_await session->send("Add a dark mode"s);
        events = co_await turn(*session);
    });
    const std::string diff =
        "\u2500\u2500 FERN_BRIGHT_DEMO.md\n+# Fern Bright demo\n+\n+Request: Add a dark mode\n+";
    // A declined edit has no running event before it, and a notice says why. The command is
    // declined without an approval or a start, so it has neither exit code nor duration.
    Events expected =
        Events{{Event::session{"resumed-id", "demo"}}, {Event::turnStarted{}}} +
        reply("demo-item-1", "I'll make one small change in this worktree so you can see the whole loop.") +
        Events{
            plan({Status::inProgress, Status::pending, Status::pending}),
            {Event::fileChange{
                "demo-item-2", {{"FERN_BRIGHT_DEMO.md", FileChangeKind::add}}, diff, ItemStatus::declined}},
            {Event::notice{"Read-only access: the edit to FERN_BRIGHT_DEMO.md was not applied."}},
            {Event::commandFinished{"demo-item-3", "git status --short", std::nullopt, "", std::nullopt,
                                    ItemStatus::declined}}} +
        reply("demo-item-4",
              "Done. I added FERN_BRIGHT_DEMO.md and checked the worktree status. Nothing outside "
              "this worktree was touched.") +
        Events{plan({Status::completed, Status::inProgress, Status::pending}),
               {Event::usage{Usage{900, 0, 240, 1140, std::nullopt}}},
               {Event::turnEnded{TurnOutcome::completed, ""}}};
    EXPECT_EQ(shown(events), shown(expected));
    // The events alone could claim a refusal, so the folder is checked too.
    EXPECT_FALSE(std::filesystem::exists(temp / "FERN_BRIGHT_DEMO.md"));
}

TEST_F(MockSessionTest, NewSessionIdIsDemoAndEightHexDigits) {
    auto session = start();
    run([&]() -> asio::awaitable<void> {
        // The session event is there before anything has been sent.
        auto event = co_await session->events().next();
        auto* opened = std::get_if<Event::session>(&event->value);
        EXPECT_TRUE(opened && opened->model == "demo");
        // Thirteen characters are the five of "demo-" and eight digits. The search starts at
        // position 5 because the prefix has letters that are no hex digits.
        EXPECT_TRUE(opened && opened->id.size() == 13 && opened->id.starts_with("demo-") &&
                    opened->id.find_first_not_of("0123456789abcdef", 5) == std::string::npos);
        co_await session->shutdown();
    });
}

TEST_F(MockSessionTest, StepsReportTheirEvents) {
    struct Case {
        std::string script;
        AccessMode access;
        std::function<bool(const NativeApproval&)> answer;
        Events events; ///< between turnStarted and usage
        TurnOutcome outcome;
        std::string message;
    };
    const std::string dir = temp.path;
    // Only the end of a long output is kept and reported, standard error after standard output.
    std::string numbers;
    // The numbers take 18 + 270 + 3600 + 45000 + 60006 = 108894 bytes, far over the 24000 that are
    // kept, so the start of the output must be missing from the events.
    for (int n = 1; n <= 20000; ++n)
        numbers += std::to_string(n) + "\n";
    const std::string longTail = TextBound::tail(numbers + "end\n", 24000);
    // Each case isolates one rule. @run asks first under askAlways but not under supervised, while
    // @ask asks under supervised too. A declined @ask adds a message; a declined @run does not. A
    // command that exits with 3 is marked failed but the turn still completes, whereas @fail ends
    // the turn, so the @say after it is never played. A command without output has no output
    // event. @reach opens its approval while the command is running, and a refusal makes that
    // command exit with 1. @spend reports nothing when no limit was set.
    const Case cases[] = {
        {"@run seq 1 20000; echo end >&2",
         AccessMode::supervised,
         {},
         {{Event::commandStarted{"demo-item-1", "seq 1 20000; echo end >&2", dir}},
          {Event::commandOutput{"demo-item-1", longTail}},
          {Event::commandFinished{"demo-item-1", "seq 1 20000; echo end >&2", 0, longTail, 0,
                                  ItemStatus::ok}}},
         TurnOutcome::completed,
         ""},
        {"@say Hello  world",
         AccessMode::supervised,
         {},
         {{Event::messageDelta{"demo-item-1", "Hello "}},
          {Event::messageDelta{"demo-item-1", " "}},
          {Event::messageDelta{"demo-item-1", "world "}},
          {Event::message{"demo-item-1", "Hello  world"}}},
         TurnOutcome::completed,
         ""},
        {"@ask echo hi",
         AccessMode::supervised,
         [](const NativeApproval&) { return false; },
         {{Event::approval{NativeApproval{"demo-item-1",
                                          ApprovalKind::command,
                                          "echo hi",
                                          dir,
                                          "The demo agent wants to run this in its worktree.",
                                          {},
                                          ""}}},
          {Event::commandFinished{"demo-item-1", "echo hi", std::nullopt, "", std::nullopt,
                                  ItemStatus::declined}},
          {Event::message{"demo-item-2", "Understood \u2014 I skipped that command."}}},
         TurnOutcome::completed,
         ""},
        {"@run echo hi\n@fail Stop here\n@say never",
         AccessMode::askAlways,
         [](const NativeApproval&) { return false; },
         {{Event::approval{NativeApproval{"demo-item-1",
                                          ApprovalKind::command,
                                          "echo hi",
                                          dir,
                                          "The demo agent wants to run this in its worktree.",
                                          {},
                                          ""}}},
          {Event::commandFinished{"demo-item-1", "echo hi", std::nullopt, "", std::nullopt,
                                  ItemStatus::declined}}},
         TurnOutcome::failed,
         "Stop here"},
        {"@run echo oops >&2\n@run exit 3",
         AccessMode::supervised,
         {},
         {{Event::commandStarted{"demo-item-1", "echo oops >&2", dir}},
          {Event::commandOutput{"demo-item-1", "oops\n"}},
          {Event::commandFinished{"demo-item-1", "echo oops >&2", 0, "oops\n", 0, ItemStatus::ok}},
          {Event::commandStarted{"demo-item-2", "exit 3", dir}},
          {Event::commandFinished{"demo-item-2", "exit 3", 3, "", 0, ItemStatus::failed}}},
         TurnOutcome::completed,
         ""},
        {"@write ../x = a\n@write /tmp/x = a",
         AccessMode::supervised,
         {},
         {{Event::notice{"The demo agent refused to write outside its worktree: ../x"}},
          {Event::notice{"The demo agent refused to write outside its worktree: /tmp/x"}}},
         TurnOutcome::completed,
         ""},
        {"@reach github.com = git clone x",
         AccessMode::supervised,
         [](const NativeApproval&) { return false; },
         {{Event::commandStarted{"demo-item-1", "git clone x", dir}},
          {Event::approval{NativeApproval::connect("demo-item-1-reach", "github.com", 443, AgentKind::mock,
                                                   dir, {"git clone x"})}},
          {Event::commandOutput{"demo-item-1", "The connection to github.com was refused (403).\n"}},
          {Event::commandFinished{"demo-item-1", "git clone x", 1,
                                  "The connection to github.com was refused (403).\n", 0,
                                  ItemStatus::failed}}},
         TurnOutcome::completed,
         ""},
        {"@tokens 12\n@spend 3",
         AccessMode::supervised,
         {},
         {{Event::usage{Usage{0, 0, 12, 12, std::nullopt}}}},
         TurnOutcome::completed,
         ""},
    };
    for (const auto& c : cases) {
        // A new session for each case makes the item numbers start at 1 again.
        auto session = start(c.access);
        Events events;
        run([&]() -> asio::awaitable<void> {
            co_await session->send(c.script);
            events = withoutSession(co_await turn(*session, c.answer));
        });
        // Every script gets the same usage before its end, even one that failed. The 12 of @tokens
        // is an event of its own and does not change that sum.
        Events expected = Events{{Event::turnStarted{}}} + c.events +
                          Events{{Event::usage{Usage{900, 0, 240, 1140, std::nullopt}}},
                                 {Event::turnEnded{c.outcome, c.message}}};
        EXPECT_EQ(shown(events), shown(expected)) << c.script;
    }
}

TEST_F(MockSessionTest, SpendingStopsTheTurnAtTheLimit) {
    auto session = start(AccessMode::supervised, {}, 5.0);
    Events events;
    run([&]() -> asio::awaitable<void> {
        // The step asks for 7 against a limit of 5, so 5 is reported as spent. The turn then ends
        // as completed, not failed, and @say is not played.
        co_await session->send("@spend 7\n@say never"s);
        events = withoutSession(co_await turn(*session));
    });
    Events expected{{Event::turnStarted{}},
                    {Event::spend{5, 5, true, "Handoff: the demo agent stopped at its spending limit."}},
                    {Event::usage{Usage{900, 0, 240, 1140, std::nullopt}}},
                    {Event::turnEnded{TurnOutcome::completed, ""}}};
    EXPECT_EQ(shown(events), shown(expected));
}

TEST_F(MockSessionTest, InterruptClosesTheOpenApprovalAndEndsTheTurn) {
    auto session = start();
    Events events;
    std::optional<std::string> late;
    run([&]() -> asio::awaitable<void> {
        co_await session->send("@ask echo hi\n@say never"s);
        // `turn` can only answer an approval, so the stream is read here by hand to interrupt
        // while one is open.
        while (auto event = co_await session->events().next()) {
            events.push_back(*event);
            if (std::holds_alternative<Event::approval>(event->value)) co_await session->interrupt();
            if (std::holds_alternative<Event::turnEnded>(event->value)) break;
        }
        try {
            // The turn has ended by now, so even an answer with the right token comes too late and
            // must be refused.
            co_await session->decide("demo-item-1"s, true);
        } catch (const HostError& error) {
            late = error.description;
        }
    });
    events = withoutSession(events);
    // The positions count from turnStarted at 0 and the approval at 1, which is why the session
    // event has to be removed first.
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[2], (Event{Event::approvalClosed{"demo-item-1"}}));
    EXPECT_EQ(events[4], (Event{Event::turnEnded{TurnOutcome::interrupted, ""}}));
    EXPECT_EQ(late, "That approval is no longer open");
}

TEST_F(MockSessionTest, InterruptCutsALongSleepShort) {
    auto session = start();
    Events events;
    auto started = std::chrono::steady_clock::now();
    run([&]() -> asio::awaitable<void> {
        co_await session->send("@sleep 900"s);
        // The short wait gives the sleep step time to begin, so that the interrupt meets a sleep
        // under way. Were it not cut short, the turn would take 900 seconds against the 10 allowed
        // below.
        asio::steady_timer timer(io, std::chrono::milliseconds(50));
        co_await timer.async_wait(asio::use_awaitable);
        co_await session->interrupt();
        events = withoutSession(co_await turn(*session));
    });
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_EQ(events.back(), (Event{Event::turnEnded{TurnOutcome::interrupted, ""}}));
}

TEST_F(MockSessionTest, RefusalsOfTheSessionOperations) {
    auto session = start();
    std::vector<std::string> sentences;
    // Runs one operation to its end and records "ok" or the refusal, so a refusal does not stop
    // the operations after it.
    auto attempt = [&](asio::awaitable<void> operation) -> asio::awaitable<void> {
        try {
            co_await std::move(operation);
            sentences.push_back("ok");
        } catch (const HostError& error) {
            sentences.push_back(error.description);
        }
    };
    // The order matters, because each call meets the state the one before it left. Nothing runs
    // for the first two, the sleep keeps a turn open for the second send to run into, and the
    // repeated shutdown must succeed quietly before the last send is refused.
    run([&]() -> asio::awaitable<void> {
        co_await attempt(session->interrupt());
        co_await attempt(session->decide("nobody"s, true));
        co_await attempt(session->send("@sleep 900"s));
        co_await attempt(session->send("again"s));
        co_await attempt(session->shutdown());
        co_await attempt(session->shutdown());
        co_await attempt(session->send("after"s));
    });
    EXPECT_EQ(sentences,
              (std::vector<std::string>{"No turn is in progress", "That approval is no longer open", "ok",
                                        "A turn is already running", "ok", "ok",
                                        "The agent process is no longer running"}));
    Events events;
    // The stream is read only after the shutdown: the events were kept, and the stream ends after
    // them, or this loop would not return.
    run([&]() -> asio::awaitable<void> {
        while (auto event = co_await session->events().next())
            events.push_back(*event);
    });
    events = withoutSession(events);
    EXPECT_EQ(events.back(), (Event{Event::exited{"The demo agent was shut down"}}));
    // Two shutdowns were asked for, but the exit is reported once.
    EXPECT_EQ(std::count_if(events.begin(), events.end(),
                            [](const Event& e) { return std::holds_alternative<Event::exited>(e.value); }),
              1);
}

TEST_F(MockSessionTest, CrashEndsTheStreamWithoutEndingTheTurn) {
    auto session = start();
    Events events;
    std::string refusal;
    run([&]() -> asio::awaitable<void> {
        co_await session->send("@crash\n@say never"s);
        // This loop ends because the crash closes the stream. `turn` would serve as well, but here
        // there is no turnEnded to stop at.
        while (auto event = co_await session->events().next())
            events.push_back(*event);
        try {
            co_await session->send("again"s);
        } catch (const HostError& error) {
            refusal = error.description;
        }
        // Shutting down a session that has already crashed must not throw.
        co_await session->shutdown();
    });
    EXPECT_EQ(shown(withoutSession(events)),
              shown({{Event::turnStarted{}}, {Event::exited{"The demo agent crashed on request"}}}));
    EXPECT_EQ(refusal, "The agent process is no longer running");
}

TEST_F(MockSessionTest, ACommandRunsOnlyOnceItsShellIsInTheLedger) {
    // Else a service killed right after the launch leaves whatever the command started to run on.
    ChildLedger::shared().attach(temp.path / "children.json");
    auto session = start();
    run([&]() -> asio::awaitable<void> {
        // The ledger holds the shell, or the first process of the namespace it runs in; its ids there are
        // not the command's, whose /proc is its namespace's own.
        co_await session->send(R"(@run grep -Eq '"what": ?"demo"' children.json )"
                               R"(&& echo recorded > seen || echo missing > seen)"s);
        co_await turn(*session);
        co_await session->shutdown();
    });
    std::string seen;
    // If the command never ran, the file is missing and `seen` stays empty, which fails the
    // comparison just as "missing" does.
    std::ifstream(temp.path / "seen") >> seen;
    EXPECT_EQ(seen, "recorded");
}

// A command runs in a namespace of its own with a /proc of its own: what it reads of itself there is itself.
TEST_F(MockSessionTest, ACommandReadsItsOwnIdInProc) {
    auto session = start();
    run([&]() -> asio::awaitable<void> {
        // `read` is built into the shell, so the process that opens /proc/self/stat is the shell
        // itself and the first field is its own id. `$$` is the id the shell knows from its
        // namespace. The two agree only if /proc belongs to that same namespace.
        co_await session->send(R"(@run read -r pid rest </proc/self/stat; echo "$$ $pid" > seen)"s);
        co_await turn(*session);
        co_await session->shutdown();
    });
    std::string shell, own;
    std::ifstream(temp.path / "seen") >> shell >> own;
    // Two empty strings would be equal, so a command that did not run has to be caught first.
    ASSERT_FALSE(shell.empty()) << "the command did not run";
    EXPECT_EQ(own, shell) << "its /proc named another process";
}

TEST_F(MockSessionTest, ShutdownEndsTheRunningCommandWithEverythingItStartedAndTheLedgerForgetsIt) {
    std::filesystem::path ledger = temp.path / "children.json";
    ChildLedger::shared().attach(ledger);
    auto readLedger = [&] {
        std::ifstream in(ledger);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    auto pidIn = [&](const char* name) { return test::pidIn(temp.path / name); };
    auto session = start();
    std::string whileRunning;
    run([&]() -> asio::awaitable<void> {
        // A child of the shell, and one that left the shell's tree but not its group.
        co_await session->send("@run (" + test::writesOwnPid("child.pid") + "; exec sleep 40) & ((" +
                               test::writesOwnPid("left.pid") + "; exec sleep 40) &); wait");
        // A pid of 0 means that it has not been written yet. Waiting on a timer of `io`, at most
        // 2000 times 10 ms, leaves the context free to run the session meanwhile; a blocking sleep
        // would hold it up.
        for (int waited = 0; waited < 2000 && (pidIn("child.pid") == 0 || pidIn("left.pid") == 0); ++waited) {
            asio::steady_timer tick(io, std::chrono::milliseconds(10));
            co_await tick.async_wait(asio::use_awaitable);
        }
        // Read before the shutdown, to show that the entry existed and that its absence later
        // means something.
        whileRunning = readLedger();
        co_await session->shutdown();
    });
    pid_t child = pidIn("child.pid"), left = pidIn("left.pid");
    // Without the two pids the checks on living processes below would prove nothing.
    ASSERT_GT(child, 0);
    ASSERT_GT(left, 0);
    EXPECT_NE(whileRunning.find(R"("what":"demo")"), std::string::npos) << whileRunning;
    EXPECT_FALSE(ProcessTree::isAlive(child));
    EXPECT_FALSE(ProcessTree::isAlive(left));
    // The shell's exit takes it out of the ledger.
    EXPECT_TRUE(test::eventually([&] { return readLedger().find("demo") == std::string::npos; }))
        << readLedger();
}

TEST_F(MockSessionTest, ASessionsCommandsShareATmuxOfTheirOwnThatEndsWithTheSession) {
    if (!test::tmuxRuns()) GTEST_SKIP() << "tmux cannot run here";
    // The user's tmux runs, and the commands' environment leads to it.
    test::UsersTmux users(temp.path / "user");
    ASSERT_TRUE(users.started) << "the user's tmux did not start";
    // Set before either session starts, because `start` copies the environment. A session that
    // simply passed it on would reach the user's tmux server.
    environment["TMUX_TMPDIR"] = temp.path / "user";
    auto ended = start(), other = start();
    pid_t endedPane = 0, otherPane = 0;
    bool otherRanOn = false, usersRanOn = false;
    run([&]() -> asio::awaitable<void> {
        // The same session name in both: a tmux shared with the other session or the user would refuse it.
        co_await ended->send("@run " + test::startsTmuxSession("work", temp.path / "ended.pane") +
                             "\n@run tmux has-session -t work && echo shared > shared.txt");
        co_await turn(*ended);
        co_await other->send("@run " + test::startsTmuxSession("work", temp.path / "other.pane"));
        co_await turn(*other);
        endedPane = test::paneIn(temp.path / "ended.pane", std::chrono::seconds(10));
        otherPane = test::paneIn(temp.path / "other.pane", std::chrono::seconds(10));
        co_await ended->shutdown();
        // Taken after the first session has ended and before the other is shut down, the only
        // moment at which this shows that one session leaves the other's tmux alone.
        otherRanOn = otherPane > 0 && ProcessTree::isAlive(otherPane);
        usersRanOn = users.runs();
        co_await other->shutdown();
    });
    ASSERT_GT(endedPane, 0) << "the session's tmux session did not start";
    EXPECT_TRUE(std::filesystem::exists(temp.path / "shared.txt"))
        << "the next command found no tmux session";
    EXPECT_FALSE(ProcessTree::isAlive(endedPane)) << "the tmux session outlived its session";
    EXPECT_TRUE(otherRanOn) << "another session's tmux session was ended";
    EXPECT_TRUE(usersRanOn) << "the user's tmux was ended";
    EXPECT_FALSE(ProcessTree::isAlive(otherPane));
    // Panes that outlived a failed check are killed, so they do not run on after the test.
    for (pid_t pane : {endedPane, otherPane})
        if (pane > 0 && ProcessTree::isAlive(pane)) ::kill(pane, SIGKILL);
}

/// Where a session's command stands when the session is shut down.
struct Detaching {
    // Used as the test's name as well, so it has to be letters and digits only.
    const char* name;
    std::string after; ///< what follows the helpers' start in the script
    bool stillRunning; ///< the command still runs at the shutdown
};

// GoogleTest calls this to show the parameter; without it a failure would print the struct's raw
// bytes.
void PrintTo(const Detaching& detaching, std::ostream* out) {
    *out << detaching.name;
}

class MockSessionDetachingTest : public MockSessionTest, public ::testing::WithParamInterface<Detaching> {
protected:
    /// The two helpers' pids in `pids` once both are written there, waiting on the session's context.
    asio::awaitable<std::set<pid_t>> helpersIn(const std::filesystem::path& pids) {
        // The helper is asked with a wait of zero and the waiting is done on the timer, so the
        // session's own work goes on between attempts. After 1000 attempts of 10 ms the set is
        // returned as it is, perhaps with fewer than two pids, and the test's size checks report
        // that.
        std::set<pid_t> found;
        for (int waited = 0; waited < 1000 && found.size() < 2; ++waited) {
            asio::steady_timer tick(io, std::chrono::milliseconds(10));
            co_await tick.async_wait(asio::use_awaitable);
            found = test::helpersIn(pids, 2, std::chrono::milliseconds(0));
        }
        co_return found;
    }
    // False for an empty set, so a test must also check that the pids were found.
    static bool anyAlive(const std::set<pid_t>& pids) {
        return std::any_of(pids.begin(), pids.end(), ProcessTree::isAlive);
    }
    static void killAll(const std::set<pid_t>& pids) {
        for (pid_t pid : pids)
            if (ProcessTree::isAlive(pid)) ::kill(pid, SIGKILL);
    }
};

TEST_P(MockSessionDetachingTest, ShutdownEndsWhatItsCommandsDetachedAndNotAnotherSessionsHelpers) {
    auto ended = start(), other = start();
    std::set<pid_t> helpers, others;
    bool endedAll = false, othersRanOn = false;
    run([&]() -> asio::awaitable<void> {
        // The other session's turn is over before the first shutdown, yet its helpers must live on
        // until its own shutdown. This tells ending a session's helpers apart from ending every
        // helper.
        co_await other->send("@run " + test::detachesHelpers(temp.path / "other.pids"));
        co_await turn(*other);
        others = co_await helpersIn(temp.path / "other.pids");
        // Its helpers leave the command's tree at once, one under nohup, one in a session of its own.
        co_await ended->send("@run " + test::detachesHelpers(temp.path / "ended.pids") + GetParam().after);
        // The case that is still running sleeps for 300 seconds, so waiting for its turn would
        // hold up the shutdown it is meant to meet. In the crash case `turn` returns because the
        // stream ends.
        if (!GetParam().stillRunning) co_await turn(*ended);
        helpers = co_await helpersIn(temp.path / "ended.pids");
        co_await ended->shutdown();
        // Both results are taken before the other session is shut down, since after that its
        // helpers are expected to be gone too.
        endedAll = !anyAlive(helpers);
        othersRanOn = std::all_of(others.begin(), others.end(), ProcessTree::isAlive);
        co_await other->shutdown();
    });
    // With no pids found, "none alive" and "all alive" would both hold, so the counts are checked
    // first.
    ASSERT_EQ(helpers.size(), 2u);
    ASSERT_EQ(others.size(), 2u);
    EXPECT_TRUE(endedAll) << "a helper outlived the shutdown of its session";
    EXPECT_TRUE(othersRanOn) << "another session's helper was ended";
    EXPECT_FALSE(anyAlive(others)) << "another session's helpers outlived its shutdown";
    // Helpers that survived because a check failed are killed here and do not outlast the test.
    killAll(helpers);
    killAll(others);
}

// `after` is joined directly to the command that starts the helpers. "; sleep 300" therefore
// continues the same shell command and keeps it running, while "\n@crash" begins a new step that
// is played once the command has finished.
const Detaching detachings[] = {
    {"CommandStillRunning", "; sleep 300", true},
    {"CommandFinished", "", false},
    {"SessionCrashedAfterTheCommand", "\n@crash", false},
};

// Names each test after its case instead of its index, so a failure says at what point the session
// was shut down.
INSTANTIATE_TEST_SUITE_P(MockSession, MockSessionDetachingTest, ::testing::ValuesIn(detachings),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace fb
