/*
 * Drives ClaudeSession against a scripted child process and compares the events it reports and the
 * frames it writes. A script is a JSON list of steps that wait for a frame, send one, write raw
 * text or exit, and most scripts begin with a shared handshake. A typical test starts the session,
 * sends a message, collects events up to a chosen kind and compares them through shown().
 * Collecting consumes events, so a later call continues where the last one stopped. Timeouts and
 * durations run on the fixture's clock, which tests advance by hand.
 */
#include "AgentPeer.hpp"

#include "FBAgents/ClaudeSession.hpp"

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

/// Steps that answer the initialize request.
Json handshake() {
    // The init frame is held back until the first user message has arrived, so Event::turnStarted
    // comes before Event::session in the tests built on this. The answer echoes the captured
    // request id, which ties it to the request. A test that sends no message leaves the script
    // waiting at the third step.
    return Json::parse(R"([
        {"expect": {"type": "control_request", "request": {"subtype": "initialize"}}, "capture": {"init": "/request_id"}},
        {"send": {"type": "control_response", "response": {"subtype": "success", "request_id": "${init}", "response": {}}}},
        {"expect": {"type": "user"}},
        {"send": {"type": "system", "subtype": "init", "session_id": "s1", "model": "claude-x", "permissionMode": "default"}}
    ])");
}

// Puts the handshake in front of the given steps. The list is taken by value because its elements
// are moved out.
Json scenario(Json steps) {
    auto all = handshake();
    for (auto& step : steps)
        all.push_back(std::move(step));
    return Json{{"steps", all}};
}

// Ties the peer fixture to Claude: claude() wraps steps in a launch, start() opens the session on
// the test clock, and work() gives the directory that expected commands and approvals name as
// their own.
class ClaudeSessionTest : public testing::AgentPeerTest {
protected:
    // With askAlways, the default here, the launch asks for the same mode that the handshake
    // reports, so no notice about a changed mode appears among the events.
    AgentLaunch claude(const Json& steps, AccessMode access = AccessMode::askAlways) {
        return launch(AgentKind::claude, scenario(steps), access);
    }
    // The launch is taken by value so that the coroutine frame owns it until it is moved on.
    asio::awaitable<std::shared_ptr<ClaudeSession>> start(AgentLaunch launch) {
        co_return co_await ClaudeSession::start(std::move(launch), clock);
    }
    std::string work() const { return temp / "work"; }
};

// Block ids are built from the message id and the index of the block, so both deltas and the
// finished text share m1/0. The delta with a parent_tool_use_id gives no event, and neither do the
// line that is not JSON and the object without a type. The failed tool result has its two texts
// joined by a newline, and the exit code 2 is read from that output.
TEST_F(ClaudeSessionTest, PlaysATurnWithStreamedTextAToolCallAndUsage) {
    auto launch = claude(Json::parse(R"([
        {"send": {"type": "stream_event", "event": {"type": "message_start", "message": {"id": "m1"}}}},
        {"send": {"type": "stream_event", "event": {"type": "content_block_delta", "index": 0, "delta": {"type": "text_delta", "text": "Hel"}}}},
        {"send": {"type": "stream_event", "event": {"type": "content_block_delta", "index": 0, "delta": {"type": "text_delta", "text": "lo"}}}},
        {"send": {"type": "stream_event", "parent_tool_use_id": "sub", "event": {"type": "content_block_delta", "index": 0, "delta": {"type": "text_delta", "text": "sub-agent"}}}},
        {"send": {"type": "assistant", "session_id": "s1", "message": {"id": "m1", "model": "claude-x", "content": [{"type": "text", "text": "Hello"}]}}},
        {"send": {"type": "assistant", "message": {"id": "m1", "content": [{"type": "tool_use", "id": "t1", "name": "Bash", "input": {"command": "make test"}}]}}},
        {"raw": "not JSON at all\n{\"no\": \"type\"}\n"},
        {"send": {"type": "user", "message": {"content": [{"type": "tool_result", "tool_use_id": "t1", "content": [{"type": "text", "text": "Exit code 2"}, {"type": "text", "text": "failed"}], "is_error": true}]}}},
        {"send": {"type": "result", "subtype": "success", "is_error": false, "session_id": "s1",
                  "modelUsage": {"claude-x": {"inputTokens": 10, "cacheReadInputTokens": 5, "cacheCreationInputTokens": 1, "outputTokens": 7, "contextWindow": 200000},
                                 "haiku": {"inputTokens": 1, "outputTokens": 1, "contextWindow": 900000}}}}
    ])"));
    Events events;
    run([&]() -> asio::awaitable<void> {
        auto session = co_await start(launch);
        EXPECT_GT(session->processID().value_or(0), 0);
        co_await session->send("Run the tests");
        events = co_await eventsThrough<Event::turnEnded>(*session);
        co_await session->shutdown();
        // The first collection stopped at the end of the turn, so this one picks up only what
        // comes after it, the exit that shutdown causes.
        auto rest = co_await eventsThrough<Event::exited>(*session);
        events.insert(events.end(), rest.begin(), rest.end());
    });
    // Usage adds up both models: input is 10 + 5 + 1 + 1 = 17 with the cache counts included, 5 of
    // it read from the cache, output is 7 + 1 = 8, and the total is 25. The context window is the
    // 200000 of the session's model claude-x, not the larger 900000 of the other one. The duration
    // is 0 because the clock is not advanced.
    Events expected{
        {Event::turnStarted{}},
        {Event::session{"s1", "claude-x"}},
        {Event::messageDelta{"m1/0", "Hel"}},
        {Event::messageDelta{"m1/0", "lo"}},
        {Event::message{"m1/0", "Hello"}},
        {Event::commandStarted{"t1", "make test", work()}},
        {Event::commandFinished{"t1", "make test", 2, "Exit code 2\nfailed", 0, ItemStatus::failed}},
        {Event::usage{Usage{17, 5, 8, 25, 200000}}},
        {Event::turnEnded{TurnOutcome::completed, ""}},
        {Event::exited{"The agent process exited"}},
    };
    EXPECT_EQ(shown(events), shown(expected));

    auto frames = received();
    // Ends the test here if a frame is missing, since the checks below index into the list.
    ASSERT_GE(frames.size(), 2u);
    EXPECT_EQ(
        frames[0],
        Json::parse(
            R"({"type": "control_request", "request_id": "fern-bright-1", "request": {"subtype": "initialize"}})"));
    // dump() writes object keys in sorted order, so comparing with fixed text does not depend on
    // the order in which the session filled the frame.
    EXPECT_EQ(
        frames[1].dump(),
        R"({"message":{"content":[{"text":"Run the tests","type":"text"}],"role":"user"},"parent_tool_use_id":null,"session_id":"","type":"user"})");
    auto argv = Json::parse(temp.read("record/argv.json"));
    EXPECT_EQ(argv[1], "-p");
    // Index 0 is the program and the ten fixed arguments fill 1 to 10, which leaves the value of
    // --permission-mode at 11.
    EXPECT_EQ(argv[11], "default");
}

// An execution error that follows a stop counts as an interrupted turn, and its text is dropped.
// The answer is sent twice to show that a second response to a request already settled changes
// nothing.
TEST_F(ClaudeSessionTest, AnsweredInterruptEndsTheTurnInterrupted) {
    auto launch = claude(Json::parse(R"([
        {"expect": {"type": "control_request", "request": {"subtype": "interrupt"}}, "capture": {"stop": "/request_id"}},
        {"send": {"type": "control_response", "response": {"subtype": "success", "request_id": "${stop}"}}},
        {"send": {"type": "control_response", "response": {"subtype": "success", "request_id": "${stop}"}}},
        {"send": {"type": "result", "subtype": "error_during_execution", "is_error": true, "result": "aborted by user"}},
        {"exit": 0}
    ])"));
    Events events;
    run([&]() -> asio::awaitable<void> {
        auto session = co_await start(launch);
        co_await session->send("Work");
        // Draining through the session event keeps the start of the turn out of the events
        // compared below.
        co_await eventsThrough<Event::session>(*session);
        co_await session->interrupt();
        events = co_await eventsThrough<Event::exited>(*session);
        // Nobody is left to answer after the exit, so the call has to throw by itself instead of
        // waiting for its timeout; the clock is not advanced here.
        try {
            co_await session->interrupt();
            ADD_FAILURE() << "an interrupt after the end";
        } catch (const HostError& error) {
            EXPECT_EQ(error.description, "The agent process is no longer running");
        }
    });
    Events expected{{Event::turnEnded{TurnOutcome::interrupted, ""}},
                    {Event::exited{"The agent process exited"}}};
    EXPECT_EQ(shown(events), shown(expected));
    // Frames 0 and 1 are the initialize request and the user message. User messages take no
    // number, so the third frame, the second control request, carries number 2.
    EXPECT_EQ(received()[2]["request_id"], "fern-bright-2");
}

// The turn stays open after the timeout: the second message joins it without another turnStarted,
// the late error answer gives no event, and the result that follows closes the turn.
TEST_F(ClaudeSessionTest, UnansweredInterruptTimesOutAndItsLateAnswerIsIgnored) {
    auto launch = claude(Json::parse(R"([
        {"expect": {"type": "control_request", "request": {"subtype": "interrupt"}}, "capture": {"stop": "/request_id"}},
        {"expect": {"type": "user"}},
        {"send": {"type": "control_response", "response": {"subtype": "error", "request_id": "${stop}", "error": "late"}}},
        {"send": {"type": "result", "subtype": "error_max_turns"}}
    ])"));
    Events events;
    run([&]() -> asio::awaitable<void> {
        auto session = co_await start(launch);
        co_await session->send("Work");
        co_await eventsThrough<Event::session>(*session);
        // Sleepers counted before the interrupt, so that its own timer can be told apart from
        // those already on the clock.
        auto waiting = clock->sleeping();
        // Empty means that the interrupt has not finished; a set but null exception_ptr would mean
        // that it finished without an error.
        std::optional<std::exception_ptr> interrupted;
        // Spawned rather than awaited, because this coroutine has to move the clock while the
        // interrupt is still waiting for its answer.
        asio::co_spawn(co_await asio::this_coro::executor, session->interrupt(),
                       [&](std::exception_ptr error) { interrupted = error; });
        // The clock may move only once the timer is set; otherwise the deadline would be counted
        // from the later time and the steps below would fall short of it.
        co_await testing::until([&] { return clock->sleeping() > waiting; });
        // One millisecond short of the limit the sleeper must still be there, and the last
        // millisecond releases it, which pins the timeout exactly.
        clock->advance(ClaudeSession::interruptTimeout - 1ms);
        EXPECT_EQ(clock->sleeping(), waiting + 1);
        clock->advance(1ms);
        co_await testing::until([&] { return interrupted.has_value(); });
        EXPECT_EQ(testing::failure(*interrupted), "Claude Code did not answer interrupt in time");
        co_await session->send("Still there?");
        events = co_await eventsThrough<Event::turnEnded>(*session);
        co_await session->shutdown();
        co_await eventsThrough<Event::exited>(*session);
    });
    // A stopping turn that ends with an error other than an execution error failed.
    EXPECT_EQ(shown(events),
              shown({{Event::turnEnded{TurnOutcome::failed, "Claude Code reached its turn limit."}}}));
}

// Only p1 and p2 become cards. The peer withdraws p2, so its card closes and no answer goes out
// for it. p3 and p4 are declined with a notice, p4 as unknown because it has no request body, and
// p5 is denied without any event. The script waits for the answer to p1 before it finishes the
// command, so the test decides when the second half begins.
TEST_F(ClaudeSessionTest, PermissionRequestsBecomeApprovalsAndAreAnswered) {
    auto steps = std::string(R"([
        {"send": {"type": "assistant", "message": {"id": "m1", "content": [{"type": "tool_use", "id": "t1", "name": "Bash", "input": {"command": "rm -rf build"}}]}}},
        {"send": {"type": "control_request", "request_id": "p1", "request": {"subtype": "can_use_tool", "tool_name": "Bash",
                  "input": {"command": "rm -rf build", "description": "Clean"}, "tool_use_id": "t1", "decision_reason": "Not on the list"}}},
        {"send": {"type": "control_request", "request_id": "p2", "request": {"subtype": "can_use_tool", "tool_name": "Write",
                  "input": {"file_path": "WORK/new.txt", "content": "a\nb\n"}, "tool_use_id": "t2"}}},
        {"send": {"type": "control_cancel_request", "request_id": "p2"}},
        {"send": {"type": "control_request", "request_id": "p3", "request": {"subtype": "hook_callback"}}},
        {"send": {"type": "control_request", "request_id": "p4"}},
        {"send": {"type": "control_request", "request_id": "p5", "request": {"subtype": "can_use_tool", "tool_name": "AskUserQuestion", "input": {}}}},
        {"expect": {"type": "control_response", "response": {"request_id": "p1"}}},
        {"send": {"type": "user", "message": {"content": [{"type": "tool_result", "tool_use_id": "t1", "content": "done"}]}}},
        {"send": {"type": "result", "subtype": "success"}}
    ])");
    // The path has to lie in the real working directory for the approval to show it as the
    // relative new.txt, and that directory is known only at run time.
    steps.replace(steps.find("WORK"), 4, work());
    auto launch = claude(Json::parse(steps));
    Events asked, events;
    run([&]() -> asio::awaitable<void> {
        auto session = co_await start(launch);
        co_await session->send("Clean up");
        // The withdrawal of p2 is the last event of this first half, while p1 is still open; the
        // notices for p3 and p4 fall into the second collection.
        asked = co_await eventsThrough<Event::approvalClosed>(*session);
        clock->advance(30s); // the wait for the user does not count in the command's duration
        co_await session->decide("p1", true);
        // p1 has just been answered and p2 was withdrawn, so a further decision on either has to
        // be refused.
        for (auto token : {"p1", "p2"}) {
            try {
                co_await session->decide(token, false);
                ADD_FAILURE() << token;
            } catch (const HostError& error) {
                EXPECT_EQ(error.description, "That approval is no longer open");
            }
        }
        events = co_await eventsThrough<Event::turnEnded>(*session);
        co_await session->shutdown();
        co_await eventsThrough<Event::exited>(*session);
    });
    // The reason of p1 joins the tool's description and the decision reason with a dash. The
    // detail of a command is its input as indented JSON, while that of a file write is a diff, in
    // which the content "a\nb\n" becomes two added lines.
    Events expectedAsked{
        {Event::turnStarted{}},
        {Event::session{"s1", "claude-x"}},
        {Event::commandStarted{"t1", "rm -rf build", work()}},
        {Event::approval{
            NativeApproval{"p1",
                           ApprovalKind::command,
                           "rm -rf build",
                           work(),
                           "Clean — Not on the list",
                           {},
                           "{\n  \"command\": \"rm -rf build\",\n  \"description\": \"Clean\"\n}"}}},
        {Event::approval{NativeApproval{"p2",
                                        ApprovalKind::fileChange,
                                        "Write new.txt",
                                        work(),
                                        "",
                                        {"new.txt"},
                                        "── new.txt\n+a\n+b\n"}}},
        {Event::approvalClosed{"p2"}},
    };
    EXPECT_EQ(shown(asked), shown(expectedAsked));
    Events expected{
        {Event::notice{
            "Claude Code asked for something Fern Bright cannot answer (hook_callback). It was declined."}},
        {Event::notice{
            "Claude Code asked for something Fern Bright cannot answer (unknown). It was declined."}},
        {Event::commandFinished{"t1", "rm -rf build", 0, "done", 0, ItemStatus::ok}},
        {Event::turnEnded{TurnOutcome::completed, ""}},
    };
    EXPECT_EQ(shown(events), shown(expected));
    auto frames = received();
    // Keyed by request id, so the checks do not depend on the order in which the answers were
    // written.
    std::map<std::string, Json> answers;
    for (const auto& frame : frames)
        if (frame["type"] == "control_response") answers[frame["response"]["request_id"]] = frame["response"];
    // An allowed call gets its own input back unchanged as updatedInput.
    EXPECT_EQ(
        answers["p1"]["response"],
        Json::parse(
            R"({"behavior": "allow", "updatedInput": {"command": "rm -rf build", "description": "Clean"}})"));
    EXPECT_EQ(
        answers["p3"],
        Json::parse(
            R"({"subtype": "error", "request_id": "p3", "error": "Fern Bright does not answer hook_callback requests."})"));
    EXPECT_EQ(answers["p5"]["response"]["behavior"], "deny");
    EXPECT_FALSE(answers.contains("p2"));
}

/// The main agent sends a sub-agent to the background and replies; the sub-agent then works and asks.
const char* const backgroundSubAgent = R"(
    {"send": {"type": "assistant", "message": {"id": "m1", "content": [{"type": "tool_use", "id": "a1", "name": "Agent",
              "input": {"description": "Write out.txt", "prompt": "Write hi to out.txt"}}]}}},
    {"send": {"type": "system", "subtype": "task_started", "task_id": "k1", "tool_use_id": "a1", "is_backgrounded": true}},
    {"send": {"type": "system", "subtype": "task_started", "task_id": "k0", "tool_use_id": "a0"}},
    {"send": {"type": "user", "message": {"content": [{"type": "tool_result", "tool_use_id": "a1", "content": "Async agent launched"}]}}},
    {"send": {"type": "result", "subtype": "success", "session_id": "s1", "usage": {"input_tokens": 3, "output_tokens": 2}}},
    {"send": {"type": "assistant", "parent_tool_use_id": "a1", "message": {"id": "m2", "content": [
              {"type": "text", "text": "I will write it."},
              {"type": "tool_use", "id": "b1", "name": "Bash", "input": {"command": "echo hi > out.txt"}}]}}},
    {"send": {"type": "control_request", "request_id": "p1", "request": {"subtype": "can_use_tool", "tool_name": "Bash",
              "input": {"command": "echo hi > out.txt"}, "tool_use_id": "b1"}}},)";

// The first result brings usage but no turnEnded, because task k1 was started in the background
// and has not yet reported its end. k0 is not marked as backgrounded and does not hold the turn,
// although no end is ever reported for it. Once k1 has completed, the next result closes the turn.
// The sub-agent's text gives no message, while its command appears with a prefix, and the second
// init for the same session gives no second session event.
TEST_F(ClaudeSessionTest, ABackgroundSubAgentKeepsTheTurnUntilItsLastResult) {
    // The shared part ends with a comma, so the steps appended here complete the array.
    auto launch = claude(Json::parse(std::string("[") + backgroundSubAgent + R"(
        {"expect": {"type": "control_response", "response": {"request_id": "p1"}}},
        {"send": {"type": "user", "parent_tool_use_id": "a1", "message": {"content": [{"type": "tool_result", "tool_use_id": "b1", "content": "ok"}]}}},
        {"send": {"type": "system", "subtype": "task_notification", "task_id": "k1", "status": "completed"}},
        {"send": {"type": "system", "subtype": "init", "session_id": "s1", "model": "claude-x", "permissionMode": "default"}},
        {"send": {"type": "assistant", "message": {"id": "m3", "content": [{"type": "text", "text": "Done."}]}}},
        {"send": {"type": "result", "subtype": "success", "session_id": "s1", "usage": {"input_tokens": 4, "output_tokens": 1}}}
    ])"));
    Events asked, events;
    run([&]() -> asio::awaitable<void> {
        auto session = co_await start(launch);
        co_await session->send("Delegate it");
        asked = co_await eventsThrough<Event::approval>(*session);
        co_await session->decide("p1", true);
        events = co_await eventsThrough<Event::turnEnded>(*session);
        co_await session->shutdown();
        co_await eventsThrough<Event::exited>(*session);
    });
    // The Agent call finishes as soon as its launch is confirmed, before the helper runs its
    // command, and it has no exit code. The usage is that of the first result alone: 3 in, 2 out,
    // 5 in total.
    Events expectedAsked{
        {Event::turnStarted{}},
        {Event::session{"s1", "claude-x"}},
        {Event::commandStarted{"a1", "Agent · Write out.txt", work()}},
        {Event::commandFinished{"a1", "Agent · Write out.txt", std::nullopt, "Async agent launched", 0,
                                ItemStatus::ok}},
        {Event::usage{Usage{3, 0, 2, 5, std::nullopt}}},
        {Event::commandStarted{"b1", "Sub-agent · echo hi > out.txt", work()}},
        {Event::approval{NativeApproval{"p1",
                                        ApprovalKind::command,
                                        "echo hi > out.txt",
                                        work(),
                                        "",
                                        {},
                                        "{\n  \"command\": \"echo hi > out.txt\"\n}"}}},
    };
    EXPECT_EQ(shown(asked), shown(expectedAsked));
    // Usage is the running sum of both results, not the last one alone: input 3 + 4 = 7, output 2
    // + 1 = 3, total 10.
    Events expected{
        {Event::commandFinished{"b1", "Sub-agent · echo hi > out.txt", 0, "ok", 0, ItemStatus::ok}},
        {Event::message{"m3/0", "Done."}},
        {Event::usage{Usage{7, 0, 3, 10, std::nullopt}}},
        {Event::turnEnded{TurnOutcome::completed, ""}},
    };
    EXPECT_EQ(shown(events), shown(expected));
}

// Whatever is still open has to be settled before the turn ends: the approval p1 is closed, then
// the command b1 finishes as declined, without output or exit code, and only then does turnEnded
// follow.
TEST_F(ClaudeSessionTest, AStopWhileOnlyABackgroundSubAgentWorksEndsTheTurn) {
    auto launch = claude(Json::parse(std::string("[") + backgroundSubAgent + R"(
        {"expect": {"type": "control_request", "request": {"subtype": "interrupt"}}, "capture": {"stop": "/request_id"}},
        {"send": {"type": "control_response", "response": {"subtype": "success", "request_id": "${stop}"}}},
        {"exit": 0}
    ])"));
    Events events;
    run([&]() -> asio::awaitable<void> {
        auto session = co_await start(launch);
        co_await session->send("Delegate it");
        // The approval comes after the main agent's result in the script, so once it is seen only
        // the helper is at work when the stop is sent.
        co_await eventsThrough<Event::approval>(*session);
        co_await session->interrupt();
        events = co_await eventsThrough<Event::exited>(*session);
    });
    // Claude Code sends no result for an interrupt once the main agent has replied.
    Events expected{
        {Event::approvalClosed{"p1"}},
        {Event::commandFinished{"b1", "Sub-agent · echo hi > out.txt", std::nullopt, "", 0,
                                ItemStatus::declined}},
        {Event::turnEnded{TurnOutcome::interrupted, ""}},
        {Event::exited{"The agent process exited"}},
    };
    EXPECT_EQ(shown(events), shown(expected));
}

/// What a resumed session sends once the message that resumed it is in: it relaunches the helper in the
/// background and replies; the helper works, and its end wakes the main agent for the last result.
const char* const relaunchedHelper = R"(
    {"send": {"type": "system", "subtype": "init", "session_id": "s1", "model": "claude-x", "permissionMode": "default"}},
    {"send": {"type": "assistant", "message": {"id": "m1", "content": [{"type": "tool_use", "id": "a1", "name": "Agent",
              "input": {"description": "Write out.txt", "prompt": "Write hi to out.txt"}}]}}},
    {"send": {"type": "system", "subtype": "task_started", "task_id": "k1", "tool_use_id": "a1", "is_backgrounded": true}},
    {"send": {"type": "user", "message": {"content": [{"type": "tool_result", "tool_use_id": "a1", "content": "Async agent launched"}]}}},
    {"send": {"type": "assistant", "message": {"id": "m2", "content": [{"type": "text", "text": "Relaunched."}]}}},
    {"send": {"type": "result", "subtype": "success", "session_id": "s1", "usage": {"input_tokens": 3, "output_tokens": 2}}},
    {"send": {"type": "assistant", "parent_tool_use_id": "a1", "message": {"id": "m3", "content": [
              {"type": "tool_use", "id": "b1", "name": "Bash", "input": {"command": "echo hi > out.txt"}}]}}},
    {"send": {"type": "user", "parent_tool_use_id": "a1", "message": {"content": [{"type": "tool_result", "tool_use_id": "b1", "content": "ok"}]}}},
    {"send": {"type": "system", "subtype": "task_notification", "task_id": "k1", "status": "completed"}},
    {"send": {"type": "system", "subtype": "init", "session_id": "s1", "model": "claude-x", "permissionMode": "default"}},
    {"send": {"type": "assistant", "message": {"id": "m4", "content": [{"type": "text", "text": "Done."}]}}},
    {"send": {"type": "result", "subtype": "success", "session_id": "s1", "origin": {"kind": "task-notification"},
              "usage": {"input_tokens": 4, "output_tokens": 1}}}
)";

// The stale result and the last one both have the origin task-notification, so the origin alone
// cannot tell which of them closes the turn. Three results arrive: the stale one, the reply given
// while k1 is still running, and the one after k1 has completed. Each adds usage, and only the
// third ends the turn.
TEST_F(ClaudeSessionTest, AResumedTurnEndsAtTheAnswerToItsMessageNotAtAStaleNotifications) {
    // Claude Code answers the notification of the helper the last session left unfinished first: on its
    // own, before the resume message is even read, or ahead of it once it is in.
    struct Case {
        std::string name;
        bool early;   ///< the stale answer comes before the message is sent
        Events stale; ///< the events it gives
    };
    const char* const staleResult =
        R"({"send": {"type": "result", "subtype": "success", "num_turns": 0, "result": "", "session_id": "s1",
                     "origin": {"kind": "task-notification"}, "usage": {"input_tokens": 1, "output_tokens": 1}}})";
    const char* const init =
        R"({"send": {"type": "system", "subtype": "init", "session_id": "s1", "model": "claude-x", "permissionMode": "default"}})";
    const char* const staleText =
        R"({"send": {"type": "assistant", "message": {"id": "m0", "content": [{"type": "text", "text": "The helper had stopped."}]}}})";
    Usage stale{1, 0, 1, 2, std::nullopt};
    // When the stale answer comes early, session precedes turnStarted because init arrives before
    // any message is sent. The turn is then already open, and the message sent later adds no
    // second start.
    std::vector<Case> cases{
        {"before the message",
         true,
         {{Event::session{"s1", "claude-x"}}, {Event::turnStarted{}}, {Event::usage{stale}}}},
        {"ahead of the message",
         false,
         {{Event::turnStarted{}},
          {Event::session{"s1", "claude-x"}},
          {Event::message{"m0/0", "The helper had stopped."}},
          {Event::usage{stale}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool early = c.early;
        // Only the later variant includes the text of m0, which is why only its expected events
        // hold a message.
        auto stalePart =
            std::string(init) + ", " + (early ? "" : std::string(staleText) + ", ") + staleResult;
        // Built by hand instead of through scenario(), since the shared handshake sends init right
        // after the first user message and leaves no place for the stale part. The two conditional
        // pieces put that part before or after the step that waits for the message. No comma
        // follows relaunchedHelper, because it ends the array.
        auto steps = Json::parse(std::string(R"([
            {"send": {"type": "system", "subtype": "task_notification", "task_id": "k0", "status": "stopped", "reason": "unfinished_at_resume"}},
            {"expect": {"type": "control_request", "request": {"subtype": "initialize"}}, "capture": {"init": "/request_id"}},
            {"send": {"type": "control_response", "response": {"subtype": "success", "request_id": "${init}", "response": {}}}},)") +
                                 (early ? stalePart + ", " : "") + R"({"expect": {"type": "user"}},)" +
                                 (early ? "" : stalePart + ", ") + relaunchedHelper + "]");
        auto resumed = launch(AgentKind::claude, Json{{"steps", steps}});
        resumed.resume = "s1";
        Events events;
        run([&]() -> asio::awaitable<void> {
            auto session = co_await start(resumed);
            // Reading through the usage event makes sure that the stale result has been handled
            // before the message goes out; without this wait the early case could turn into the
            // other one.
            if (early) events = co_await eventsThrough<Event::usage>(*session);
            co_await session->send("Continue from where you left off.");
            auto rest = co_await eventsThrough<Event::turnEnded>(*session);
            events.insert(events.end(), rest.begin(), rest.end());
            co_await session->shutdown();
            co_await eventsThrough<Event::exited>(*session);
        });
        Events expected = c.stale;
        // Usage runs on from the stale 1 in and 1 out: after the first reply it is 1 + 3 = 4 in
        // and 1 + 2 = 3 out, and after the last 4 + 4 = 8 in and 3 + 1 = 4 out, a total of 12. The
        // further init frames give no session event, as the session is still s1.
        Events relaunched{
            {Event::commandStarted{"a1", "Agent · Write out.txt", work()}},
            {Event::commandFinished{"a1", "Agent · Write out.txt", std::nullopt, "Async agent launched", 0,
                                    ItemStatus::ok}},
            {Event::message{"m2/0", "Relaunched."}},
            {Event::usage{Usage{4, 0, 3, 7, std::nullopt}}},
            {Event::commandStarted{"b1", "Sub-agent · echo hi > out.txt", work()}},
            {Event::commandFinished{"b1", "Sub-agent · echo hi > out.txt", 0, "ok", 0, ItemStatus::ok}},
            {Event::message{"m4/0", "Done."}},
            {Event::usage{Usage{8, 0, 4, 12, std::nullopt}}},
            {Event::turnEnded{TurnOutcome::completed, ""}},
        };
        expected.insert(expected.end(), relaunched.begin(), relaunched.end());
        EXPECT_EQ(shown(events), shown(expected));
    }
}

// The mark goes on the path in the file list, not on the heading inside the diff. A running edit
// has a bare @@, since its line numbers come with the structuredPatch of the result; the same item
// is then reported again with -1,1 +1,1. The write e2 gets no result, so it is reported as failed
// just before the turn ends, even though the turn itself completed.
TEST_F(ClaudeSessionTest, ASubAgentsFileChangesCarryTheMarkItsCommandsDo) {
    auto launch = claude(Json::parse(R"([
        {"send": {"type": "assistant", "parent_tool_use_id": "a1", "message": {"id": "m1", "content": [
                  {"type": "tool_use", "id": "e1", "name": "Edit", "input": {"file_path": "a.txt", "old_string": "x", "new_string": "y"}}]}}},
        {"send": {"type": "user", "parent_tool_use_id": "a1", "message": {"content": [{"type": "tool_result", "tool_use_id": "e1", "content": "ok"}]},
                  "tool_use_result": {"structuredPatch": [{"oldStart": 1, "oldLines": 1, "newStart": 1, "newLines": 1, "lines": ["-x", "+y"]}]}}},
        {"send": {"type": "assistant", "message": {"id": "m2", "content": [
                  {"type": "tool_use", "id": "e2", "name": "Write", "input": {"file_path": "b.txt", "content": "z"}}]}}},
        {"send": {"type": "result", "subtype": "success", "session_id": "s1"}}
    ])"));
    Events events;
    run([&]() -> asio::awaitable<void> {
        auto session = co_await start(launch);
        co_await session->send("Edit");
        events = co_await eventsThrough<Event::turnEnded>(*session);
        co_await session->shutdown();
        co_await eventsThrough<Event::exited>(*session);
    });
    std::vector<FileTouch> sub{{"Sub-agent · a.txt", FileChangeKind::update}};
    std::vector<FileTouch> main{{"b.txt", FileChangeKind::add}};
    Events expected{
        {Event::turnStarted{}},
        {Event::session{"s1", "claude-x"}},
        {Event::fileChange{"e1", sub, "── a.txt\n@@\n-x\n+y\n", ItemStatus::running}},
        {Event::fileChange{"e1", sub, "── a.txt\n@@ -1,1 +1,1 @@\n-x\n+y\n", ItemStatus::ok}},
        {Event::fileChange{"e2", main, "── b.txt\n+z\n", ItemStatus::running}},
        {Event::fileChange{"e2", main, "── b.txt\n+z\n", ItemStatus::failed}},
        {Event::turnEnded{TurnOutcome::completed, ""}},
    };
    EXPECT_EQ(shown(events), shown(expected));
}

// Access is read-only, so the edit e1 and the exit from plan mode are refused without a card, and
// e1 then ends as declined although its result is marked as an error. The read q3 does open a
// card; it is still open when the process exits and is closed before the final event. No turnEnded
// is reported for a process that exits in the middle of this turn: exited ends the list, with the
// last line of standard error that is not blank as its text.
TEST_F(ClaudeSessionTest, ReadOnlyDeclinesNoticesLimitsAndAnOpenCardAtTheEnd) {
    auto launch = claude(Json::parse(R"([
        {"send": {"type": "system", "subtype": "status", "permissionMode": "acceptEdits"}},
        {"send": {"type": "system", "subtype": "api_retry", "error_status": 529, "attempt": 2, "max_retries": 10}},
        {"send": {"type": "system", "subtype": "api_retry"}},
        {"send": {"type": "rate_limit_event", "rate_limit_info": {"status": "allowed", "rateLimitType": "seven_day", "utilization": 0.42,
                  "unifiedWindows": {"five_hour": {"utilization": 0.1}, "seven_day": {"utilization": 0.42, "resetsAt": 2000000000}}}}},
        {"send": {"type": "assistant", "message": {"id": "m2", "content": [
            {"type": "thinking", "thinking": "hmm"},
            {"type": "tool_use", "id": "e1", "name": "Edit", "input": {"file_path": "a.txt", "old_string": "x", "new_string": "y"}},
            {"type": "tool_use", "id": "w1", "name": "TodoWrite", "input": {"todos": [{"content": "One"}, {"content": "Two", "status": "in_progress"}, {"status": "completed"}]}}]}}},
        {"send": {"type": "control_request", "request_id": "q1", "request": {"subtype": "can_use_tool", "tool_name": "Edit", "input": {}, "tool_use_id": "e1"}}},
        {"send": {"type": "control_request", "request_id": "q2", "request": {"subtype": "can_use_tool", "tool_name": "ExitPlanMode", "input": {"plan": "P"}}}},
        {"send": {"type": "user", "message": {"content": [{"type": "tool_result", "tool_use_id": "e1", "content": "denied", "is_error": true}]}}},
        {"send": {"type": "control_request", "request_id": "q3", "request": {"subtype": "can_use_tool", "tool_name": "Read", "input": {"file_path": "a.txt"}}}},
        {"expect": {"type": "control_response", "response": {"request_id": "q2"}}},
        {"stderr": "Working\nAPI Error: 500\n\n"},
        {"exit": 3}
    ])"),
                         AccessMode::readOnly);
    Events events;
    run([&]() -> asio::awaitable<void> {
        auto session = co_await start(launch);
        co_await session->send("Look");
        events = co_await eventsThrough<Event::exited>(*session);
    });
    // Guards the fixed index below: the limit is the seventh event, after the turn's start, the
    // session and four notices.
    ASSERT_EQ(events.size(), 14u) << shown(events);
    // The top-level figures are those of the window named by rateLimitType, here seven_day, and
    // the status allowed means that the limit is not reached.
    auto limit = std::get<Event::limit>(events[6].value)._0;
    EXPECT_EQ(limit.usedPercent, 42);
    EXPECT_EQ(limit.window, "weekly");
    EXPECT_FALSE(limit.reached);
    // Utilization becomes whole percent, 0.1 giving 10 and 0.42 giving 42. The last field is the
    // length of the window in minutes: 5 × 60 = 300 and 7 × 24 × 60 = 10080. A window without
    // resetsAt has no reset date.
    EXPECT_EQ(limit.windows,
              (std::vector<UsageWindow>{{"five_hour", "5-hour", 10, std::nullopt, 300},
                                        {"seven_day", "weekly", 42, Date::fromUnixSeconds(2e9), 10080}}));
    // Taken out because it has been checked field by field, so that the rest can be compared as
    // one list.
    events.erase(events.begin() + 6);
    Events expected{
        {Event::turnStarted{}},
        {Event::session{"s1", "claude-x"}},
        {Event::notice{"Claude Code is now in default permission mode."}},
        {Event::notice{"Claude Code is now in acceptEdits permission mode."}},
        {Event::notice{"The model API answered with HTTP 529. Retrying (attempt 2 of 10)."}},
        {Event::notice{"The model API answered with an error. Retrying (attempt 1)."}},
        {Event::reasoning{"m2/0", "hmm"}},
        {Event::fileChange{"e1",
                           {FileTouch{"a.txt", FileChangeKind::update}},
                           "── a.txt\n@@\n-x\n+y\n",
                           ItemStatus::running}},
        {Event::plan{
            {PlanStep{"One", PlanStep::Status::pending}, PlanStep{"Two", PlanStep::Status::inProgress}}}},
        {Event::fileChange{"e1",
                           {FileTouch{"a.txt", FileChangeKind::update}},
                           "── a.txt\n@@\n-x\n+y\n",
                           ItemStatus::declined}},
        {Event::approval{NativeApproval{
            "q3", ApprovalKind::command, "Read a.txt", work(), "", {}, "{\n  \"file_path\": \"a.txt\"\n}"}}},
        {Event::approvalClosed{"q3"}},
        {Event::exited{"API Error: 500"}},
    };
    EXPECT_EQ(shown(events), shown(expected));
    // Collects the refusal texts by request id. The script waited for the answer to q2 before it
    // exited, so that refusal is on record by now.
    std::map<std::string, std::string> denials;
    for (const auto& frame : received())
        if (frame["type"] == "control_response")
            denials[frame["response"]["request_id"]] = frame["response"]["response"].value("message", "");
    EXPECT_EQ(denials["q1"], "This task is read-only in Fern Bright, so this was not run. Describe the "
                             "change instead of making it.");
    EXPECT_EQ(denials["q2"], "This task is read-only in Fern Bright and stays in plan mode. Your plan was "
                             "shown to the user; end your turn.");
}

// The start fails in three ways: no answer within the timeout, an exit before the answer, and a
// refusal. On a timeout the last line of standard error, here "still waiting", is added after a
// dash; on an exit that line is itself the reason. A refusal that brings no error text gets a
// general sentence instead.
TEST_F(ClaudeSessionTest, StartFailsWhenInitializeIsNotAnswered) {
    struct Case {
        Json steps;
        bool waitOutInitialize;
        std::string sentence;
    };
    std::vector<Case> cases{
        {Json::parse(R"([{"stderr": "starting\nstill waiting\n"}, {"expect": {"type": "user"}}])"), true,
         "Claude Code did not start: Claude Code did not answer initialize in time — still waiting"},
        {Json::parse(
             R"([{"expect": {"type": "control_request"}}, {"stderr": "Error: not logged in\n"}, {"exit": 1}])"),
         false, "Claude Code did not start: Error: not logged in"},
        {Json::parse(R"([{"expect": {"type": "control_request"}, "capture": {"id": "/request_id"}},
                         {"send": {"type": "control_response", "response": {"subtype": "error", "request_id": "${id}"}}}])"),
         false, "Claude Code did not start: Claude Code refused the request"},
    };
    for (const auto& c : cases) {
        // The local variable hides the fixture's method of the same name even in its own
        // initializer, so this-> is required.
        auto launch = this->launch(AgentKind::claude, Json{{"steps", c.steps}});
        std::string sentence;
        run([&]() -> asio::awaitable<void> {
            std::optional<std::exception_ptr> failure;
            // Runs beside this coroutine so that the clock can be moved while initialize is still
            // unanswered. The handler stores the outcome in failure, which outlives the spawned
            // start because the wait below ends only once it is set.
            asio::co_spawn(
                co_await asio::this_coro::executor, start(launch),
                [&](std::exception_ptr error, std::shared_ptr<ClaudeSession>) { failure = error; });
            // Only the first case needs the clock; the other two fail through what the peer does.
            // Waiting for a sleeper makes sure that the timer is set before time moves.
            if (c.waitOutInitialize) {
                co_await testing::until([&] { return clock->sleeping() > 0; });
                clock->advance(ClaudeSession::initializeTimeout);
            }
            co_await testing::until([&] { return failure.has_value(); });
            sentence = testing::failure(*failure);
        });
        EXPECT_EQ(sentence, c.sentence);
        // A start that fails hands out no session that a caller could shut down, so the child has
        // to be gone by the time the error is reported.
        EXPECT_FALSE(test::stillRuns(temp.read("record/pid"))) << "the child still runs";
    }
}

} // namespace
} // namespace fb
