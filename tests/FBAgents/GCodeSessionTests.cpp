/*
 * Runs a real child process that plays a scripted agent and checks the events a GCodeSession makes
 * from its output. Each script is a JSON list of steps: the peer sends messages, waits for
 * expected input, writes to stderr or exits. A test starts the session, sends a message, collects
 * events up to a given kind and compares them in order with the expected list. What the child
 * received is read afterwards from the files it leaves in the record folder. Time comes from the
 * fixture's clock, so the start timeout can be reached without waiting.
 */
#include "AgentPeer.hpp"

#include "FBAgents/GCodeSession.hpp"

#include "FBCore/HostError.hpp"

#include "tests/DetachedHelpers.hpp"

#include <gtest/gtest.h>

namespace fb {
namespace {

using namespace std::chrono_literals;
using testing::eventsThrough;
using testing::shown;
using Event = AgentEvent;
using Events = std::vector<AgentEvent>;
using Json = nlohmann::json;

// A reply that carries this text at the end of a turn makes the session ask the model to send its
// tool call again.
const std::string marker = "[A tool call in this reply was malformed and was not run.]";

class GCodeSessionTest : public testing::AgentPeerTest {
protected:
    // Scripts are raw string literals and cannot refer to the constant, so they write MARKER,
    // which is replaced before the JSON is parsed. The marker must stay free of quotes and
    // backslashes, or the parse would break.
    AgentLaunch rodez(const std::string& steps, AccessMode access = AccessMode::askAlways) {
        auto text = steps;
        // The search restarts at the beginning after each replacement; it ends because the
        // inserted text does not itself contain MARKER.
        for (auto at = text.find("MARKER"); at != std::string::npos; at = text.find("MARKER"))
            text.replace(at, 6, marker);
        // The new variable hides the fixture's method of the same name even in its own
        // initializer, hence this->.
        auto launch =
            this->launch(AgentKind::gcode, Json{{"framing", "rs"}, {"steps", Json::parse(text)}}, access);
        launch.model = "anthropic:claude-haiku-5-5";
        return launch;
    }
    asio::awaitable<std::shared_ptr<GCodeSession>> start(AgentLaunch launch) {
        co_return co_await GCodeSession::start(std::move(launch), clock);
    }
    /// Starting fails with this sentence, and the child is gone afterwards.
    std::string failedStart(const AgentLaunch& launch, bool waitOutReadiness) {
        std::string sentence;
        run([&]() -> asio::awaitable<void> {
            // Two levels of emptiness matter: no value means that the start is still running, and
            // a null exception pointer inside means that it succeeded.
            std::optional<std::exception_ptr> failure;
            asio::co_spawn(co_await asio::this_coro::executor, start(launch),
                           [&](std::exception_ptr error, std::shared_ptr<GCodeSession>) { failure = error; });
            // The clock may move only once the session sleeps on it. Advanced earlier, the time
            // would pass before the timer is set, and the start would not time out.
            if (waitOutReadiness) {
                co_await testing::until([&] { return clock->sleeping() > 0; });
                clock->advance(GCodeSession::readinessTimeout);
            }
            co_await testing::until([&] { return failure.has_value(); });
            sentence = testing::failure(*failure);
        });
        // The peer records its process id, which shows whether a failed start left the child
        // behind.
        EXPECT_FALSE(test::stillRuns(temp.read("record/pid"))) << "the child still runs";
        return sentence;
    }
    std::string work() const { return temp / "work"; }
};

// Follows one turn from the first message to the end, with repeated, foreign and unreadable input
// mixed in. The test reads events in two stretches because the script waits for the answer to
// approval a1 before it goes on.
TEST_F(GCodeSessionTest, PlaysATurnWithToolsUsageSpendingApprovalsAndResends) {
    // Repeated status, usage and budget messages give one event each, and neither the sub-agent's
    // text nor the frames of the raw step give any. Budget amounts are in billionths of a dollar:
    // 500000000 spent at first, 250000000 charged and 100000000 reserved make 0.85 of a limit of
    // 2. The budget with limit 0 yields no event.
    auto launch = rodez(R"([
        {"send": {"type": "session-started", "sessionId": "g1"}},
        {"expect": {"type": "message"}},
        {"send": {"type": "assistant-text", "text": "Let me "}},
        {"send": {"type": "assistant-text", "text": "look."}},
        {"send": {"type": "assistant-text", "agentId": "sub", "text": "ignored"}},
        {"send": {"type": "tool-use", "id": "u1", "name": "Bash", "input": {"command": "ls"}}},
        {"send": {"type": "status", "text": "Reading"}},
        {"send": {"type": "status", "text": "Reading"}},
        {"raw": "\u001e  {\"type\": \"status\", \"text\": \"leading blank\"}\u001enot json\u001e{\"text\": \"no type\"}\n\u001e"},
        {"send": {"type": "tool-result", "id": "u1", "output": "a\nb", "success": true}},
        {"send": {"type": "context-status", "phase": "response", "usageTotals": {"requests": 1, "inputTokens": 100, "cacheReadTokens": 20, "outputTokens": 30}, "limit": 1000}},
        {"send": {"type": "context-status", "phase": "response", "usageTotals": {"requests": 1, "inputTokens": 100, "cacheReadTokens": 20, "outputTokens": 30}, "limit": 1000}},
        {"send": {"type": "context-status", "phase": "request", "usageTotals": {"requests": 2, "inputTokens": 1}}},
        {"send": {"type": "budget-status", "budget": {"limit": 2000000000, "initialSpent": 500000000, "requests": [{"charged": 250000000}, {"reserved": 100000000}], "phase": "open"}}},
        {"send": {"type": "budget-status", "budget": {"limit": 2000000000, "initialSpent": 500000000, "requests": [{"charged": 250000000}, {"reserved": 100000000}], "phase": "open"}}},
        {"send": {"type": "budget-reached", "budget": {"limit": 2000000000, "initialSpent": 500000000, "handoff": {"summary": "Spent it"}}}},
        {"send": {"type": "budget-status", "budget": {"limit": 0, "phase": "held"}}},
        {"send": {"type": "tool-approval", "requestId": "a1", "toolName": "WebFetch", "input": {"url": "https://x.test/a", "description": "Docs"},
                  "network": {"host": "x.test"}, "origin": {"label": "helper"}}},
        {"expect": {"type": "approval", "requestId": "a1"}},
        {"send": {"type": "assistant-text", "text": "Done MARKER"}},
        {"send": {"type": "turn-complete"}},
        {"send": {"type": "assistant-text", "text": "again MARKER"}},
        {"send": {"type": "turn-complete"}},
        {"send": {"type": "assistant-text", "text": "final MARKER"}},
        {"send": {"type": "turn-complete"}}
    ])",
                        AccessMode::supervised);
    Events asked, events;
    run([&]() -> asio::awaitable<void> {
        auto session = co_await start(launch);
        co_await session->send("Hi");
        // Returns everything up to and including the approval; the second call below continues
        // after it.
        asked = co_await eventsThrough<Event::approval>(*session);
        co_await session->decide("a1", true);
        events = co_await eventsThrough<Event::turnEnded>(*session);
        co_await session->shutdown();
        // The child's exit is awaited before its record files are read below.
        co_await eventsThrough<Event::exited>(*session);
    });
    const auto model = launch.model;
    // The tool call closes the open message, so its full text comes before the command starts.
    // Usage reports 130 tokens as 100 input plus 30 output, without adding the 20 cached ones. The
    // approval joins description, network host and asking sub-agent into one line and shows the
    // input with sorted keys.
    Events expectedAsked{
        {Event::session{"g1", model}},
        {Event::turnStarted{}},
        {Event::messageDelta{"g1/0", "Let me "}},
        {Event::messageDelta{"g1/0", "look."}},
        {Event::message{"g1/0", "Let me look."}},
        {Event::commandStarted{"u1", "ls", work()}},
        {Event::activity{"Reading"}},
        {Event::commandFinished{"u1", "ls", 0, "a\nb", 0, ItemStatus::ok}},
        {Event::usage{Usage{100, 20, 30, 130, 1000}}},
        {Event::spend{2, 0.85, false, ""}},
        {Event::spend{2, 0.5, true, "Spent it"}},
        {Event::approval{
            NativeApproval{"a1",
                           ApprovalKind::command,
                           "Fetch https://x.test/a",
                           work(),
                           "Docs — Network: x.test — Asked by sub-agent helper",
                           {},
                           "{\n  \"description\": \"Docs\",\n  \"url\": \"https://x.test/a\"\n}"}}},
    };
    EXPECT_EQ(shown(asked), shown(expectedAsked));
    auto resend = [](int n) {
        return Event{
            Event::notice{"The model sent a tool call that could not be read, so nothing ran. Asked it to "
                          "send the call again (" +
                          std::to_string(n) + " of 2)."}};
    };
    // A resend keeps the turn open, so the first two turn-complete messages end only a message,
    // not the turn. Deltas show the marker because they are passed on before the reply is
    // complete; the finished message drops it. After two resends the third reply keeps its marker
    // and the turn ends as completed.
    Events expected{
        {Event::messageDelta{"g1/1", "Done " + marker}},
        {Event::message{"g1/1", "Done"}},
        resend(1),
        {Event::messageDelta{"g1/2", "again " + marker}},
        {Event::message{"g1/2", "again"}},
        resend(2),
        {Event::messageDelta{"g1/3", "final " + marker}},
        {Event::message{"g1/3", "final " + marker}},
        {Event::turnEnded{TurnOutcome::completed, ""}},
    };
    EXPECT_EQ(shown(events), shown(expected));

    auto input = temp.read("record/input");
    // The first message carries the briefing because the session is new and supervised. Each frame
    // has \x1e on both sides and a newline after it. Only the start of the input is compared,
    // since resends, the approval and the exit request follow.
    auto first = "\x1e" +
                 JSONValue::makeObject({{"text", "Hi" + GCodeSession::briefing(launch)}, {"type", "message"}})
                     .encoded() +
                 "\x1e\n";
    EXPECT_EQ(input.substr(0, first.size()), first);
    EXPECT_NE(input.find("\x1e{\"allowed\":true,\"requestId\":\"a1\",\"type\":\"approval\"}\x1e\n"),
              std::string::npos);
    // Shutdown asks the agent to leave with an ordinary message.
    EXPECT_NE(input.find("\x1e{\"text\":\"/exit\",\"type\":\"message\"}\x1e\n"), std::string::npos);
    auto environment = Json::parse(temp.read("record/env.json"));
    EXPECT_EQ(environment["GCODE_DESKTOP"], "1");
}

TEST_F(GCodeSessionTest, ReadOnlyRefusalsToolStatesRewindsAndErrors) {
    // Request r1 would leave plan mode, so the session refuses it itself and the script waits for
    // that refusal; r2 is an ordinary question and reaches the user. The second refused state of
    // s1 adds nothing, and s2, which never names a tool, yields no events. Only the numeric
    // reply-restart rewinds the text; the one holding a string is ignored.
    auto launch = rodez(R"([
        {"send": {"type": "session-started", "sessionId": "g2"}},
        {"expect": {"type": "message"}},
        {"send": {"type": "tool-approval", "requestId": "r1", "toolName": "ExitPlanMode", "input": {"plan": "p"}}},
        {"expect": {"type": "approval", "requestId": "r1", "allowed": false}},
        {"send": {"type": "tool-approval", "requestId": "r2", "toolName": "Grep", "input": {"pattern": "x"}}},
        {"send": {"type": "approval-withdrawn", "requestId": "r2"}},
        {"send": {"type": "tool-state", "id": "s1", "state": "refused", "name": "Bash", "input": {"command": "rm x"}, "error": "Denied"}},
        {"send": {"type": "tool-state", "id": "s1", "state": "refused", "name": "Bash", "input": {"command": "rm x"}}},
        {"send": {"type": "tool-state", "id": "s2", "state": "running"}},
        {"send": {"type": "tool-state", "id": "s2", "state": "failed"}},
        {"send": {"type": "tool-use", "id": "w1", "name": "FileWrite", "input": {"file_path": "new.txt", "content": "a\n"}}},
        {"send": {"type": "assistant-text", "text": "abcdef"}},
        {"send": {"type": "reply-restart", "text": 3}},
        {"send": {"type": "reply-restart", "text": "3"}},
        {"send": {"type": "error", "message": "boom"}},
        {"send": {"type": "error", "message": "outside"}},
        {"stderr": "Error: first\nFatal: the end\ntrailing\n"},
        {"exit": 1}
    ])",
                        AccessMode::readOnly);
    Events events;
    run([&]() -> asio::awaitable<void> {
        auto session = co_await start(launch);
        co_await session->send("Plan it");
        events = co_await eventsThrough<Event::exited>(*session);
        // Without the explicit failure, a send that wrongly succeeds would go unnoticed.
        try {
            co_await session->send("more");
            ADD_FAILURE() << "a message after the end";
        } catch (const HostError& error) {
            EXPECT_EQ(error.description, "The agent process is no longer running");
        }
    });
    // The write w1 never gets a result, so the error that ends the turn also closes it as failed,
    // after the open message and before turnEnded. The first error ends the turn with its text;
    // the second finds no turn and becomes a notice. The exit reason is the last marked line on
    // stderr, not the last line.
    Events expected{
        {Event::session{"g2", launch.model}},
        {Event::turnStarted{}},
        {Event::notice{"This task is read-only, so R-Odez stays in plan mode."}},
        {Event::approval{NativeApproval{
            "r2", ApprovalKind::command, "Grep x", work(), "", {}, "{\n  \"pattern\": \"x\"\n}"}}},
        {Event::approvalClosed{"r2"}},
        {Event::commandStarted{"state-s1", "rm x", work()}},
        {Event::commandFinished{"state-s1", "rm x", std::nullopt, "Denied", 0, ItemStatus::declined}},
        {Event::fileChange{
            "w1", {FileTouch{"new.txt", FileChangeKind::add}}, "── new.txt\n+a\n", ItemStatus::running}},
        {Event::messageDelta{"g2/0", "abcdef"}},
        {Event::messageRewind{"abc"}},
        {Event::message{"g2/0", "abc"}},
        {Event::fileChange{
            "w1", {FileTouch{"new.txt", FileChangeKind::add}}, "── new.txt\n+a\n", ItemStatus::failed}},
        {Event::turnEnded{TurnOutcome::failed, "boom"}},
        {Event::notice{"outside"}},
        {Event::exited{"the end"}},
    };
    EXPECT_EQ(shown(events), shown(expected));
    // The refusal must reach the child too, not only show as a notice.
    EXPECT_NE(
        temp.read("record/input").find("{\"allowed\":false,\"requestId\":\"r1\",\"type\":\"approval\"}"),
        std::string::npos);
}

TEST_F(GCodeSessionTest, InterruptSendsSIGTERMAndTheExitEndsTheTurn) {
    auto launch = rodez(R"([
        {"send": {"type": "session-started", "sessionId": "g3"}},
        {"expect": {"type": "message"}},
        {"send": {"type": "assistant-text", "text": "partial"}},
        {"waitTerm": true},
        {"stderr": "Error: interrupted by a signal\n"},
        {"exit": 143}
    ])");
    Events events;
    run([&]() -> asio::awaitable<void> {
        auto session = co_await start(launch);
        // The session has started but nothing was sent yet, so there is no turn to interrupt.
        try {
            co_await session->interrupt();
            ADD_FAILURE() << "an interrupt without a turn";
        } catch (const HostError& error) {
            EXPECT_EQ(error.description, "No turn is in progress");
        }
        co_await session->send("Go");
        // Waits for the first text, so that the turn is under way and a partial message is open
        // when the signal is sent.
        co_await eventsThrough<Event::messageDelta>(*session);
        co_await session->interrupt();
        events = co_await eventsThrough<Event::exited>(*session);
    });
    // The child exits with 143, which is 128 plus SIGTERM's 15, yet the turn counts as interrupted
    // and not failed. The partial text is still delivered as a message, and the reason on stderr
    // appears only in the exit event.
    Events expected{
        {Event::message{"g3/0", "partial"}},
        {Event::turnEnded{TurnOutcome::interrupted, ""}},
        {Event::exited{"interrupted by a signal"}},
    };
    EXPECT_EQ(shown(events), shown(expected));
}

TEST_F(GCodeSessionTest, StartFailsWithoutASessionReport) {
    // The child stays silent on its output, so the timeout has to end the start; its stderr line
    // is not used in the sentence.
    EXPECT_EQ(failedStart(rodez(R"([{"stderr": "Error: warming up\n"}])"), true),
              "R-Odez did not start: it did not report a session in time");
    // Here the child exits by itself, so the clock is left alone and the marked stderr line gives
    // the reason.
    EXPECT_EQ(failedStart(rodez(R"([{"stderr": "Loading\nFatal: no API key\nbye\n"}, {"exit": 1}])"), false),
              "R-Odez did not start: no API key");
}

} // namespace
} // namespace fb
