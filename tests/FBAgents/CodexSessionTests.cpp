/*
 * Runs CodexSession against a fake agent process that plays a scripted list of JSON steps. A test
 * builds the script with the fixture, starts the session inside a coroutine, sends prompts or
 * decisions, and collects the events the session emits. Afterwards it compares those events, and
 * the frames and arguments the fake agent recorded, with what is expected. Steps are played in
 * order, so an expect step also holds back the sends after it until the session has written the
 * matching frame. The static helpers for parameters, arguments and text are checked without a
 * process.
 */
#include "AgentPeer.hpp"

#include "FBAgents/CodexSession.hpp"

#include "FBCore/HostError.hpp"
#include "FBCore/Product.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace fb {
namespace {

using testing::eventsThrough;
using testing::shown;
using Event = AgentEvent;
using Events = std::vector<AgentEvent>;
using Json = nlohmann::json;

/// Steps that answer the handshake with the thread "th1"; the usage read stays unanswered.
Json codexHandshake(Json threadResult = Json::parse(R"({"thread": {"id": "th1"}, "model": "gpt-x"})")) {
    // A capture step stores the id of the matched frame under a name, and a later "${name}" puts
    // it into the reply, so scripts don't depend on how the session numbers its requests. The last
    // expect matches on the directory and not on the method, which lets the same handshake answer
    // both thread/start and thread/resume.
    auto steps = Json::parse(R"([
        {"expect": {"method": "initialize"}, "capture": {"init": "/id"}},
        {"send": {"id": "${init}", "result": {"userAgent": "codex"}}},
        {"expect": {"method": "initialized"}},
        {"expect": {"params": {"cwd": "WORK"}}, "capture": {"open": "/id"}}
    ])");
    // The reply that names the thread is kept as the last step. A test that needs something to
    // happen before the thread is known inserts its step just ahead of this one.
    steps.push_back({{"send", {{"id", "${open}"}, {"result", threadResult}}}});
    return steps;
}

// Shared base for the tests that need a running agent. It joins handshake and steps into one
// script, and reads back what the fake agent was sent.
class CodexSessionTest : public testing::AgentPeerTest {
protected:
    /// A launch of the fake agent that plays the handshake and then the steps.
    AgentLaunch codex(const Json& steps, AccessMode access = AccessMode::askAlways,
                      Json opening = codexHandshake()) {
        // The opening comes first because the session completes the handshake inside start, before
        // a test can send anything.
        auto all = opening;
        for (const auto& step : steps)
            all.push_back(step);
        // WORK stands for the worktree path, which is known only at run time. Replacing it in the
        // dumped text reaches paths at any depth, object keys included. The path goes in as raw
        // text and the search restarts from the beginning, so it must not need JSON escaping or
        // contain WORK itself.
        auto text = all.dump();
        for (auto at = text.find("WORK"); at != std::string::npos; at = text.find("WORK"))
            text.replace(at, 4, work());
        return launch(AgentKind::codex, Json{{"steps", Json::parse(text)}}, access);
    }
    std::string work() const { return temp / "work"; }
    /// What a start of the launch throws, or "" when it starts.
    std::string startFailure(AgentLaunch launch) {
        // Filled in from inside the coroutine by reference. HostError is the one exception turned
        // into text here; others are not caught by this handler.
        std::string failure;
        run([&]() -> asio::awaitable<void> {
            try {
                auto session = co_await CodexSession::start(std::move(launch));
                // A start that succeeds must still be shut down, so the child does not outlive the
                // check.
                co_await session->shutdown();
            } catch (const HostError& error) {
                failure = error.description;
            }
        });
        return failure;
    }
    /// The frames the fake agent received with a method or an id, without the usage read.
    std::vector<Json> sent() const {
        // Tests address these frames by position: 0 is initialize, 1 is initialized, 2 opens the
        // thread and 3 is the first turn/start. Leaving the usage read in could shift those
        // positions. Replies to the agent have no method, read as "" here, and are kept.
        std::vector<Json> frames;
        for (auto& frame : received())
            if (frame.value("method", "") != "account/rateLimits/read") frames.push_back(frame);
        return frames;
    }
};

/// The events with every limit's observation time cleared.
Events timeless(Events events) {
    // The expected events are written with a default Date, so limits can be compared whole once
    // their observation time is reset to the same value.
    for (auto& event : events)
        if (auto* limit = std::get_if<Event::limit>(&event.value)) limit->_0.observedAt = Date{};
    return events;
}

// The access mode picks both the approval policy and the sandbox, and the whole encoded text is
// compared, so an extra or missing key fails the test.
TEST(CodexThreadParams, FollowTheAccessModeModelAndResumedThread) {
    struct Case {
        AccessMode access;
        std::string model, resume;
        std::string params;
    };
    // Only the worktree is writable: /tmp and $TMPDIR are taken out of the workspace-write sandbox.
    const std::string noTmp = R"("config":{"sandbox_workspace_write.exclude_slash_tmp":true,)"
                              R"("sandbox_workspace_write.exclude_tmpdir_env_var":true},)";
    // Supervised asks on request, askAlways treats commands as untrusted, and readOnly never asks
    // and carries no workspace-write settings. An empty model or resume leaves its key out: the
    // first case has neither, while the last adds threadId from "th9".
    std::vector<Case> cases{
        {AccessMode::supervised, "", "",
         R"({"approvalPolicy":"on-request",)" + noTmp + R"("cwd":"/w","sandbox":"workspace-write"})"},
        {AccessMode::askAlways, "gpt-5", "",
         R"({"approvalPolicy":"untrusted",)" + noTmp +
             R"("cwd":"/w","model":"gpt-5","sandbox":"workspace-write"})"},
        {AccessMode::readOnly, "", "th9",
         R"({"approvalPolicy":"never","cwd":"/w","sandbox":"read-only","threadId":"th9"})"},
    };
    for (const auto& c : cases) {
        AgentLaunch launch;
        launch.directory = "/w";
        launch.access = c.access;
        launch.model = c.model;
        launch.resume = c.resume;
        EXPECT_EQ(CodexSession::threadParams(launch).encoded(), c.params);
    }
}

// Caged work adds one -c override that marks the worktree as untrusted. It goes after the launch's
// own arguments and before app-server; without caged work no override is added.
TEST(CodexArguments, OnCagedWorkTheWorktreeIsUntrustedWhateverItsPathHolds) {
    test::TempFolder temp;
    // The folder name holds spaces, quotes and a backslash, so a path pasted in without escaping
    // would break the override's syntax.
    auto real = temp / "real \"w\\1\"";
    std::filesystem::create_directories(real);
    // A worktree reached through a link has two names. The last case expects both, the path as
    // given first and the resolved one second, so the entry applies whichever name is looked up.
    std::filesystem::create_directory_symlink(real, temp / "link");
    // Dumping the path as JSON gives a quoted key with its quotes and backslashes escaped, as in
    // "real \"w\\1\"" for the folder above.
    auto untrusted = [](const std::string& path) {
        return Json(path).dump() + "={trust_level=\"untrusted\"}";
    };
    struct Case {
        std::string directory;
        bool caged;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {real, false, {"--x", "app-server"}},
        {real, true, {"--x", "-c", "projects={" + untrusted(real) + "}", "app-server"}},
        {temp / "link",
         true,
         {"--x", "-c", "projects={" + untrusted(temp / "link") + "," + untrusted(real) + "}", "app-server"}},
    };
    for (const auto& c : cases) {
        AgentLaunch launch;
        launch.kind = AgentKind::codex;
        launch.extraArgs = {"--x"};
        launch.directory = c.directory;
        launch.cagedWork = c.caged;
        EXPECT_EQ(CodexSession::arguments(launch), c.expected) << c.directory << " " << c.caged;
    }
}

// Unwrapping applies to a shell, a -c or -lc flag and exactly one command word. Anything else
// comes back unchanged: another program, a trailing extra word, an unclosed quote or an empty
// string.
TEST(CodexAskedCommand, UnwrapsTheShellCodexRunsTheCommandIn) {
    std::vector<std::pair<std::string, std::string>> cases{
        {"/bin/bash -lc 'cat a.txt'", "cat a.txt"},
        {"bash -c \"echo \\\"hi\\\" \\$HOME\"", "echo \"hi\" $HOME"},
        {"/usr/bin/zsh -lc 'it'\\''s here'", "it's here"},
        {"sh -c ls\\ -a", "ls -a"},
        {"ls -la", "ls -la"},
        {"python3 -c 'print(1)'", "python3 -c 'print(1)'"},
        {"/bin/bash -lc 'ls' extra", "/bin/bash -lc 'ls' extra"},
        {"/bin/bash -lc 'unclosed", "/bin/bash -lc 'unclosed"},
        {"", ""},
    };
    // Inside this loop shown is the command text from the table and hides the helper of the same
    // name.
    for (const auto& [shown, asked] : cases)
        EXPECT_EQ(CodexSession::askedCommand(shown), asked) << shown;
}

TEST(CodexLastLine, TakesTheLastPieceTrimmedAndBounded) {
    // The line breaks at the end are passed over before the last piece is taken, and the spaces
    // and tab around it are then trimmed, leaving "boom".
    EXPECT_EQ(CodexSession::lastLine("first\n  boom \t\n\n\r\n"), "boom");
    // The Unicode line separator splits lines just as a newline does.
    EXPECT_EQ(CodexSession::lastLine("a\u2028b"), "b");
    EXPECT_EQ(CodexSession::lastLine(""), "");
    EXPECT_EQ(CodexSession::lastLine("x\n   \n"), ""); // the last piece is blank, not skipped
    // Text over the bound is cut and marked: of 400 characters the first 300 stay, followed by a
    // newline and an ellipsis.
    EXPECT_EQ(CodexSession::lastLine(std::string(400, 'e')), std::string(300, 'e') + "\n…");
}

// The frames carry no protocol version field, which comparing them as whole text makes sure of.
// The test also pins which turn an interrupt names.
TEST_F(CodexSessionTest, WritesTheHandshakeAndATurnAsUnversionedFrames) {
    // The notification names turn-a before the reply names turn-b, so the session has two
    // candidates for the current turn. The completion is sent after the interrupt is answered,
    // which keeps the turn open until then.
    auto launch = codex(Json::parse(R"([
        {"expect": {"method": "turn/start"}, "capture": {"t": "/id"}},
        {"send": {"method": "turn/started", "params": {"threadId": "th1", "turn": {"id": "turn-a"}}}},
        {"send": {"id": "${t}", "result": {"turn": {"id": "turn-b"}}}},
        {"expect": {"method": "turn/interrupt"}, "capture": {"i": "/id"}},
        {"send": {"id": "${i}", "result": {}}},
        {"send": {"method": "turn/completed", "params": {"threadId": "th1", "turn": {"id": "turn-a", "status": "interrupted"}}}}
    ])"),
                        AccessMode::supervised);
    // These fields shape the arguments and requests, not the script, so they can be set after the
    // launch is built.
    launch.extraArgs = {"-c", "model_reasoning_summary=auto"};
    launch.model = "gpt-5";
    launch.effort = "high";
    Events events;
    std::string refusal;
    run([&]() -> asio::awaitable<void> {
        auto session = co_await CodexSession::start(launch);
        // With no turn open the interrupt is refused without a frame being written; the count of
        // five frames below would otherwise be six.
        try {
            co_await session->interrupt();
        } catch (const HostError& error) {
            refusal = error.description;
        }
        co_await session->send("Fix the bug");
        co_await session->interrupt();
        // Events wait in the session until read, so those emitted during start, send and interrupt
        // are still here in order.
        events = co_await eventsThrough<Event::turnEnded>(*session);
        co_await session->shutdown();
        // Reading on to the exit event makes sure the child has ended before the coroutine
        // finishes.
        co_await eventsThrough<Event::exited>(*session);
    });
    EXPECT_EQ(refusal, "No turn is in progress");
    // The model in the session event is the one the thread reply names, gpt-x, and not the gpt-5
    // that was asked for. The turn is reported as started once, although both a notification and a
    // reply announce it.
    EXPECT_EQ(shown(events), shown({{Event::session{"th1", "gpt-x"}},
                                    {Event::turnStarted{}},
                                    {Event::turnEnded{TurnOutcome::interrupted, ""}}}));
    auto argv = Json::parse(temp.read("record/argv.json"));
    EXPECT_EQ(argv, Json({launch.executable, "-c", "model_reasoning_summary=auto", "app-server"}));
    auto frames = sent();
    // The five are initialize, initialized, thread/start, turn/start and turn/interrupt. The size
    // is asserted first because the checks below index into the list.
    ASSERT_EQ(frames.size(), 5u);
    // Dumping a parsed object writes its keys in sorted order, so the expected text does not
    // depend on the order the session wrote them in.
    std::vector<std::string> lines;
    for (const auto& frame : frames)
        lines.push_back(frame.dump());
    auto version = std::string(Product::version);
    EXPECT_EQ(
        lines[0],
        R"({"id":1,"method":"initialize","params":{"clientInfo":{"name":"fern_bright","title":"Fern Bright","version":")" +
            version + R"("}}})");
    // This one is a notification: it has no id and expects no reply, which is why the thread
    // request after it takes id 2.
    EXPECT_EQ(lines[1], R"({"method":"initialized"})");
    EXPECT_EQ(lines[2], R"({"id":2,"method":"thread/start","params":{"approvalPolicy":"on-request",)"
                        R"("config":{"sandbox_workspace_write.exclude_slash_tmp":true,)"
                        R"("sandbox_workspace_write.exclude_tmpdir_env_var":true},"cwd":")" +
                            work() + R"(","model":"gpt-5","sandbox":"workspace-write"}})");
    // The turn request is checked field by field, which leaves its id open.
    EXPECT_EQ(frames[3]["method"], "turn/start");
    EXPECT_EQ(
        frames[3]["params"].dump(),
        R"({"effort":"high","input":[{"text":"Fix the bug","text_elements":[],"type":"text"}],"threadId":"th1"})");
    // The turn named by "turn/started" is the one interrupted; the reply's id does not replace it.
    EXPECT_EQ(frames[4]["params"], Json::parse(R"({"threadId": "th1", "turnId": "turn-a"})"));
}

// Checks that the override from arguments really reaches the started process, not just the
// returned list.
TEST_F(CodexSessionTest, OnCagedWorkTheHarnessIsStartedWithItsWorktreeUntrusted) {
    std::filesystem::create_directories(work());
    auto launch = codex(Json::array());
    launch.cagedWork = true;
    // An empty failure means the handshake completed and the session was shut down again.
    EXPECT_EQ(startFailure(launch), "");
    auto argv = Json::parse(temp.read("record/argv.json"));
    // The worktree here is a plain folder and not a link, so the override holds a single entry.
    EXPECT_EQ(argv,
              Json({launch.executable, "-c",
                    "projects={" + Json(work()).dump() + "={trust_level=\"untrusted\"}}", "app-server"}));
}

// A resume is accepted when the reply carries the id that was asked for. Any other id fails the
// start, so work is not continued in a different conversation.
TEST_F(CodexSessionTest, AResumedThreadMustBeTheOneAskedFor) {
    // This reply has no model, so the session event falls back to the launch's gpt-launch.
    auto same = codex(Json::array(), AccessMode::readOnly,
                      codexHandshake(Json::parse(R"({"thread": {"id": "th7"}})")));
    same.resume = "th7";
    same.model = "gpt-launch";
    Events events;
    run([&]() -> asio::awaitable<void> {
        auto session = co_await CodexSession::start(same);
        co_await session->shutdown();
        // The session still hands out its queued events after shutdown, ending with the exit. Its
        // text is the general sentence because the fake agent wrote nothing to its error output.
        events = co_await eventsThrough<Event::exited>(*session);
    });
    EXPECT_EQ(shown(events),
              shown({{Event::session{"th7", "gpt-launch"}}, {Event::exited{"The agent process exited"}}}));
    // Resuming changes the method of the third frame; the initialize exchange before it is the
    // same as for a new thread.
    EXPECT_EQ(sent()[2]["method"], "thread/resume");

    auto other = codex(Json::array(), AccessMode::readOnly,
                       codexHandshake(Json::parse(R"({"thread": {"id": "th8"}})")));
    other.resume = "th7";
    EXPECT_EQ(startFailure(other), "Codex did not start: Codex returned an unexpected thread");
}

// The sentence has up to two parts: what went wrong, and after a dash the last line of the child's
// error output. From "loading" followed by "config.toml: bad key" the second line is kept and
// trimmed. With no error output the dash is left out too.
TEST_F(CodexSessionTest, AFailedHandshakeEndsTheChildAndNamesItsLastErrorLine) {
    struct Case {
        const char* name;
        Json steps;
        std::string failure;
    };
    // An error reply joins its message and its details with a colon. In the last case the thread
    // id is the number 5 where text is needed, so the reply counts as unexpected. That script then
    // waits to be terminated instead of exiting, so the start has to end the child itself before
    // it can report.
    std::vector<Case> cases{
        {"exits with a reason",
         Json::parse(
             R"([{"expect": {"method": "initialize"}}, {"stderr": "loading\n  config.toml: bad key \n\n"}, {"exit": 1}])"),
         "Codex did not start: The agent process exited — config.toml: bad key"},
        {"exits silently", Json::parse(R"([{"expect": {"method": "initialize"}}, {"exit": 0}])"),
         "Codex did not start: The agent process exited"},
        // Whether it is gone before initialize is written or after, the sentence is the same.
        {"exits at once", Json::parse(R"([{"stderr": "unknown flag --x\n"}, {"exit": 2}])"),
         "Codex did not start: The agent process exited — unknown flag --x"},
        {"refuses initialize", Json::parse(R"([{"expect": {"method": "initialize"}, "capture": {"i": "/id"}},
                                               {"send": {"id": "${i}", "error": {"code": -1, "message": "Not logged in", "data": {"details": "run codex login"}}}}])"),
         "Codex did not start: Not logged in: run codex login"},
        {"opens no thread", Json::parse(R"([{"expect": {"method": "initialize"}, "capture": {"i": "/id"}},
                                            {"send": {"id": "${i}", "result": {}}},
                                            {"expect": {"method": "thread/start"}, "capture": {"t": "/id"}},
                                            {"send": {"id": "${t}", "result": {"thread": {"id": 5}}}},
                                            {"stderr": "thread store unavailable\n"}, {"waitTerm": true}])"),
         "Codex did not start: Codex returned an unexpected thread — thread store unavailable"},
    };
    for (const auto& c : cases) {
        // The cases share one temporary folder, so the frames recorded for the previous case are
        // emptied first.
        temp.write("record/frames", "");
        // The local variable hides the member function of the same name, hence this->. The
        // fixture's codex helper is not used because these scripts replace the normal handshake.
        auto launch = this->launch(AgentKind::codex, Json{{"steps", c.steps}});
        EXPECT_EQ(startFailure(launch), c.failure) << c.name;
    }
}

// One long script covers how notifications become events, with malformed and foreign ones mixed
// in. Whatever yields no event must leave no trace in the expected list, so both the content and
// the order of that list count.
TEST_F(CodexSessionTest, TurnsItemsIntoEvents) {
    // A notification for another thread passes while the thread is not yet known.
    auto opening = codexHandshake();
    // Inserting before the last step puts the warning ahead of the reply that names the thread.
    // The notice is therefore expected before the session event.
    opening.insert(
        opening.end() - 1,
        Json::parse(
            R"({"send": {"method": "warning", "params": {"threadId": "early", "message": "Config note"}}})"));
    // Notifications that name the thread "other" are dropped, while those with no threadId are
    // taken as the session's own. A delta without text, an empty message, an image view and an
    // unknown method yield nothing. A plan drops steps without text and reads the unknown status
    // "blocked" as pending; a plan left with no steps is not reported. Error notifications become
    // notices, and one that will be retried does not report a limit even though it carries
    // usageLimitExceeded.
    auto launch = codex(Json::parse(R"([
        {"send": {"method": "item/started", "params": {"item": {"type": "agentMessage", "id": "ignored"}, "threadId": "other"}}},
        {"expect": {"method": "turn/start"}, "capture": {"t": "/id"}},
        {"send": {"id": "${t}", "result": {"turn": {"id": "turn-1"}}}},
        {"send": {"method": "turn/started", "params": {"threadId": "th1", "turn": {"id": "turn-1"}}}},
        {"send": {"method": "item/agentMessage/delta", "params": {"threadId": "other", "itemId": "m0", "delta": "not ours"}}},
        {"send": {"method": "item/agentMessage/delta", "params": {"threadId": "th1", "itemId": "m1", "delta": "Look"}}},
        {"send": {"method": "item/agentMessage/delta", "params": {"itemId": "m1"}}},
        {"send": {"method": "item/started", "params": {"item": {"type": "agentMessage", "id": "m1", "text": "Looking"}}}},
        {"send": {"method": "item/completed", "params": {"item": {"type": "agentMessage", "id": "m1", "text": "Looking"}}}},
        {"send": {"method": "item/completed", "params": {"item": {"type": "agentMessage", "id": "m2", "text": ""}}}},
        {"send": {"method": "item/completed", "params": {"item": {"type": "reasoning", "id": "r1", "summary": ["One", 2, "Two"]}}}},
        {"send": {"method": "turn/plan/updated", "params": {"plan": [{"step": "Read", "status": "completed"}, {"status": "pending"}, {"step": "Fix", "status": "blocked"}]}}},
        {"send": {"method": "turn/plan/updated", "params": {"plan": [{"status": "pending"}]}}},
        {"send": {"method": "item/started", "params": {"item": {"type": "commandExecution", "id": "c1", "command": "make"}}}},
        {"send": {"method": "item/commandExecution/outputDelta", "params": {"itemId": "c1", "delta": "cc -c"}}},
        {"send": {"method": "item/completed", "params": {"item": {"type": "commandExecution", "id": "c1", "command": "make", "cwd": "/elsewhere",
                  "status": "completed", "exitCode": 2, "aggregatedOutput": "cc -c\nerror", "durationMs": 1500}}}},
        {"send": {"method": "item/completed", "params": {"item": {"type": "commandExecution", "id": "c2", "command": "true", "status": "completed"}}}},
        {"send": {"method": "item/completed", "params": {"item": {"type": "commandExecution", "id": "c3", "command": "rm", "status": "declined", "exitCode": 0}}}},
        {"send": {"method": "item/completed", "params": {"item": {"type": "commandExecution", "id": "c4", "status": "inProgress", "exitCode": 99999999999}}}},
        {"send": {"method": "item/started", "params": {"item": {"type": "fileChange", "id": "f1", "changes": [
                  {"path": "WORK/src/a.c", "kind": {"type": "update"}, "diff": "@@ -1 +1 @@\n-a\n+b"},
                  {"path": "/etc/hosts", "kind": {"type": "add"}},
                  {"kind": {"type": "delete"}, "diff": "gone"},
                  {"path": "WORK/old.c", "kind": {"type": "delete"}, "diff": ""}]}}}},
        {"send": {"method": "item/completed", "params": {"item": {"type": "fileChange", "id": "f1", "status": "declined", "changes": [
                  {"path": "WORK/src/a.c", "kind": {"type": "update"}, "diff": "@@ -1 +1 @@\n-a\n+b"}]}}}},
        {"send": {"method": "item/started", "params": {"item": {"type": "mcpToolCall", "id": "t1", "server": "docs"}}}},
        {"send": {"method": "item/completed", "params": {"item": {"type": "mcpToolCall", "id": "t1", "server": "docs", "tool": "find", "status": "completed", "durationMs": 12}}}},
        {"send": {"method": "item/completed", "params": {"item": {"type": "webSearch", "id": "w1", "query": "asio strand"}}}},
        {"send": {"method": "item/completed", "params": {"item": {"type": "imageView", "id": "i1"}}}},
        {"send": {"method": "thread/tokenUsage/updated", "params": {"tokenUsage": {"total": {"inputTokens": 100, "cachedInputTokens": 40, "outputTokens": 7, "totalTokens": 107}, "modelContextWindow": 272000}}}},
        {"send": {"method": "thread/tokenUsage/updated", "params": {"tokenUsage": {"total": {"outputTokens": 8}}}}},
        {"send": {"method": "thread/tokenUsage/updated", "params": {"tokenUsage": {}}}},
        {"send": {"method": "warning", "params": {"message": "Low disk"}}},
        {"send": {"method": "error", "params": {"willRetry": true, "error": {"message": "stream cut", "codexErrorInfo": "usageLimitExceeded"}}}},
        {"send": {"method": "error", "params": {}}},
        {"send": {"method": "something/new", "params": {}}},
        {"send": {"method": "turn/completed", "params": {"turn": {"id": "turn-1", "status": "inProgress"}}}},
        {"send": {"method": "turn/completed", "params": {"turn": {"id": "turn-2", "status": "failed", "error": {"message": "Model overloaded"}}}}},
        {"send": {"method": "turn/completed", "params": {"turn": {"id": "turn-3", "status": "completed"}}}},
        {"exit": 0}
    ])"),
                        AccessMode::askAlways, opening);
    Events events;
    std::string late;
    run([&]() -> asio::awaitable<void> {
        auto session = co_await CodexSession::start(launch);
        // The script waits for this turn/start before it plays the items, so the send has to come
        // before the events are read.
        co_await session->send("Build it");
        events = co_await eventsThrough<Event::exited>(*session);
        // The child has exited by now, so a further send must fail with a sentence instead of
        // waiting for a reply that cannot come.
        try {
            co_await session->send("Again");
        } catch (const HostError& error) {
            late = error.description;
        }
    });
    // Paths inside the worktree are shortened to relative ones and /etc/hosts stays absolute. The
    // entry without a path is left out, so four changes give three files.
    auto files = std::vector<FileTouch>{{"src/a.c", FileChangeKind::update},
                                        {"/etc/hosts", FileChangeKind::add},
                                        {"old.c", FileChangeKind::erase}};
    // A command's status comes from more than its status field: c1 says completed but exits with
    // 2, so it failed, while c3 stays declined despite exit code 0. The exit code 99999999999 of
    // c4 does not fit and is treated as absent. A change without diff text adds nothing to the
    // combined diff. Token counts missing from a usage report are 0, but a missing context window
    // stays absent. A turn that completes with the status inProgress is reported as failed.
    Events expected{
        {Event::notice{"Config note"}},
        {Event::session{"th1", "gpt-x"}},
        {Event::turnStarted{}},
        {Event::messageDelta{"m1", "Look"}},
        {Event::message{"m1", "Looking"}},
        {Event::reasoning{"r1", "One\n\nTwo"}},
        {Event::plan{
            {PlanStep{"Read", PlanStep::Status::completed}, PlanStep{"Fix", PlanStep::Status::pending}}}},
        {Event::commandStarted{"c1", "make", work()}},
        {Event::commandOutput{"c1", "cc -c"}},
        {Event::commandFinished{"c1", "make", 2, "cc -c\nerror", 1500, ItemStatus::failed}},
        {Event::commandFinished{"c2", "true", std::nullopt, "", std::nullopt, ItemStatus::ok}},
        {Event::commandFinished{"c3", "rm", 0, "", std::nullopt, ItemStatus::declined}},
        {Event::commandFinished{"c4", "", std::nullopt, "", std::nullopt, ItemStatus::failed}},
        {Event::fileChange{"f1", files, "── src/a.c\n@@ -1 +1 @@\n-a\n+b\n", ItemStatus::running}},
        {Event::fileChange{"f1", {files[0]}, "── src/a.c\n@@ -1 +1 @@\n-a\n+b\n", ItemStatus::declined}},
        {Event::commandStarted{"t1", "MCP · docs.tool", work()}},
        {Event::commandFinished{"t1", "MCP · docs.find", std::nullopt, "", 12, ItemStatus::ok}},
        {Event::commandFinished{"w1", "Web search · asio strand", std::nullopt, "", std::nullopt,
                                ItemStatus::ok}},
        {Event::usage{Usage{100, 40, 7, 107, 272000}}},
        {Event::usage{Usage{0, 0, 8, 0, std::nullopt}}},
        {Event::notice{"Low disk"}},
        {Event::notice{"Retrying after an error: stream cut"}},
        {Event::notice{"The agent reported an error"}},
        {Event::turnEnded{TurnOutcome::failed, ""}},
        {Event::turnEnded{TurnOutcome::failed, "Model overloaded"}},
        {Event::turnEnded{TurnOutcome::completed, ""}},
        {Event::exited{"The agent process exited"}},
    };
    // Both lists go through the same rendering, so a mismatch in any event shows up in one
    // comparison.
    EXPECT_EQ(shown(events), shown(expected));
    EXPECT_EQ(late, "The agent process is no longer running");
    auto turn = sent()[3];
    EXPECT_EQ(turn["method"], "turn/start");
    EXPECT_FALSE(turn["params"].contains("effort")); // the launch names no effort
}

// Follows requests from the agent to the user and back: each becomes an approval event with a
// token, and decide turns the user's choice into the reply that request's method understands.
// Requests the session cannot handle are answered at once with an error and a notice.
TEST_F(CodexSessionTest, ApprovalRequestsAreAnsweredInTheShapeTheirMethodExpects) {
    // Request p2 gets its file and diff from item f1, which must have been announced earlier;
    // request 3 names an unknown item and so shows 0 files. Request 1 is withdrawn by the agent,
    // while the withdrawal of 42 matches nothing and is ignored. The final expect holds the turn
    // open until the decision on 7 arrives, the last one the test makes.
    auto launch = codex(Json::parse(R"([
        {"expect": {"method": "turn/start"}, "capture": {"t": "/id"}},
        {"send": {"id": "${t}", "result": {"turn": {"id": "turn-1"}}}},
        {"send": {"method": "item/started", "params": {"item": {"type": "fileChange", "id": "f1", "changes": [
                  {"path": "WORK/a.txt", "kind": {"type": "add"}, "diff": "hi\n"}]}}}},
        {"send": {"id": 0, "method": "item/commandExecution/requestApproval", "params": {"threadId": "th1", "command": "curl x", "reason": "Fetch",
                  "networkApprovalContext": {"host": "example.com"}}}},
        {"send": {"id": 1, "method": "item/commandExecution/requestApproval", "params": {"kind": "writeStdin", "cwd": "/tmp",
                  "networkApprovalContext": {"host": "pypi.org"}}}},
        {"send": {"id": "p2", "method": "item/fileChange/requestApproval", "params": {"itemId": "f1", "reason": "Write", "grantRoot": "/data"}}},
        {"send": {"id": 3, "method": "item/fileChange/requestApproval", "params": {"itemId": "unknown", "grantRoot": "/data"}}},
        {"send": {"id": 4, "method": "item/permissions/requestApproval", "params": {"reason": "Needs network", "permissions": {"network": true}}}},
        {"send": {"id": 5, "method": "execCommandApproval", "params": {"command": ["git", 7, "push"], "cwd": "/repo"}}},
        {"send": {"id": 6, "method": "applyPatchApproval", "params": {"fileChanges": {"WORK/z.c": {}, "WORK/b.c": {}, "/abs/c.c": {}}}}},
        {"send": {"id": 7, "method": "applyPatchApproval", "params": {"fileChanges": {"WORK/one.c": {}}}}},
        {"send": {"id": 8, "method": "item/tool/requestUserInput", "params": {}}},
        {"send": {"id": 9, "method": "execCommandApproval", "params": {"threadId": "th-other", "command": ["ls"]}}},
        {"send": {"method": "serverRequest/resolved", "params": {"requestId": 1}}},
        {"send": {"method": "serverRequest/resolved", "params": {"requestId": 42}}},
        {"expect": {"id": 7}},
        {"send": {"method": "turn/completed", "params": {"turn": {"id": "turn-1", "status": "failed",
                  "error": {"message": "You've hit your usage limit.", "codexErrorInfo": "usageLimitExceeded"}}}}}
    ])"));
    Events asked, ended;
    std::vector<std::string> refusals;
    run([&]() -> asio::awaitable<void> {
        auto session = co_await CodexSession::start(launch);
        co_await session->send("Ship it");
        // The first closed approval is number 1, withdrawn after all the requests were sent, so
        // reading this far collects every request before a decision is made.
        asked = co_await eventsThrough<Event::approvalClosed>(*session);
        // Tokens 1 and 3 are left out on purpose. The first is already closed, and the second
        // stays open to show that the end of the turn closes it.
        for (auto [token, allow] : std::vector<std::pair<std::string, bool>>{
                 {"0", true}, {"p2", false}, {"4", true}, {"5", false}, {"6", true}, {"7", false}})
            co_await session->decide(token, allow);
        // Three ways for a token not to be open: already answered, withdrawn by the agent, and
        // never asked for. They fail alike, and the list of answers below shows that none of them
        // sends a reply.
        for (auto token : {"0", "1", "42"}) {
            try {
                co_await session->decide(token, true);
            } catch (const HostError& error) {
                refusals.push_back(error.description);
            }
        }
        ended = co_await eventsThrough<Event::turnEnded>(*session);
        co_await session->shutdown();
        co_await eventsThrough<Event::exited>(*session);
    });
    // Shortens the expected list; files and detail default to empty because several requests have
    // neither.
    auto approval = [&](std::string token, ApprovalKind kind, std::string command, std::string directory,
                        std::string reason, std::vector<std::string> files = {}, std::string detail = "") {
        return Event{Event::approval{NativeApproval{token, kind, command, directory, reason, files, detail}}};
    };
    // A host is put in brackets after a given reason, as in "Fetch (network: example.com)", and
    // becomes the reason itself when there is none. The command array ["git", 7, "push"] keeps its
    // text parts and reads "git push". The text of an added file is shown with a plus sign on its
    // lines. The patch files come out sorted by their shortened paths, so /abs/c.c is before b.c
    // and z.c.
    Events expectedAsked{
        {Event::session{"th1", "gpt-x"}},
        {Event::fileChange{"f1", {{"a.txt", FileChangeKind::add}}, "── a.txt\n+hi\n", ItemStatus::running}},
        approval("0", ApprovalKind::command, "curl x", work(), "Fetch (network: example.com)"),
        approval("1", ApprovalKind::command, "Send input to a running command", "/tmp",
                 "Network access to pypi.org"),
        approval("p2", ApprovalKind::fileChange, "Edit a.txt", work(),
                 "Write Also allows later writes under /data.", {"a.txt"}, "── a.txt\n+hi\n"),
        approval("3", ApprovalKind::fileChange, "Edit 0 files", work(),
                 "Also allows later writes under /data."),
        approval("4", ApprovalKind::permissions, "Grant extra permissions for this turn", work(),
                 "Needs network", {}, R"({"network":true})"),
        approval("5", ApprovalKind::command, "git push", "/repo", ""),
        approval("6", ApprovalKind::fileChange, "Edit 3 files", work(), "", {"/abs/c.c", "b.c", "z.c"}),
        approval("7", ApprovalKind::fileChange, "Edit 1 file", work(), "", {"one.c"}),
        {Event::notice{"The agent asked for something Fern Bright cannot answer "
                       "(item/tool/requestUserInput). It was declined."}},
        {Event::notice{"Declined a request from a session Fern Bright did not start."}},
        {Event::approvalClosed{"1"}},
    };
    EXPECT_EQ(shown(asked), shown(expectedAsked));
    EXPECT_EQ(refusals, std::vector<std::string>(3, "That approval is no longer open"));
    // Stops the test here if the count is wrong, since the next lines take the events by index.
    ASSERT_EQ(ended.size(), 3u) << shown(ended);
    // The usage-limit error in the failed turn yields a limit event ahead of the turn's end. It is
    // taken out and checked by its flag alone, because its observation time is not fixed.
    auto limit = std::get<Event::limit>(ended[0].value)._0;
    EXPECT_TRUE(limit.reached);
    // Open approvals are closed before the turn is reported as ended, so a listener has no open
    // request left when it sees the turn end.
    EXPECT_EQ(shown({ended[1], ended[2]}),
              shown({{Event::approvalClosed{"3"}},
                     {Event::turnEnded{TurnOutcome::failed, "You've hit your usage limit."}}}));

    // Frames without a method are the session's replies. Keying by the dumped id keeps types
    // apart: the number 0 gives the key 0, while the text p2 gives a key with quotes around it.
    std::map<std::string, Json> answers;
    for (const auto& frame : received())
        if (!frame.contains("method")) answers[frame["id"].dump()] = frame;
    // The item approvals answer with accept or decline, and execCommandApproval and
    // applyPatchApproval with approved or denied. Allowed permissions are returned as requested
    // and limited to the turn. The id goes back in its own type, number or text. There is no entry
    // for 1 or 3, since closing an approval sends no reply.
    std::map<std::string, Json> expectedAnswers{
        {"0", Json::parse(R"({"id": 0, "result": {"decision": "accept"}})")},
        {"\"p2\"", Json::parse(R"({"id": "p2", "result": {"decision": "decline"}})")},
        {"4", Json::parse(R"({"id": 4, "result": {"permissions": {"network": true}, "scope": "turn"}})")},
        {"5", Json::parse(R"({"id": 5, "result": {"decision": "denied"}})")},
        {"6", Json::parse(R"({"id": 6, "result": {"decision": "approved"}})")},
        {"7", Json::parse(R"({"id": 7, "result": {"decision": "denied"}})")},
        {"8",
         Json::parse(
             R"({"id": 8, "error": {"code": -32601, "message": "The agent asked for something Fern Bright cannot answer (item/tool/requestUserInput). It was declined."}})")},
        {"9",
         Json::parse(
             R"({"id": 9, "error": {"code": -32601, "message": "Declined a request from a session Fern Bright did not start."}})")},
    };
    EXPECT_EQ(answers, expectedAnswers);
}

// A thread belongs to the session if its turn names the session's own turn as its root. Commands,
// searches and file changes of such a thread are reported with a "Sub-agent" prefix, while its
// messages and the start and end of its turns are not.
TEST_F(CodexSessionTest, ThreadsTheTasksSessionSpawnedAreTheTasks) {
    // The root turn-1 is known here from the reply to turn/start alone; no turn/started arrives
    // for th1, so no start event is expected. Both th2 and th3 name turn-1 and are accepted. th9
    // names turn-8, so its request is declined with a notice and its command is dropped. th2 still
    // reports a finished command after its own turn has completed, so that completion must not cut
    // the thread off.
    auto launch = codex(Json::parse(R"([
        {"expect": {"method": "turn/start"}, "capture": {"t": "/id"}},
        {"send": {"id": "${t}", "result": {"turn": {"id": "turn-1"}}}},
        {"send": {"method": "turn/started", "params": {"threadId": "th2", "turn": {"id": "turn-2", "rootTurnId": "turn-1"}}}},
        {"send": {"method": "turn/started", "params": {"threadId": "th9", "turn": {"id": "turn-9", "rootTurnId": "turn-8"}}}},
        {"send": {"method": "item/started", "params": {"threadId": "th2", "item": {"type": "commandExecution", "id": "c2",
                  "command": "/bin/bash -lc 'echo hi > out.txt'"}}}},
        {"send": {"id": 5, "method": "item/commandExecution/requestApproval", "params": {"threadId": "th2", "itemId": "c2",
                  "command": "echo hi > out.txt"}}},
        {"send": {"id": 6, "method": "execCommandApproval", "params": {"threadId": "th9", "command": ["ls"]}}},
        {"send": {"method": "item/started", "params": {"threadId": "th9", "item": {"type": "commandExecution", "id": "c9", "command": "ls"}}}},
        {"send": {"method": "item/completed", "params": {"threadId": "th2", "item": {"type": "agentMessage", "id": "m2", "text": "Sub-agent words"}}}},
        {"send": {"method": "turn/completed", "params": {"threadId": "th2", "turn": {"id": "turn-2", "status": "completed"}}}},
        {"send": {"method": "item/completed", "params": {"threadId": "th2", "item": {"type": "commandExecution", "id": "c2",
                  "command": "/bin/bash -lc 'echo hi > out.txt'", "status": "completed", "exitCode": 0, "aggregatedOutput": ""}}}},
        {"send": {"method": "turn/started", "params": {"threadId": "th3", "turn": {"id": "turn-3", "rootTurnId": "turn-1"}}}},
        {"send": {"method": "item/completed", "params": {"threadId": "th3", "item": {"type": "webSearch", "id": "w3", "query": "q"}}}},
        {"send": {"method": "item/started", "params": {"threadId": "th3", "item": {"type": "fileChange", "id": "f3", "changes": [
                  {"path": "a.txt", "kind": {"type": "update"}, "diff": "@@ -1 +1 @@\n-a\n+b"}]}}}},
        {"send": {"method": "item/completed", "params": {"threadId": "th3", "item": {"type": "fileChange", "id": "f3", "status": "completed", "changes": [
                  {"path": "a.txt", "kind": {"type": "update"}, "diff": "@@ -1 +1 @@\n-a\n+b"}]}}}},
        {"send": {"method": "turn/completed", "params": {"threadId": "th1", "turn": {"id": "turn-1", "status": "completed"}}}}
    ])"));
    Events events;
    run([&]() -> asio::awaitable<void> {
        auto session = co_await CodexSession::start(launch);
        co_await session->send("Delegate it");
        // This reads on past the completion of th2's turn, since that yields no event, and stops
        // when th1's turn completes.
        events = co_await eventsThrough<Event::turnEnded>(*session);
        co_await session->shutdown();
        co_await eventsThrough<Event::exited>(*session);
    });
    // The card stays open to the end of the turn, which closes it.
    Events expected{
        {Event::session{"th1", "gpt-x"}},
        {Event::commandStarted{"c2", "Sub-agent · echo hi > out.txt", work()}},
        {Event::approval{
            NativeApproval{"5", ApprovalKind::command, "echo hi > out.txt", work(), "", {}, ""}}},
        {Event::notice{"Declined a request from a session Fern Bright did not start."}},
        {Event::commandFinished{"c2", "Sub-agent · echo hi > out.txt", 0, "", std::nullopt, ItemStatus::ok}},
        {Event::commandFinished{"w3", "Sub-agent · Web search · q", std::nullopt, "", std::nullopt,
                                ItemStatus::ok}},
        {Event::fileChange{"f3",
                           {FileTouch{"Sub-agent · a.txt", FileChangeKind::update}},
                           "── a.txt\n@@ -1 +1 @@\n-a\n+b\n",
                           ItemStatus::running}},
        {Event::fileChange{"f3",
                           {FileTouch{"Sub-agent · a.txt", FileChangeKind::update}},
                           "── a.txt\n@@ -1 +1 @@\n-a\n+b\n",
                           ItemStatus::ok}},
        {Event::approvalClosed{"5"}},
        {Event::turnEnded{TurnOutcome::completed, ""}},
    };
    // The shell wrapper is removed from the reported command, so /bin/bash -lc 'echo hi > out.txt'
    // appears as the command inside it. The prefix goes on the file name but not on the heading in
    // the diff, and the approval shows its command without one.
    EXPECT_EQ(shown(events), shown(expected));
}

// Covers two paths that need no turn: usage reports reaching the limit event, and a permission
// request that is turned down.
TEST_F(CodexSessionTest, TheUsageReadAndItsUpdatesFeedTheLimitAndDeniedPermissionsGrantNothing) {
    auto opening = codexHandshake();
    // The reply to the read reports 20 percent. The first update repeats it and yields no event,
    // which is why two limit events are expected from three reports. The second update brings just
    // the weekly window, and the 5-hour one is kept. The script then waits for the answer to
    // request 0 before it writes "bye" and exits.
    for (auto& step : Json::parse(R"([
        {"expect": {"method": "account/rateLimits/read"}, "capture": {"r": "/id"}},
        {"send": {"id": "${r}", "result": {"rateLimits": {"primary": {"usedPercent": 20, "windowDurationMins": 300}}}}},
        {"send": {"method": "account/rateLimits/updated", "params": {"rateLimits": {"primary": {"usedPercent": 20, "windowDurationMins": 300}}}}},
        {"send": {"method": "account/rateLimits/updated", "params": {"rateLimits": {"secondary": {"usedPercent": 35, "windowDurationMins": 10080}}}}},
        {"send": {"id": 0, "method": "item/permissions/requestApproval", "params": {}}},
        {"expect": {"id": 0}},
        {"stderr": "bye\n"},
        {"exit": 4}
    ])"))
        opening.push_back(step);
    // The steps are already part of the opening, so none are added here.
    auto launch = codex(Json::array(), AccessMode::askAlways, opening);
    Events asked, events;
    run([&]() -> asio::awaitable<void> {
        auto session = co_await CodexSession::start(launch);
        // Both limit events come before the approval, so they are collected by the same read.
        asked = co_await eventsThrough<Event::approval>(*session);
        co_await session->decide("0", false);
        events = co_await eventsThrough<Event::exited>(*session);
    });
    std::vector<UsageWindow> primary{{"primary", "5-hour", 20, std::nullopt, 300}};
    // The second event is expected to hold both windows, and its headline moves to the weekly one
    // because 35 is above 20.
    std::vector<UsageWindow> both{primary[0], {"secondary", "weekly", 35, std::nullopt, 10080}};
    // A request that names no permissions still opens an approval, with "{}" as its detail.
    EXPECT_EQ(shown(timeless(asked)),
              shown({{Event::session{"th1", "gpt-x"}},
                     {Event::limit{UsageLimit{false, 20, std::nullopt, "5-hour", Date{}, primary}}},
                     {Event::limit{UsageLimit{false, 35, std::nullopt, "weekly", Date{}, both}}},
                     {Event::approval{NativeApproval{"0",
                                                     ApprovalKind::permissions,
                                                     "Grant extra permissions for this turn",
                                                     work(),
                                                     "",
                                                     {},
                                                     "{}"}}}}));
    // After a completed start, the exit event carries the last error line by itself, without the
    // general sentence used for a failed start.
    EXPECT_EQ(shown(events), shown({{Event::exited{"bye"}}}));
    auto frames = received();
    // The session's own requests have no result field, so the first frame with one is the answer
    // to the permission request.
    auto answer =
        std::find_if(frames.begin(), frames.end(), [](const Json& f) { return f.contains("result"); });
    // The iterator is dereferenced next, so a missing answer has to stop the test here.
    ASSERT_NE(answer, frames.end());
    // Turning permissions down is not an error or a decline word: the reply has the same shape as
    // a grant, with an empty set.
    EXPECT_EQ(*answer, Json::parse(R"({"id": 0, "result": {"permissions": {}, "scope": "turn"}})"));
}

// A user cannot judge a command that isn't shown, so such a request is refused without being put
// to them.
TEST_F(CodexSessionTest, ACommandRequestThatShowsNoCommandIsDeclinedAsOneItCannotRead) {
    // Request 1 gives a reason but no command, and the command array of request 2 has no text in
    // it, so both are refused. Request 3 has no command either, but it names a host, which is
    // enough to ask about. The last expect keeps the turn open until that one is decided.
    auto launch = codex(Json::parse(R"([
        {"expect": {"method": "turn/start"}, "capture": {"t": "/id"}},
        {"send": {"id": "${t}", "result": {"turn": {"id": "turn-1"}}}},
        {"send": {"id": 1, "method": "item/commandExecution/requestApproval", "params": {"reason": "Build"}}},
        {"send": {"id": 2, "method": "execCommandApproval", "params": {"command": [7]}}},
        {"send": {"id": 3, "method": "item/commandExecution/requestApproval", "params": {"networkApprovalContext": {"host": "pypi.org"}}}},
        {"expect": {"id": 3}},
        {"send": {"method": "turn/completed", "params": {"turn": {"id": "turn-1", "status": "completed"}}}}
    ])"),
                        AccessMode::supervised);
    Events asked;
    run([&]() -> asio::awaitable<void> {
        auto session = co_await CodexSession::start(launch);
        co_await session->send("Build it");
        // Requests are handled in the order sent, so the two refusals have already produced their
        // notices when the first approval appears.
        asked = co_await eventsThrough<Event::approval>(*session);
        co_await session->decide("3", false);
        co_await eventsThrough<Event::turnEnded>(*session);
        co_await session->shutdown();
    });
    // The same sentence is used twice, as the notice to the user and as the error message to the
    // agent, so both checks build it here.
    auto declined = [](const std::string& method) {
        return "The agent asked for something Fern Bright cannot answer (" + method + "). It was declined.";
    };
    // A request for a host still names what it asks for.
    Events expectedAsked{
        {Event::session{"th1", "gpt-x"}},
        {Event::notice{declined("item/commandExecution/requestApproval")}},
        {Event::notice{declined("execCommandApproval")}},
        {Event::approval{NativeApproval{
            "3", ApprovalKind::command, "Run a command", work(), "Network access to pypi.org", {}, ""}}},
    };
    EXPECT_EQ(shown(asked), shown(expectedAsked));
    // Collects the replies by id, so the comparison below also fails if a request was answered
    // that should not have been or got no answer.
    std::map<std::string, Json> answers;
    for (const auto& frame : received())
        if (!frame.contains("method")) answers[frame["id"].dump()] = frame;
    auto refusal = [](int id, const std::string& text) {
        return Json{{"id", id}, {"error", {{"code", -32601}, {"message", text}}}};
    };
    // The refused requests get an error and no decision, while the one the user turned down gets
    // an ordinary decline. The agent can tell the two apart.
    std::map<std::string, Json> expected{
        {"1", refusal(1, declined("item/commandExecution/requestApproval"))},
        {"2", refusal(2, declined("execCommandApproval"))},
        {"3", Json::parse(R"({"id": 3, "result": {"decision": "decline"}})")},
    };
    EXPECT_EQ(answers, expected);
}

} // namespace
} // namespace fb
