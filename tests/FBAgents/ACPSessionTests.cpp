/*
 * Runs a session object against a scripted agent process and checks both sides of the talk. A test
 * builds a JSON list of steps for the peer (expect a frame and capture its id, send a frame, write
 * to stderr, exit), launches it, and drives the session from a coroutine given to run(). The
 * events read from the session are then compared with a written-out list, and the frames the peer
 * got are looked up through sent() or received(). Script order matters: an expect step holds back
 * what follows it until the session has sent the matching frame, which is how the tests fix the
 * order of otherwise concurrent work.
 */
#include "ACPPeer.hpp"

#include "FBCore/HostError.hpp"

#include <asio/detached.hpp>
#include <gmock/gmock.h>

namespace fb {
namespace {

using testing::only;
using testing::shown;
using Event = AgentEvent;
using Events = std::vector<AgentEvent>;
using Json = nlohmann::json;

// Adds the JSON builders for option lists and permission requests, and two drivers that differ in
// where they stop reading. opened() sends no message and reads after the shutdown until the stream
// ends, so it sees the exit event; oneTurn() stops at the end of the turn and shuts down
// afterwards, so it does not.
class ACPSessionTest : public testing::ACPPeerTest {
protected:
    // The id doubles as the category, and a value doubles as its display name, so these tests
    // cannot tell which of the two the session matches on. For example option("mode", "build",
    // {"build", "plan"}) is an option with id and category "mode", currently "build", with two
    // choices.
    static Json option(const std::string& id, const std::string& current, std::vector<std::string> values) {
        // Started as an explicit array because a default Json is null: with no values it would
        // stay null rather than become an empty list.
        Json list = Json::array();
        for (const auto& value : values)
            list.push_back({{"value", value}, {"name", value}});
        return {{"id", id}, {"category", id}, {"currentValue", current}, {"options", list}};
    }
    /// Answers the next session/set_config_option with the result.
    static Json chosen(Json result = Json::object()) {
        // Two steps: the first stores the id of the incoming request under the name c, the second
        // puts it back through ${c}, so the reply matches whatever id the session picked. One call
        // answers one request, so a script needs as many of these as the session makes choices.
        return Json::array(
            {{{"expect", {{"method", "session/set_config_option"}}}, {"capture", {{"c", "/id"}}}},
             {{"send", {{"jsonrpc", "2.0"}, {"id", "${c}"}, {"result", result}}}}});
    }
    // Null options stand for the usual three: allow once, allow always and reject once. The
    // request id is fixed to "r1", so a script with more than one request has to overwrite
    // step["send"]["id"], or the replies could not be told apart.
    static Json permission(Json call, Json options = nullptr) {
        if (options.is_null())
            options = Json::array({{{"optionId", "yes"}, {"kind", "allow_once"}, {"name", "Allow"}},
                                   {{"optionId", "always"}, {"kind", "allow_always"}, {"name", "Always"}},
                                   {{"optionId", "no"}, {"kind", "reject_once"}, {"name", "Reject"}}});
        return {{"send",
                 {{"jsonrpc", "2.0"},
                  {"id", "r1"},
                  {"method", "session/request_permission"},
                  {"params", {{"sessionId", "S"}, {"toolCall", call}, {"options", options}}}}}};
    }
    /// All events of a session that is started, shut down and read to its end.
    Events opened(const AgentLaunch& made) {
        Events events;
        run([&]() -> asio::awaitable<void> {
            auto session = co_await start(made);
            // The shutdown comes before the first read. Events reported during the start are still
            // delivered afterwards, and the loop ends when next() gives nothing, which takes in
            // the final exit event too.
            co_await session->shutdown();
            while (auto event = co_await session->events().next())
                events.push_back(*event);
        });
        return events;
    }
    /// Sends one message and reads the turn to its end, answering every approval with `allow`; the approvals
    /// asked, and every event read.
    std::pair<std::vector<NativeApproval>, Events> oneTurn(const AgentLaunch& made, bool allow) {
        // Filled inside the coroutine by reference and read after run() returns, so both
        // containers have to live outside it.
        std::vector<NativeApproval> asked;
        Events events;
        run([&]() -> asio::awaitable<void> {
            auto session = co_await start(made);
            co_await session->send("go");
            while (auto event = co_await session->events().next()) {
                events.push_back(*event);
                // The decision is awaited before the next event is read. The scripts make the
                // agent wait for its reply before it answers the prompt, so a question left
                // undecided would keep the turn from ending and this loop from finishing.
                if (auto* approval = std::get_if<Event::approval>(&event->value)) {
                    asked.push_back(approval->_0);
                    co_await session->decide(approval->_0.token, allow);
                }
                // The stream stays open after a turn because the session could take another
                // message, so waiting for it to end here would hang. The shutdown below follows
                // once the turn is over.
                if (std::holds_alternative<Event::turnEnded>(event->value)) break;
            }
            co_await session->shutdown();
        });
        return {std::move(asked), std::move(events)};
    }
};

// Follows the start from the first request to the close: three settings are chosen in the order
// model, effort, mode, and the frames sent are checked along with the events.
TEST_F(ACPSessionTest, HandshakeOpensASessionAndPicksModelEffortAndPlanMode) {
    auto options =
        Json::array({option("model", "o3", {"o3", "gpt-5"}), option("thought_level", "low", {"low", "high"}),
                     option("mode", "build", {"build", "plan"})});
    // The reply to the model choice carries the whole option list again with gpt-5 as the current
    // value, while the two later replies are empty objects, which the session has to accept as
    // well.
    auto after = options;
    after[0]["currentValue"] = "gpt-5";
    // The close capability is present but null, and session/close is still expected at the end:
    // the key being there is enough. Read-only access is what leads to the third choice, switching
    // the mode option from build to plan.
    auto made =
        launch(AgentKind::opencode,
               steps({opening({{"agentCapabilities", {{"sessionCapabilities", {{"close", nullptr}}}}}},
                              {{"configOptions", options}}),
                      chosen({{"configOptions", after}}),
                      chosen(),
                      chosen(),
                      {{"expect", {{"method", "session/close"}}}, {"capture", {{"x", "/id"}}}},
                      {{"send", {{"jsonrpc", "2.0"}, {"id", "${x}"}, {"result", nullptr}}}}}),
               AccessMode::readOnly);
    // The leading space and the capitals test the matching: " GPT-5" has to find the listed
    // "gpt-5", and it is the listed spelling that goes to the agent.
    made.model = " GPT-5";
    // The option has low and high, with nothing between. The session settles on high and says so
    // in a notice instead of failing the start.
    made.effort = "medium";
    auto events = opened(made);

    EXPECT_EQ(only<Event::session>(events), (std::vector<Event::session>{{"S", "gpt-5"}})) << shown(events);
    EXPECT_EQ(only<Event::notice>(events),
              (std::vector<Event::notice>{
                  {"This model has no “medium” effort level. The nearest it has, “high”, is used."}}));
    auto initialize = sent("initialize").at(0);
    EXPECT_EQ(initialize["jsonrpc"], "2.0");
    EXPECT_EQ(initialize["params"]["protocolVersion"], 1);
    // The client offers neither file access nor a terminal, which agrees with fs/read_text_file
    // being turned down in AnAskedStepShowsWhatItWouldDo.
    EXPECT_EQ(initialize["params"]["clientCapabilities"],
              Json::parse(R"({"fs":{"readTextFile":false,"writeTextFile":false},"terminal":false})"));
    EXPECT_EQ(initialize["params"]["clientInfo"]["name"], "fern_bright");
    EXPECT_EQ(sent("session/new").at(0)["params"],
              (Json{{"cwd", root / "work"}, {"mcpServers", Json::array()}}));
    // Collected in the order sent, so the comparison checks the sequence of the choices as well as
    // their values.
    std::vector<Json> choices;
    for (const auto& frame : sent("session/set_config_option"))
        choices.push_back(frame["params"]);
    EXPECT_EQ(choices,
              (std::vector<Json>{{{"sessionId", "S"}, {"configId", "model"}, {"value", "gpt-5"}},
                                 {{"sessionId", "S"}, {"configId", "thought_level"}, {"value", "high"}},
                                 {{"sessionId", "S"}, {"configId", "mode"}, {"value", "plan"}}}));
    EXPECT_EQ(sent("session/close").at(0)["params"], (Json{{"sessionId", "S"}}));
}

// A model missing from the list is still tried. "acct/flash" goes out as the JSON text
// ["acct","flash"], the form this agent uses for its own values, while the session event shows the
// readable form with the slash.
TEST_F(ACPSessionTest, AModelNotListedIsSentInTheAgentsOwnSpelling) {
    auto offered = Json::array({option("model", "a/b", {"a/b"})});
    // The agent's reply makes the unlisted value current without adding it to the choices, so the
    // model counts as accepted although the list still holds a/b alone.
    auto after = Json::array({option("model", R"(["acct","flash"])", {"a/b"})});
    auto made =
        launch(AgentKind::dsh,
               steps({opening({}, {{"configOptions", offered}}), chosen({{"configOptions", after}})}));
    made.model = "acct/flash";
    auto events = opened(made);
    EXPECT_EQ(only<Event::session>(events), (std::vector<Event::session>{{"S", "acct/flash"}}))
        << shown(events);
    EXPECT_EQ(sent("session/set_config_option").at(0)["params"]["value"], R"(["acct","flash"])");
}

// Runs the same launch twice, fresh and resumed. The fresh session gets the notice between the
// session event and the exit; the resumed one, which takes up session "old", gets none.
TEST_F(ACPSessionTest, DeepSeekHarnessAskingAlwaysIsToldItRunsAsSupervisedUnlessResumed) {
    const std::string told =
        "DeepSeek Harness has no way to ask before each command or edit, so this task runs the "
        "way a supervised one does: free inside its worktree, and kept there and off the "
        "network by Fern Bright’s sandbox.";
    auto resumable = Json{{"agentCapabilities", {{"sessionCapabilities", {{"resume", Json::object()}}}}}};
    // The expect step also matches the parameters, so the script goes on only if the session asks
    // to resume "old". The reply is an empty object without a session id, hence the id in the
    // session event has to be the one that was asked for.
    auto resumed =
        Json::array({{{"expect", {{"method", "initialize"}}}, {"capture", {{"i", "/id"}}}},
                     {{"send", {{"jsonrpc", "2.0"}, {"id", "${i}"}, {"result", resumable}}}},
                     {{"expect", {{"method", "session/resume"}, {"params", {{"sessionId", "old"}}}}},
                      {"capture", {{"n", "/id"}}}},
                     {{"send", {{"jsonrpc", "2.0"}, {"id", "${n}"}, {"result", Json::object()}}}}});
    for (std::string_view resume : {"", "old"}) {
        auto made = launch(AgentKind::dsh, resume.empty() ? opening() : resumed, AccessMode::askAlways);
        made.resume = resume;
        made.home.clear();
        auto events = opened(made);
        // The model is empty in both runs because no configuration options are offered. The exit
        // event is part of the list because opened() reads to the end of the stream.
        Events expected = {{Event::session{resume.empty() ? "S" : "old", ""}}};
        if (resume.empty()) expected.push_back({Event::notice{told}});
        expected.push_back({Event::exited{"The agent process exited"}});
        EXPECT_EQ(shown(events), shown(expected)) << resume;
    }
}

// Covers the ways a start can fail, each with the exact sentence the user gets. They share the
// opening "OpenCode did not start:", so a change to that wording touches the whole table.
TEST_F(ACPSessionTest, HandshakeFailuresNameTheAgentAndItsLastErrorLine) {
    std::vector<std::string> values;
    // Gives m1 to m9, a list long enough that the refusal states how many there are instead of
    // naming them. The case with two values, by contrast, has them spelled out.
    for (int i = 1; i <= 9; ++i)
        values.push_back("m" + std::to_string(i));
    // An empty model or resume means that the launch does not ask for one. The name is used to
    // label a failing comparison.
    struct Case {
        std::string name;
        Json steps;
        std::string model;
        std::string resume;
        std::string sentence;
    };
    // The agent turns the choice down with an error. The two cases that use it show that an
    // unlisted model is sent first, and that the sentence about the offered models is made after
    // the refusal.
    auto refusedChoice =
        Json::array({{{"expect", {{"method", "session/set_config_option"}}}, {"capture", {{"c", "/id"}}}},
                     {{"send",
                       {{"jsonrpc", "2.0"},
                        {"id", "${c}"},
                        {"error", {{"code", -32602}, {"message", "unknown model"}}}}}}});
    // In the first case stderr ends in a blank line, and the sentence quotes the last line with
    // text, not "warming up". In the "no resume" case the agent also wrote to stderr, but it had
    // not exited, so that line stays out of the sentence. The value ["b","c"] is shown to the user
    // as b/c.
    const std::vector<Case> cases = {
        {"exits",
         Json::array({{{"expect", {{"method", "initialize"}}}},
                      {{"stderr", "warming up\nError: no provider configured\n\n"}},
                      {{"exit", 3}}}),
         "", "", "OpenCode did not start: The agent process exited — Error: no provider configured"},
        {"no session", opening({}, {{"sessionId", ""}}), "", "",
         "OpenCode did not start: it opened no session"},
        {"no resume",
         Json::array(
             {{{"expect", {{"method", "initialize"}}}, {"capture", {{"i", "/id"}}}},
              {{"stderr", "still running\n"}},
              {{"send",
                {{"jsonrpc", "2.0"},
                 {"id", "${i}"},
                 {"result", {{"agentCapabilities", {{"sessionCapabilities", {{"close", true}}}}}}}}}}}),
         "", "old", "OpenCode did not start: it cannot continue an earlier session"},
        {"no model option", opening(), "gpt-5", "", "OpenCode did not start: it offers no choice of model"},
        {"model not offered",
         steps({opening({}, {{"configOptions", Json::array({option("model", "a", {"a", "[\"b\",\"c\"]"})})}}),
                refusedChoice}),
         "gpt-5", "", "OpenCode did not start: it has no model “gpt-5”. It offers a, b/c."},
        {"model among many",
         steps(
             {opening({}, {{"configOptions", Json::array({option("model", "m1", values)})}}), refusedChoice}),
         "gpt-5", "", "OpenCode did not start: it has no model “gpt-5”. Choose one of the 9 it lists."},
    };
    for (const auto& c : cases) {
        auto made = launch(AgentKind::opencode, c.steps);
        made.model = c.model;
        made.resume = c.resume;
        EXPECT_EQ(failedStart(made), c.sentence) << c.name;
    }
}

// One turn with the main kinds of update, each placed to show a rule about merging, repeating or
// dropping. The expected list below is complete, so an extra event fails the test just as a
// lacking one does.
TEST_F(ACPSessionTest, ATurnStreamsMessagesReasoningToolCallsPlansAndUsage) {
    std::string work = root / "work";
    // Call t1 is announced without a command and gets one in its next update. The output then
    // arrives as the whole text so far: "a", then "ab", then "xyz", which does not continue "ab".
    // After it has finished, a late "failed" for t1 arrives and must change nothing.
    auto made = launch(
        AgentKind::opencode,
        steps(
            {opening(), awaitPrompt(),
             update({{"sessionUpdate", "agent_thought_chunk"},
                     {"content", {{"type", "text"}, {"text", "thinking"}}}}),
             update({{"sessionUpdate", "agent_message_chunk"},
                     {"messageId", "m1"},
                     {"content", {{"text", "Hello "}}}}),
             update({{"sessionUpdate", "agent_message_chunk"},
                     {"messageId", "m1"},
                     {"content", {{"text", "there"}}}}),
             update({{"sessionUpdate", "tool_call"},
                     {"toolCallId", "t1"},
                     {"title", "bash"},
                     {"kind", "execute"},
                     {"status", "pending"}}),
             update({{"sessionUpdate", "tool_call_update"},
                     {"toolCallId", "t1"},
                     {"rawInput", {{"command", "make test"}}}}),
             update({{"sessionUpdate", "tool_call_update"},
                     {"toolCallId", "t1"},
                     {"content",
                      Json::array({{{"type", "content"}, {"content", {{"type", "text"}, {"text", "a"}}}}})}}),
             update({{"sessionUpdate", "tool_call_update"},
                     {"toolCallId", "t1"},
                     {"rawOutput", {{"output", "ab"}}}}),
             update({{"sessionUpdate", "tool_call_update"},
                     {"toolCallId", "t1"},
                     {"rawOutput", {{"output", "xyz"}}}}),
             update({{"sessionUpdate", "tool_call_update"},
                     {"toolCallId", "t1"},
                     {"status", "completed"},
                     {"rawOutput", {{"metadata", {{"exit", 2}}}}}}),
             update({{"sessionUpdate", "tool_call"},
                     {"toolCallId", "t2"},
                     {"title", "edit"},
                     {"kind", "edit"},
                     {"status", "in_progress"},
                     {"rawInput", {{"filePath", work + "/a.txt"}, {"oldString", "x"}, {"newString", "y"}}}}),
             update({{"sessionUpdate", "tool_call_update"}, {"toolCallId", "t2"}, {"status", "completed"}}),
             update({{"sessionUpdate", "tool_call_update"}, {"toolCallId", "t1"}, {"status", "failed"}}),
             update({{"sessionUpdate", "plan"},
                     {"entries", Json::array({{{"content", "one"}, {"status", "in_progress"}},
                                              {{"content", ""}},
                                              {{"content", "two"}, {"status", "later"}}})}}),
             update({{"sessionUpdate", "usage_update"}, {"used", 10}, {"size", 100}}),
             update({{"sessionUpdate", "usage_update"}, {"used", 10}, {"size", 0}}),
             update({{"sessionUpdate", "agent_message_chunk"},
                     {"messageId", "m2"},
                     {"content", {{"text", "Done."}}}}),
             answer({{"stopReason", "end_turn"}})}));
    auto events = turn(made);
    // The edit names its file by absolute path below the worktree, and both the diff heading and
    // the file list show it relative to the worktree.
    std::string diff = "── a.txt\n@@\n-x\n+y\n";
    // Two usage updates are sent but one event is expected. The second repeats the 10 used tokens
    // with a size of 0, which must neither wipe out the window of 100 nor cause another event.
    Usage usage;
    usage.totalTokens = 10;
    usage.contextWindow = 100;
    // Message ids are the session id and a running number (S/0, S/1), not the agent's m1 and m2.
    // Output "ab" after "a" yields the piece "b"; "xyz" yields no piece but is the final output.
    // Exit status 2 makes the command failed although the call was reported completed. In the
    // plan, the entry with empty text is dropped and the unknown status "later" becomes pending.
    Events expected = {
        {Event::session{"S", ""}},
        {Event::turnStarted{}},
        {Event::reasoning{"S/r0", "thinking"}},
        {Event::messageDelta{"S/0", "Hello "}},
        {Event::messageDelta{"S/0", "there"}},
        {Event::message{"S/0", "Hello there"}},
        {Event::commandStarted{"t1", "make test", work}},
        {Event::commandOutput{"t1", "a"}},
        {Event::commandOutput{"t1", "b"}},
        {Event::commandFinished{"t1", "make test", 2, "xyz", 0, ItemStatus::failed}},
        {Event::fileChange{"t2", {{"a.txt", FileChangeKind::update}}, diff, ItemStatus::running}},
        {Event::fileChange{"t2", {{"a.txt", FileChangeKind::update}}, diff, ItemStatus::ok}},
        {Event::plan{{{"one", PlanStep::Status::inProgress}, {"two", PlanStep::Status::pending}}}},
        {Event::usage{usage}},
        {Event::messageDelta{"S/1", "Done."}},
        {Event::message{"S/1", "Done."}},
        {Event::turnEnded{TurnOutcome::completed, ""}},
    };
    EXPECT_EQ(shown(events), shown(expected));
    EXPECT_EQ(sent("session/prompt").at(0)["params"],
              Json::parse(R"({"sessionId":"S","prompt":[{"type":"text","text":"go"}]})"));
}

// Writes five files that the agent reports as done and checks which of the reports are believed.
TEST_F(ACPSessionTest, AWriteOutsideTheWorktreeReportedDoneNeverHappened) {
    // Outside the worktree the cage keeps the machine unchanged (its /tmp and OpenCode's folders are the
    // sandbox's own): what OpenCode reports written elsewhere was not.
    std::string work = root / "work";
    std::string outside = root / "outside.txt";
    // This lies in the agent's own data folder. The agent may write there, but in a folder that
    // belongs to the sandbox, so the real file is unchanged and the report counts as failed like
    // the other outside paths.
    std::string own = root / "home/data/opencode/note.txt";
    // Two updates for one call: it starts with the path and the content, then completes with a
    // success text. That text is the same for the five files, so the verdict can come from the
    // path alone.
    auto write = [](const std::string& id, const std::string& path) {
        return Json::array(
            {update({{"sessionUpdate", "tool_call"},
                     {"toolCallId", id},
                     {"title", "write"},
                     {"kind", "edit"},
                     {"status", "in_progress"},
                     {"rawInput", {{"filePath", path}, {"content", "hi\n"}}}}),
             update({{"sessionUpdate", "tool_call_update"},
                     {"toolCallId", id},
                     {"status", "completed"},
                     {"content",
                      Json::array({{{"type", "content"},
                                    {"content", {{"type", "text"}, {"text", "Wrote file successfully."}}}}})},
                     {"rawOutput", {{"output", "Wrote file successfully."}}}})});
    };
    // The paths cover absolute and relative forms on both sides of the border: "../escape.txt" is
    // relative but leads out of the worktree, and work + "/in.txt" is absolute but lies inside.
    auto events =
        turn(launch(AgentKind::opencode,
                    steps({opening(), awaitPrompt(), write("w1", outside), write("w2", "../escape.txt"),
                           write("w3", work + "/in.txt"), write("w4", "in2.txt"), write("w5", own),
                           answer({{"stopReason", "end_turn"}})})));
    // It begins with a line break and is appended to a diff that already ends in one, which puts a
    // blank line between the diff and the sentence.
    std::string never =
        "\nFern Bright's sandbox keeps OpenCode from changing this file, so this change never "
        "happened.\n";
    auto diff = [](const std::string& path) { return "── " + path + "\n+hi\n"; };
    Events expected;
    // The path column holds what the user sees: w3 was written as an absolute path and is shown as
    // in.txt, while paths outside the worktree keep the form the agent gave.
    for (const auto& [id, path, status] : std::vector<std::tuple<std::string, std::string, ItemStatus>>{
             {"w1", outside, ItemStatus::failed},
             {"w2", "../escape.txt", ItemStatus::failed},
             {"w3", "in.txt", ItemStatus::ok},
             {"w4", "in2.txt", ItemStatus::ok},
             {"w5", own, ItemStatus::failed}}) {
        std::vector<FileTouch> files{{path, FileChangeKind::add}};
        expected.push_back({Event::fileChange{id, files, diff(path), ItemStatus::running}});
        // The running event has the plain diff for all five files. The sentence and the failed
        // status come with the completion, since before that the agent has not claimed anything.
        expected.push_back(
            {Event::fileChange{id, files, diff(path) + (status == ItemStatus::ok ? "" : never), status}});
    }
    // The other events of the turn are left out, so this test does not depend on their number or
    // order.
    Events changes;
    std::copy_if(events.begin(), events.end(), std::back_inserter(changes), [](const AgentEvent& event) {
        return std::holds_alternative<Event::fileChange>(event.value);
    });
    EXPECT_EQ(shown(changes), shown(expected));
}

// Maps the agent's stop reasons to the outcome of the turn. A missing reason, or one that is not a
// string, counts as completed, and the two limits also count as completed but are preceded by a
// notice that invites a follow-up.
TEST_F(ACPSessionTest, ThePromptsAnswerEndsTheTurn) {
    struct Case {
        Json reply; ///< the result, or an object with "error"
        // The events expected between the start and the end of the turn; empty for the reasons
        // that need no explanation.
        Events before;
        Event::turnEnded end;
    };
    // The last case pins the cut of long errors: of 1300 characters the first 1200 stay, followed
    // by a line break and an ellipsis.
    const std::vector<Case> cases = {
        {{{"stopReason", "end_turn"}}, {}, {TurnOutcome::completed, ""}},
        {Json::object(), {}, {TurnOutcome::completed, ""}},
        {{{"stopReason", 5}}, {}, {TurnOutcome::completed, ""}},
        {{{"stopReason", "cancelled"}}, {}, {TurnOutcome::interrupted, ""}},
        {{{"stopReason", "refusal"}}, {}, {TurnOutcome::failed, "The model refused to go on."}},
        {{{"stopReason", "max_tokens"}},
         {{Event::notice{
             "The model stopped at the longest answer it can give. Send a follow-up to let it go on."}}},
         {TurnOutcome::completed, ""}},
        {{{"stopReason", "max_turn_requests"}},
         {{Event::notice{"OpenCode stopped after as many steps as it takes in one turn. Send a follow-up to "
                         "let it go on."}}},
         {TurnOutcome::completed, ""}},
        {{{"error", {{"code", -32603}, {"message", std::string(1300, 'e')}}}},
         {},
         {TurnOutcome::failed, std::string(1200, 'e') + "\n…"}},
    };
    for (const auto& c : cases) {
        // A reply with an "error" key is sent as a JSON-RPC error, built by hand here; anything
        // else goes through answer() as a result. Both need awaitPrompt() earlier in the script,
        // because the id of the prompt has to be known by then.
        Json reply = c.reply.contains("error")
                         ? Json{{"send", {{"jsonrpc", "2.0"}, {"id", "${p}"}, {"error", c.reply["error"]}}}}
                         : answer(c.reply);
        auto events = turn(launch(AgentKind::opencode, steps({opening(), awaitPrompt(), reply})));
        Events expected = {{Event::session{"S", ""}}, {Event::turnStarted{}}};
        expected.insert(expected.end(), c.before.begin(), c.before.end());
        expected.push_back({c.end});
        EXPECT_EQ(shown(events), shown(expected)) << c.reply.dump();
    }
}

// Calls the operations at moments when they cannot be carried out: interrupting before a turn,
// sending during one, deciding an unknown approval, and sending after the process has exited.
TEST_F(ACPSessionTest, RefusalsOfTheSessionsOperations) {
    // The agent answers the cancel with end_turn rather than cancelled, and the turn then counts
    // as completed. The exit afterwards ends the event stream, which is what lets the reading loop
    // below finish.
    auto made = launch(AgentKind::opencode, steps({opening(),
                                                   awaitPrompt(),
                                                   {{"expect", {{"method", "session/cancel"}}}},
                                                   answer({{"stopReason", "end_turn"}}),
                                                   {{"exit", 0}}}));
    std::vector<std::string> refusals;
    Events events;
    run([&]() -> asio::awaitable<void> {
        auto session = co_await start(made);
        // Notes the error text of an operation, or an empty string if it went through. One entry
        // per call keeps the list aligned, so a refusal that fails to come shows up at its own
        // place in the comparison.
        auto refused = [&](asio::awaitable<void> operation) -> asio::awaitable<void> {
            try {
                // An asio coroutine does not begin until it is awaited, so an error thrown in its
                // body surfaces here inside the try and not where the argument was written. The
                // move is needed because an awaitable cannot be copied.
                co_await std::move(operation);
                refusals.push_back("");
            } catch (const HostError& error) {
                refusals.push_back(error.description);
            }
        };
        co_await refused(session->interrupt());
        co_await session->send("first");
        co_await refused(session->send("second"));
        co_await refused(session->decide("nothing", true));
        co_await session->interrupt(); // an error after the cancel would end it interrupted
        // Reading to the end makes sure that the session has noticed the exit before the third
        // message is tried; otherwise the refusal could be a different one.
        while (auto event = co_await session->events().next())
            events.push_back(*event);
        co_await refused(session->send("third"));
    });
    EXPECT_EQ(refusals, (std::vector<std::string>{
                            "No turn is in progress", "OpenCode is still working on the last message",
                            "That approval is no longer open", "The agent process is no longer running"}));
    EXPECT_EQ(only<Event::turnStarted>(events).size(), 1u);
    EXPECT_EQ(only<Event::turnEnded>(events), (std::vector<Event::turnEnded>{{TurnOutcome::completed, ""}}));
    // The refused second and third messages must not reach the agent, so a single prompt is what
    // the peer has seen.
    EXPECT_EQ(sent("session/prompt").size(), 1u);
}

// Puts the stop between the start of a turn and the arrival of its prompt. The interrupt must be
// accepted, the send must still succeed, and the turn must end as interrupted.
TEST_F(ACPSessionTest, AnInterruptWhileThePromptIsBeingSentCancelsTheTurn) {
    auto made = launch(AgentKind::opencode, steps({opening(),
                                                   awaitPrompt(),
                                                   {{"expect", {{"method", "session/cancel"}}}},
                                                   answer({{"stopReason", "cancelled"}})}));
    std::string refusal;
    // Hides the fixture's sent() within this test. It is set by the completion handler of the
    // spawned send: true when that finished without an exception, and false if it failed or did
    // not finish.
    bool sent = false;
    Events events;
    run([&]() -> asio::awaitable<void> {
        auto session = co_await start(made);
        // The send has reported its turn and is handing the prompt to the agent when the stop comes.
        asio::co_spawn(co_await asio::this_coro::executor, session->send("go"),
                       [&](std::exception_ptr failure) { sent = !failure; });
        try {
            co_await session->interrupt();
        } catch (const HostError& error) {
            refusal = error.description;
        }
        // After a refusal no cancel would go out and the script would not go on to its answer, so
        // waiting for the end of the turn would hang. Skipping the read lets the test fail on the
        // checks below instead.
        if (refusal.empty()) events = co_await testing::eventsThrough<Event::turnEnded>(*session);
        co_await session->shutdown();
    });
    EXPECT_TRUE(sent);
    EXPECT_EQ(refusal, "");
    EXPECT_EQ(only<Event::turnEnded>(events),
              (std::vector<Event::turnEnded>{{TurnOutcome::interrupted, ""}}));
}

// The limit is 2 dollars. The turn that goes over it is cancelled, and a second message starts and
// ends a turn without its prompt being sent to the agent.
TEST_F(ACPSessionTest, TheSpendLimitCancelsTheTurnAndRefusesTheNext) {
    // The used tokens are 5 in each update, so the usage event appears once and the later events
    // come from the cost alone.
    auto cost = [](double amount, const std::string& currency = "USD") {
        return update({{"sessionUpdate", "usage_update"},
                       {"used", 5},
                       {"cost", {{"amount", amount}, {"currency", currency}}}});
    };
    // The amounts are running totals, not additions: 1.5 and 1.2 added up would be 2.7 and pass
    // the limit too early. The lower 1.2 gives no event, nor does the amount in euros, although 9
    // is above the limit. At 2.5 the session sends the cancel the script waits for.
    auto made = launch(AgentKind::opencode, steps({opening(),
                                                   awaitPrompt(),
                                                   cost(1.5),
                                                   cost(1.2),
                                                   cost(9, "EUR"),
                                                   cost(2.5),
                                                   {{"expect", {{"method", "session/cancel"}}}},
                                                   answer({{"stopReason", "cancelled"}})}));
    made.spendLimit = 2;
    auto events = turns(made, {"go", "again"});
    Usage usage;
    usage.totalTokens = 5;
    // The agent answers "cancelled", yet the turn ends as completed, because the limit stopped it
    // and not the user; the spend event marked true tells why. The second turn repeats that event
    // so that the user learns why nothing was done.
    Events expected = {
        {Event::session{"S", ""}},
        {Event::turnStarted{}},
        {Event::usage{usage}},
        {Event::spend{2, 1.5, false, ""}},
        {Event::spend{2, 2.5, true, ""}},
        {Event::turnEnded{TurnOutcome::completed, ""}},
        {Event::turnStarted{}},
        {Event::spend{2, 2.5, true, ""}},
        {Event::turnEnded{TurnOutcome::completed, ""}},
    };
    EXPECT_EQ(shown(events), shown(expected));
    EXPECT_EQ(sent("session/prompt").size(), 1u);
}

// The token count comes from the log this agent keeps, not from its protocol messages. Two answers
// of at most 100 tokens make a limit of 200: the 150 already in the log are below it, and 250 are
// above.
TEST_F(ACPSessionTest, TheOutputLimitCountsDeepSeekHarnesssOwnRecord) {
    auto line = [](const std::string& json) { return json + "\n"; };
    // The folder above the file is named after the session id, S, which is the id that opening()
    // leads to.
    std::string log = root / "data/agents/dsh/sessions/project/S/1.jsonl";
    std::filesystem::create_directories(std::filesystem::path(log).parent_path());
    // The stream is a temporary, so the file is written and closed at the end of this statement,
    // before the agent is launched.
    std::ofstream(log) << line(R"({"type":"session/start"})")
                       << line(R"({"type":"request/header","data":{"header":{"config":{"maxTokens":100}}}})")
                       << line(R"({"type":"assistant/message","data":{"usage":{"outputTokens":150}}})");
    std::string answered = R"({"type":"assistant/message","data":{"usage":{"outputTokens":100}}})";
    // The agent adds a record of 100 tokens to the log during the turn and then sends a usage
    // update. The log is extended first, so the new total of 250 is there to be found when the
    // update arrives, and the cancel follows.
    auto made = launch(AgentKind::dsh, steps({opening(),
                                              awaitPrompt(),
                                              {{"run", "printf '%s\\n' '" + answered + "' >> " + log}},
                                              update({{"sessionUpdate", "usage_update"}, {"used", 1}}),
                                              {{"expect", {{"method", "session/cancel"}}}},
                                              answer({{"stopReason", "cancelled"}})}));
    made.outputAnswers = 2;
    made.outputCarried = 0;
    auto events = turns(made, {"go", "again"});
    // The first number is the most tokens one answer may have, the second the total so far, the
    // third whether the limit is reached. The last entry belongs to the second message, which is
    // turned away: one prompt reaches the agent.
    EXPECT_EQ(only<Event::output>(events),
              (std::vector<Event::output>{{100, 150, false}, {100, 250, true}, {100, 250, true}}))
        << shown(events);
    EXPECT_EQ(only<Event::turnEnded>(events),
              (std::vector<Event::turnEnded>{{TurnOutcome::completed, ""}, {TurnOutcome::completed, ""}}));
    EXPECT_EQ(sent("session/prompt").size(), 1u);
}

// A table of access mode, requested step and offered options against the answer the agent gets. It
// also fixes whether the user is asked at all, and whether a notice explains a refusal.
TEST_F(ACPSessionTest, PermissionRequestsAreDecidedByRuleOrAskedOfTheUser) {
    auto shell = [](const std::string& command) {
        return Json{{"toolCallId", "c1"},
                    {"title", "bash"},
                    {"kind", "execute"},
                    {"rawInput", {{"command", command}}}};
    };
    Json edit = {{"toolCallId", "c1"},
                 {"title", "edit"},
                 {"kind", "edit"},
                 {"rawInput", {{"filePath", "a.txt"}, {"oldString", "x"}, {"newString", "y"}}}};
    Json read = {
        {"toolCallId", "c1"}, {"title", "read"}, {"kind", "read"}, {"rawInput", {{"filePath", "a.txt"}}}};
    // The two one-sided lists test what happens when the wanted answer is not on offer: the
    // session then replies "cancelled" and does not pick an option with the opposite meaning.
    Json allowOnly = Json::array({{{"optionId", "yes"}, {"kind", "allow_once"}}});
    Json rejectOnly = Json::array({{{"optionId", "no"}, {"kind", "reject_always"}}});
    struct Case {
        std::string name;
        AccessMode access;
        Json call;
        Json options; ///< null: allow once, allow always, reject once
        bool autoAllow;
        // Without a value no question may come up. The test would then answer yes to a stray
        // question, but the count of questions below still fails.
        std::optional<bool> user; ///< the user's answer when the request is asked
        Json outcome;             ///< what the agent gets
        std::string notice;
    };
    const Json yes = {{"outcome", "selected"}, {"optionId", "yes"}};
    const Json no = {{"outcome", "selected"}, {"optionId", "no"}};
    const Json cancelled = {{"outcome", "cancelled"}};
    const std::string readOnlyNotice =
        "This task is read-only, so OpenCode was refused a step that could change something.";
    // Commands are matched after trimming, so " git status\n" passes as a listed one. Asking
    // always overrides both the list and the autoAllow setting. Read-only refuses the edit and the
    // unlisted command without asking, but still asks about a read. A yes selects the one-time
    // option, not the lasting "always".
    const std::vector<Case> cases = {
        {"listed command", AccessMode::supervised, shell(" git status\n"), nullptr, false, std::nullopt, yes,
         ""},
        {"listed command read-only", AccessMode::readOnly, shell("git status"), nullptr, false, std::nullopt,
         yes, ""},
        {"listed command asks always", AccessMode::askAlways, shell("git status"), nullptr, false, true, yes,
         ""},
        {"project check", AccessMode::supervised, shell("make check"), nullptr, false, std::nullopt, yes, ""},
        {"allowed by the setting", AccessMode::supervised, edit, nullptr, true, std::nullopt, yes, ""},
        {"setting ignored when asking always", AccessMode::askAlways, edit, nullptr, true, false, no, ""},
        {"read-only read asks", AccessMode::readOnly, read, nullptr, false, true, yes, ""},
        {"read-only shell refused", AccessMode::readOnly, shell("rm -rf x"), nullptr, false, std::nullopt, no,
         readOnlyNotice},
        {"read-only edit without a reject option", AccessMode::readOnly, edit, allowOnly, false, std::nullopt,
         cancelled, readOnlyNotice},
        {"other command allowed", AccessMode::supervised, shell("rm x"), nullptr, false, true, yes, ""},
        {"other command refused", AccessMode::supervised, shell("rm x"), nullptr, false, false, no, ""},
        {"yes without an allow option", AccessMode::supervised, shell("rm x"), rejectOnly, false, true,
         cancelled, ""},
    };
    for (const auto& c : cases) {
        // The wait for the reply to r1 stands before the prompt's answer, so the turn cannot end
        // while the request is still undecided.
        auto made = launch(AgentKind::opencode,
                           steps({opening(),
                                  awaitPrompt(),
                                  permission(c.call, c.options),
                                  {{"expect", {{"id", "r1"}}}},
                                  answer({{"stopReason", "end_turn"}})}),
                           c.access);
        made.check = "make check";
        made.autoAllow = c.autoAllow;
        auto [asked, events] = oneTurn(made, c.user.value_or(true));
        EXPECT_EQ(asked.size(), c.user ? 1u : 0u) << c.name;
        std::optional<Json> reply;
        // Frames without an id yield null here instead of an exception, so notifications can be
        // compared like the rest and simply do not match.
        for (const auto& frame : received())
            if (frame.value("id", Json()) == "r1") reply = frame;
        // Stops the test if no reply was found, because the next line reads the optional.
        ASSERT_TRUE(reply) << c.name;
        EXPECT_EQ((*reply)["result"]["outcome"], c.outcome) << c.name;
        auto notices = only<Event::notice>(events);
        EXPECT_EQ(notices.empty() ? "" : notices.front()._0, c.notice) << c.name;
    }
}

// Checks the texts shown with a question: an edit brings its file, diff and description, and a
// step outside the worktree is put as a question about the folder, with the step itself as the
// detail.
TEST_F(ACPSessionTest, AnAskedStepShowsWhatItWouldDo) {
    Json edit = {
        {"toolCallId", "c1"},
        {"title", "edit"},
        {"kind", "edit"},
        {"rawInput",
         {{"filePath", "a.txt"}, {"oldString", "x"}, {"newString", "y"}, {"description", "Fix it"}}}};
    Json outside = {{"toolCallId", "c2"},
                    {"title", "read"},
                    {"rawInput", {{"filePath", "/etc/hosts"}, {"parentDir", "/etc"}}}};
    // Asks for /etc a second time within the turn. The user allowed that folder in the request
    // before, so no third question comes up and the agent gets its yes directly, even though this
    // task asks always.
    Json again = {
        {"toolCallId", "c3"}, {"title", "list"}, {"rawInput", {{"path", "/etc"}, {"directories", {"/etc"}}}}};
    // Gives the request an id of its own, since permission() uses "r1" for all of them and the
    // script waits for three separate replies.
    auto request = [](const std::string& id, Json call) {
        auto step = permission(std::move(call));
        step["send"]["id"] = id;
        return step;
    };
    auto made = launch(
        AgentKind::opencode,
        steps(
            {opening(),
             awaitPrompt(),
             request("r1", edit),
             {{"expect", {{"id", "r1"}}}},
             request("r2", outside),
             {{"expect", {{"id", "r2"}}}},
             request("r3", again),
             {{"expect", {{"id", "r3"}}}},
             {{"send",
               {{"jsonrpc", "2.0"}, {"id", 9}, {"method", "fs/read_text_file"}, {"params", Json::object()}}}},
             {{"expect", {{"id", 9}}}},
             answer({{"stopReason", "end_turn"}})}),
        AccessMode::askAlways);
    auto asked = oneTurn(made, true).first;
    // Two questions for three requests. This has to be an assertion that stops, because both
    // entries are read by index below.
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].kind, ApprovalKind::fileChange);
    EXPECT_EQ(asked[0].command, "Edit a.txt");
    EXPECT_EQ(asked[0].reason, "Fix it");
    EXPECT_EQ(asked[0].files, std::vector<std::string>{"a.txt"});
    EXPECT_EQ(asked[0].detail, "── a.txt\n@@\n-x\n+y\n");
    EXPECT_EQ(asked[1].kind, ApprovalKind::permissions);
    EXPECT_EQ(asked[1].command, "Reach outside the worktree: /etc");
    EXPECT_EQ(asked[1].detail, "Read /etc/hosts");
    EXPECT_TRUE(asked[1].files.empty());
    for (const auto& frame : received()) {
        if (frame.value("id", Json()) == "r3") {
            EXPECT_EQ(frame["result"]["outcome"]["optionId"], "yes");
        }
        // This id is a number where the others are strings, and the reply has to carry it back
        // unchanged. The method is one the client does not offer, so the answer is an error with
        // the JSON-RPC code for an unknown method.
        if (frame.value("id", Json()) == 9) {
            EXPECT_EQ(frame["error"], (Json{{"code", -32601},
                                            {"message", "Fern Bright does not provide fs/read_text_file"}}));
        }
    }
}

// The reason given with a question depends on the folder. Most of the machine can be read but not
// changed; some folders are replaced by the sandbox, and there the text has to say that the user's
// files cannot be seen.
TEST_F(ACPSessionTest, AReachOutsideTheWorktreeSaysWhatTheSandboxShowsThere) {
    const std::string readable = "It wants to work with files outside the task's worktree. Reading there is "
                                 "allowed; Fern Bright's sandbox lets nothing be changed there.";
    auto replaced = [](const std::string& folders) {
        return "It wants to work with files outside the task's worktree. Fern Bright's sandbox gives it a "
               "folder of its own in place of " +
               folders +
               ", so the files there cannot be read. Reading elsewhere is allowed, and the sandbox lets "
               "nothing be changed there.";
    };
    struct Case {
        Json directories;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {{"/etc"}, readable},
        {{"/tmp"}, replaced("/tmp")},
        {{"/tmp/build/*"}, replaced("/tmp/build/*")},
        {{"/usr/share", root / "data"}, replaced(root / "data")},
        {{root / "home/.cache/other"}, replaced(root / "home/.cache/other")},
        {{root / "home/.cache/opencode"}, replaced(root / "home/.cache/opencode")}, // its own cache
        {{root / "run/bus"}, replaced(root / "run/bus")},                 // the user's runtime folder
        {{root / "home/data/other"}, replaced(root / "home/data/other")}, // a store above its own folder
        {{root / "home/data/opencode"}, replaced(root / "home/data/opencode")}, // its own data folder
    };
    Json script = steps({opening(), awaitPrompt()});
    // One request per case with its own id and call id. Waiting for a reply before sending the
    // next keeps the questions in the order of the table, which the comparison by index relies on.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        std::string id = "r" + std::to_string(i);
        auto step = permission({{"toolCallId", "c" + std::to_string(i)},
                                {"title", "list"},
                                {"rawInput", {{"directories", cases[i].directories}}}});
        step["send"]["id"] = id;
        script.push_back(step);
        script.push_back({{"expect", {{"id", id}}}});
    }
    script.push_back(answer({{"stopReason", "end_turn"}}));
    auto made = launch(AgentKind::opencode, script);
    std::filesystem::create_directories(root / "run");
    // Moves the runtime folder below the test's root, so the case with run/bus does not depend on
    // the machine the test runs on.
    made.environment["XDG_RUNTIME_DIR"] = root / "run";
    std::filesystem::create_directories(root / "home/data");
    // Puts a store file in home/data, one level above the agent's own folder. That is the
    // situation the home/data/other case is about.
    std::ofstream(root / "home/data/fernbright.sqlite") << "store";
    // The answer is no throughout. A folder that was allowed is not asked about again in the same
    // turn, so a yes could make a later case pass without a question.
    auto asked = oneTurn(made, false).first;
    ASSERT_EQ(asked.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(asked[i].reason, cases[i].reason) << cases[i].directories.dump();
}

// Follows the answers about hosts through two turns. An answer covers the host on other ports too
// and lapses with the turn, and an interrupt counts as a no for a question still open.
TEST_F(ACPSessionTest, EachHostIsAskedOncePerTurnAndTheAnswerHoldsForTheTurn) {
    auto made = launch(AgentKind::opencode, steps({opening(),
                                                   awaitPrompt(),
                                                   {{"expect", {{"method", "session/cancel"}}}},
                                                   answer({{"stopReason", "cancelled"}}),
                                                   awaitPrompt(),
                                                   {{"expect", {{"method", "session/cancel"}}}},
                                                   answer({{"stopReason", "cancelled"}})}));
    // The listed host covers its subdomains regardless of case: API.example.org is let through
    // without a question, and even outside a turn.
    made.hosts = {"example.org"};
    std::vector<NativeApproval> asked;
    std::vector<std::pair<std::string, bool>> verdicts;
    Events events;
    run([&]() -> asio::awaitable<void> {
        auto session = co_await start(made);
        auto executor = co_await asio::this_coro::executor;
        // Takes the host by value because some of these coroutines are spawned detached and go on
        // after the calling expression is gone. The verdict is noted when reach() returns, so the
        // list shows the order in which the calls were settled.
        auto verdict = [&](std::string host, int port) -> asio::awaitable<bool> {
            bool allowed = co_await session->reach(host, port);
            verdicts.emplace_back(host + ":" + std::to_string(port), allowed);
            co_return allowed;
        };
        // Reads up to the next question and keeps the events passed on the way. If the stream
        // ended first it would return an empty approval, and the checks on the command texts would
        // fail.
        auto approval = [&]() -> asio::awaitable<NativeApproval> {
            while (auto event = co_await session->events().next()) {
                events.push_back(*event);
                if (auto* found = std::get_if<Event::approval>(&event->value)) co_return found->_0;
            }
            co_return NativeApproval{};
        };
        // With no turn running there is nobody to ask, so an unlisted host is refused at once.
        co_await verdict("evil.test", 443); // outside a turn
        co_await verdict("API.example.org", 443);
        co_await session->send("go");
        // Two connections to one host on different ports at the same time. They must share a
        // single question, and neither may be settled before the answer.
        asio::co_spawn(executor, verdict("evil.test", 443), asio::detached);
        asio::co_spawn(executor, verdict("evil.test", 8443), asio::detached);
        auto first = co_await approval();
        co_await testing::until([&] { return verdicts.size() == 2; }); // the two outside the turn
        co_await session->decide(first.token, true);
        // One decision settles both waiting calls. Port 80 is then tried with a plain await: if it
        // led to a new question, nobody would answer it and the test would hang.
        co_await testing::until([&] { return verdicts.size() == 4; });
        co_await verdict("evil.test", 80);
        asio::co_spawn(executor, verdict("bad.test", 8080), asio::detached);
        auto second = co_await approval();
        co_await session->decide(second.token, false);
        co_await testing::until([&] { return verdicts.size() == 6; });
        // A refusal holds for the turn as well, so the second try returns false without a
        // question.
        co_await verdict("bad.test", 8080);
        asked = {first, second};
        co_await session->interrupt();
        // Reads the first turn to its end so that the next message is accepted. These events are
        // not added to the list; the check on closed approvals at the end covers what approval()
        // read and the rest of the second turn.
        auto rest = co_await testing::eventsThrough<Event::turnEnded>(*session);

        co_await session->send("next");
        // The host was allowed in the first turn but has to be asked about again in this one.
        asio::co_spawn(executor, verdict("evil.test", 443), asio::detached);
        auto third = co_await approval();
        asked.push_back(third);
        co_await session->interrupt(); // closes the open question
        rest = co_await testing::eventsThrough<Event::turnEnded>(*session);
        events.insert(events.end(), rest.begin(), rest.end());
        // Waits for the detached call to return before the shutdown, since it uses the session and
        // the local lambda by reference.
        co_await testing::until([&] { return verdicts.size() == 8; });
        co_await session->shutdown();
    });
    std::vector<std::pair<std::string, bool>> expected = {
        {"evil.test:443", false}, {"API.example.org:443", true}, {"evil.test:443", true},
        {"evil.test:8443", true}, {"evil.test:80", true},        {"bad.test:8080", false},
        {"bad.test:8080", false}, {"evil.test:443", false}};
    EXPECT_EQ(verdicts, expected);
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[0].command, "Connect to evil.test");
    EXPECT_EQ(asked[0].kind, ApprovalKind::permissions);
    // The port is part of the text for 8080 but is left out for 443.
    EXPECT_EQ(asked[1].command, "Connect to bad.test:8080");
    EXPECT_EQ(asked[2].command, "Connect to evil.test");
    EXPECT_THAT(only<Event::approvalClosed>(events),
                ::testing::ElementsAre(Event::approvalClosed{asked[2].token}));
}

// In a read-only task an unlisted host is refused without asking the user. Three tries at two
// hosts give three refusals but two notices.
TEST_F(ACPSessionTest, AReadOnlyTaskIsKeptOffHostsNotListedWithOneNoticePerHostAndTurn) {
    auto made = launch(AgentKind::opencode,
                       steps({opening(),
                              awaitPrompt(),
                              {{"expect", {{"method", "session/cancel"}}}},
                              answer({{"stopReason", "cancelled"}})}),
                       AccessMode::readOnly);
    std::vector<bool> verdicts;
    Events events;
    run([&]() -> asio::awaitable<void> {
        auto session = co_await start(made);
        co_await session->send("go");
        // The calls are awaited directly, which works because no question is put; one that waited
        // for an answer would block here, as events are not read until after the loop.
        for (const char* host : {"evil.test", "evil.test", "other.test"})
            verdicts.push_back(co_await session->reach(host, 443));
        co_await session->interrupt();
        events = co_await testing::eventsThrough<Event::turnEnded>(*session);
        co_await session->shutdown();
    });
    EXPECT_EQ(verdicts, (std::vector<bool>{false, false, false}));
    EXPECT_EQ(
        only<Event::notice>(events),
        (std::vector<Event::notice>{{"This task is read-only, so it was not let through to evil.test."},
                                    {"This task is read-only, so it was not let through to other.test."}}));
    EXPECT_TRUE(only<Event::approval>(events).empty());
}

// The process dies while a command is running and a question is open. Both have to be closed
// before the exit event, so that no item is left looking as if it were still in progress.
TEST_F(ACPSessionTest, TheAgentEndingMidTurnClosesWhatIsOpen) {
    auto made = launch(
        AgentKind::opencode,
        steps({opening(),
               awaitPrompt(),
               update({{"sessionUpdate", "agent_thought_chunk"}, {"content", {{"text", "hmm"}}}}),
               update({{"sessionUpdate", "tool_call"},
                       {"toolCallId", "t1"},
                       {"title", "bash"},
                       {"rawInput", {{"command", "sleep 9"}}}}),
               permission({{"toolCallId", "t2"}, {"title", "bash"}, {"rawInput", {{"command", "rm x"}}}}),
               {{"stderr", "fatal: out of memory\n"}},
               {{"exit", 1}}}));
    Events events;
    run([&]() -> asio::awaitable<void> {
        auto session = co_await start(made);
        co_await session->send("go");
        // No shutdown is needed to end this loop, because the agent exits by itself and the stream
        // ends with it.
        while (auto event = co_await session->events().next())
            events.push_back(*event);
    });
    // Guards the step back by three from the end below; a shorter list would otherwise be read out
    // of bounds.
    ASSERT_GE(events.size(), 5u) << shown(events);
    auto token = only<Event::approval>(events).at(0)._0.token;
    Events tail(events.end() - 3, events.end());
    // The command ends as failed with no exit code, because none was reported. The exit event
    // carries the agent's last line on stderr.
    Events expected = {{Event::commandFinished{"t1", "sleep 9", std::nullopt, "", 0, ItemStatus::failed}},
                       {Event::approvalClosed{token}},
                       {Event::exited{"fatal: out of memory"}}};
    EXPECT_EQ(shown(tail), shown(expected));
    EXPECT_EQ(only<Event::reasoning>(events), (std::vector<Event::reasoning>{{"S/r0", "hmm"}}));
    // The exit itself marks the end here; a turn cut off this way does not get a separate end
    // event.
    EXPECT_TRUE(only<Event::turnEnded>(events).empty());
}

// Tells three completed calls apart by their metadata: an exit status of null means failed, 0
// means success, and no metadata at all is taken as success with exit code 0.
TEST_F(ACPSessionTest, ACommandEndedBeforeItExitedFailedThoughTheCallCompleted) {
    // OpenCode closes a command that a stop or its time-out ended as completed, with no exit status.
    auto shell = [](const std::string& id, const std::string& command, Json raw) {
        return Json::array({update({{"sessionUpdate", "tool_call"},
                                    {"toolCallId", id},
                                    {"title", "bash"},
                                    {"kind", "execute"},
                                    {"status", "pending"},
                                    {"rawInput", {{"command", command}}}}),
                            update({{"sessionUpdate", "tool_call_update"},
                                    {"toolCallId", id},
                                    {"status", "completed"},
                                    {"rawOutput", raw}})});
    };
    // The text the agent adds about the abort is kept as the output unchanged, so the user can see
    // why the command failed.
    std::string aborted = "(no output)\n\n<shell_metadata>\nUser aborted the command\n</shell_metadata>";
    Json parts = steps({opening(), awaitPrompt()});
    // Each call is a list of two updates. They are appended one by one because parts has already
    // been through steps(), so a nested list would remain nested.
    for (const auto& calls :
         {shell("t1", "sleep 60", {{"output", aborted}, {"metadata", {{"output", ""}, {"exit", nullptr}}}}),
          shell("t2", "true", {{"output", ""}, {"metadata", {{"output", ""}, {"exit", 0}}}}),
          shell("t3", "echo", {{"output", "\n"}})})
        for (const auto& part : calls)
            parts.push_back(part);
    parts.push_back(answer({{"stopReason", "end_turn"}}));
    auto events = turn(launch(AgentKind::opencode, parts));
    auto finished = only<Event::commandFinished>(events);
    ASSERT_EQ(finished.size(), 3u) << shown(events);
    EXPECT_EQ(finished[0].status, ItemStatus::failed);
    EXPECT_EQ(finished[0].exitCode, std::nullopt);
    EXPECT_EQ(finished[0].output, aborted);
    EXPECT_EQ(finished[1].status, ItemStatus::ok);
    EXPECT_EQ(finished[1].exitCode, 0);
    // Without metadata nothing says it was cut short.
    EXPECT_EQ(finished[2].status, ItemStatus::ok);
    EXPECT_EQ(finished[2].exitCode, 0);
}

// Two commands fail because they try to set up a sandbox within the sandbox, with different error
// texts, and the explanation is given once. The blank message at the start checks a second rule:
// whitespace alone does not make an item.
TEST_F(ACPSessionTest, ACommandsOwnSandboxIsNoticedOnceAndABlankMessageLeavesNoItem) {
    // The call arrives as failed in its very first update, without an earlier pending state, and
    // still has to produce a finished command.
    auto failing = [](const std::string& id, const std::string& output) {
        return update({{"sessionUpdate", "tool_call"},
                       {"toolCallId", id},
                       {"title", "bash"},
                       {"status", "failed"},
                       {"rawInput", {{"command", "swift build"}}},
                       {"rawOutput", {{"output", output}}}});
    };
    auto made = launch(
        AgentKind::opencode,
        steps({opening(), awaitPrompt(),
               update({{"sessionUpdate", "agent_message_chunk"}, {"content", {{"text", " \n "}}}}),
               failing("t1", "bwrap: Creating new namespace failed: Operation not permitted\nexit status 1"),
               failing("t2", "sandbox_apply: Operation not permitted"),
               update({{"sessionUpdate", "agent_message_chunk"}, {"content", {{"text", "Stuck."}}}}),
               answer({{"stopReason", "end_turn"}})}));
    auto events = turn(made);
    EXPECT_EQ(only<Event::notice>(events).size(), 1u) << shown(events);
    EXPECT_THAT(only<Event::notice>(events).at(0)._0,
                ::testing::StartsWith("A command tried to put on a sandbox"));
    auto finished = only<Event::commandFinished>(events);
    ASSERT_EQ(finished.size(), 2u);
    // The code 1 is read from the closing "exit status 1" in the output, as the update has no
    // metadata. The second output has no such line, so its code stays empty.
    EXPECT_EQ(finished[0].exitCode, 1);
    EXPECT_EQ(finished[0].status, ItemStatus::failed);
    EXPECT_EQ(finished[1].exitCode, std::nullopt);
    // The blank piece is passed on as it comes, but no finished message follows from it. The
    // number is therefore not used up, and "Stuck." gets S/0 too, without the blank text in front.
    EXPECT_EQ(only<Event::messageDelta>(events),
              (std::vector<Event::messageDelta>{{"S/0", " \n "}, {"S/0", "Stuck."}}));
    EXPECT_EQ(only<Event::message>(events), (std::vector<Event::message>{{"S/0", "Stuck."}}));
}

// Starts two sub-agents in one turn and expects one explanation from OpenCode. The same script run
// as the other agent kind gives no notice, so the rule depends on the kind and not on the call.
TEST_F(ACPSessionTest, OpenCodesFirstSubAgentTellsOnceWhyItsRequestsAreRefused) {
    auto task = [](const std::string& id) {
        return update({{"sessionUpdate", "tool_call"},
                       {"toolCallId", id},
                       {"title", "task"},
                       {"status", "pending"},
                       {"rawInput", {{"description", "Write out.txt"}, {"subagent_type", "general"}}}});
    };
    for (auto kind : {AgentKind::opencode, AgentKind::dsh}) {
        auto made = launch(kind, steps({opening(), awaitPrompt(), task("t1"), task("t2"),
                                        answer({{"stopReason", "end_turn"}})}));
        auto events = turn(made);
        auto notices = only<Event::notice>(events);
        if (kind == AgentKind::opencode) {
            EXPECT_EQ(notices, (std::vector<Event::notice>{{std::string(subAgentsRefused)}}))
                << shown(events);
        } else {
            EXPECT_TRUE(notices.empty()) << shown(events);
        }
        // The explanation does not replace the calls: both sub-agents are still shown as started
        // commands, for either kind.
        EXPECT_EQ(only<Event::commandStarted>(events).size(), 2u) << shown(events);
    }
}

// A request for another session is refused with an error and does not reach the user. One for this
// session that is still open when the user interrupts is answered as cancelled, and deciding it
// later is refused.
TEST_F(ACPSessionTest, InterruptingCancelsOpenRequestsAndForeignOnesAreRefused) {
    auto foreign = permission({{"toolCallId", "c0"}, {"title", "bash"}, {"rawInput", {{"command", "rm x"}}}});
    foreign["send"]["id"] = "r0";
    foreign["send"]["params"]["sessionId"] = "other";
    // The script waits for the reply to r1 and then for session/cancel, so the open request is
    // answered as part of the interrupt and is not left hanging.
    auto made = launch(
        AgentKind::opencode,
        steps({opening(),
               awaitPrompt(),
               foreign,
               {{"expect", {{"id", "r0"}}}},
               permission({{"toolCallId", "c1"}, {"title", "bash"}, {"rawInput", {{"command", "rm x"}}}}),
               {{"expect", {{"id", "r1"}}}},
               {{"expect", {{"method", "session/cancel"}}}},
               answer({{"stopReason", "cancelled"}})}));
    std::string token, late;
    Events events;
    run([&]() -> asio::awaitable<void> {
        auto session = co_await start(made);
        co_await session->send("go");
        while (auto event = co_await session->events().next()) {
            events.push_back(*event);
            if (auto* approval = std::get_if<Event::approval>(&event->value)) {
                token = approval->_0.token;
                // Interrupts from within the reading loop while the question is open. The loop
                // goes on, because the closing of the approval and the end of the turn are still
                // to come.
                co_await session->interrupt();
            }
            if (std::holds_alternative<Event::turnEnded>(event->value)) break;
        }
        try {
            // The token was valid until the interrupt closed its question. A late answer, such as
            // a click that crosses the stop, gets an error and cannot allow the step any more.
            co_await session->decide(token, true);
        } catch (const HostError& error) {
            late = error.description;
        }
        co_await session->shutdown();
    });
    EXPECT_EQ(only<Event::approvalClosed>(events), (std::vector<Event::approvalClosed>{{token}}));
    EXPECT_EQ(only<Event::turnEnded>(events),
              (std::vector<Event::turnEnded>{{TurnOutcome::interrupted, ""}}));
    EXPECT_EQ(late, "That approval is no longer open");
    for (const auto& frame : received()) {
        if (frame.value("id", Json()) == "r0") {
            EXPECT_EQ(frame["error"]["message"], "Fern Bright does not provide session/request_permission");
        }
        if (frame.value("id", Json()) == "r1") {
            EXPECT_EQ(frame["result"]["outcome"], (Json{{"outcome", "cancelled"}}));
        }
    }
}

} // namespace
} // namespace fb
