// The real agent harnesses (installed by scripts/harnesses.sh) doing tasks through the real service, their
// model played by fake-model-api: a table of scenarios, each run on Claude Code, Codex and OpenCode. A
// scenario is the model's replies, the user's actions, and what holds after them: the task's state and
// note, its timeline, what was committed, that no process of the agent is left, and that the task kept the
// one session its harness first named. Run by ./test.sh --interop only: they need the installed harnesses.

#include "InteropFixture.hpp"

#include "FBAgents/Cage.hpp"

#include <csignal>
#include <fstream>
#include <iostream>
#include <map>
#include <thread>

namespace fb::test {
namespace {

using namespace std::chrono_literals;

const std::string prompt = "Create the file out.txt that holds the word hi.";

/// One action of the user, taken once what it waits for has happened.
struct Action {
    enum class After {
        card,        ///< a card of the agent's is open
        commandRuns, ///< a command of the agent's runs
        modelHolds,  ///< the model's reply has begun and is held
        settled, ///< the task has stopped working: ready for review, stopped, failed or asking for attention
    };
    enum class Kind { approve, deny, stop, send, resume, terminateService, killService };
    After after;
    Kind kind;
    std::string text = {}; ///< what `send` sends
};

/// A timeline item that must be there, after the ones listed before it.
struct Item {
    ItemKind kind;
    ItemStatus status;
    std::string text;                   ///< a part of the item's text
    std::optional<AgentKind> only = {}; ///< the one harness that shows it; every harness when absent
    std::string detail = {};            ///< a part of the item's detail (a command's output)
};

struct Scenario {
    std::string name;
    std::string replies; ///< fake-model-api's script
    std::vector<Action> actions;
    TaskState state;                   ///< the task's state after the actions
    std::vector<Item> items;           ///< in the timeline, in this order
    std::optional<std::string> outTxt; ///< out.txt on the task's branch; nothing: not committed
    std::string note = {};             ///< a part of the task's note
    /// Ask always: Claude Code runs a plain shell command in supervised tasks without asking.
    AccessMode access = AccessMode::askAlways;
    /// The task's budget: percentage points of the weekly allowance for Claude Code and Codex, dollars on
    /// OpenCode's paid model.
    std::optional<double> budget = {};
    /// Lines of kinds no adapter knows are mixed into the harness's output.
    bool unknownLines = false;
    /// The harnesses the scenario cannot be played on, each with the reason.
    std::map<AgentKind, std::string> skipped = {};
    /// The model's replies for a harness that needs others than `replies`.
    std::map<AgentKind, std::string> repliesOn = {};
    /// A part of what the review shows of the task's changes (its diff as the service sends it, in JSON).
    std::string inReview = {};
};

/// Skipped on every harness but `agent`, which the scenario is about.
std::map<AgentKind, std::string> onlyOn(AgentKind agent, const std::string& why) {
    std::map<AgentKind, std::string> skipped;
    for (auto other : {AgentKind::claude, AgentKind::codex, AgentKind::opencode})
        if (other != agent) skipped[other] = why;
    return skipped;
}

/// The main agent hands the task to a sub-agent, which writes out.txt; with `waits`, the main agent then
/// waits for it (Codex's sub-agents run beside the turn until waited for).
std::string delegated(bool waits) {
    return R"([{"when": "SUB:", "replies": [{"run": "echo hi > out.txt", "escalates": false},
                                            {"say": "Sub-agent done."}]},
               {"when": "<subagent_notification>", "replies": [{"say": "Done."}]},
               {"when": "", "replies": [{"agent": "SUB: create out.txt holding hi"}, )" +
           std::string(waits ? R"({"wait": true}, )" : "") + R"({"say": "Done."}]}])";
}

using A = Action::After;
using K = Action::Kind;

const char* const runThenDone =
    R"([{"when": "", "replies": [{"run": "echo hi > out.txt"}, {"say": "Done."}]}])";

/// The subscription's usage as Codex reads it from the vendor's answers: its five-hour and weekly windows,
/// each with the time it resets (without one, Codex reports neither).
std::string allowance(int weeklyPercent) {
    return R"({"x-codex-primary-used-percent": "1", "x-codex-primary-window-minutes": "300",
               "x-codex-primary-reset-at": "1900000000",
               "x-codex-secondary-used-percent": ")" +
           std::to_string(weeklyPercent) + R"(", "x-codex-secondary-window-minutes": "10080",
               "x-codex-secondary-reset-at": "1900000000"})";
}

const std::vector<Scenario> scenarios = {
    {"ApproveACommand",
     runThenDone,
     {{A::card, K::approve}},
     TaskState::reviewReady,
     {{ItemKind::user, ItemStatus::info, prompt},
      {ItemKind::command, ItemStatus::ok, "echo hi > out.txt"},
      {ItemKind::agent, ItemStatus::ok, "Done."}},
     "hi\n"},
    {"DenyACommand",
     runThenDone,
     {{A::card, K::deny}},
     TaskState::reviewReady,
     {{ItemKind::command, ItemStatus::declined, "echo hi > out.txt"}},
     std::nullopt},
    {"FollowUpInTheSameSession",
     R"([{"when": "bye", "replies": [{"run": "echo bye >> out.txt"}, {"say": "Added."}]},
         {"when": "", "replies": [{"run": "echo hi > out.txt"}, {"say": "Done."}]}])",
     {{A::card, K::approve},
      {A::settled, K::send, "Now append the word bye to that file."},
      {A::card, K::approve}},
     TaskState::reviewReady,
     {{ItemKind::command, ItemStatus::ok, "echo hi > out.txt"},
      {ItemKind::user, ItemStatus::info, "Now append the word bye"},
      {ItemKind::command, ItemStatus::ok, "echo bye >> out.txt"},
      {ItemKind::agent, ItemStatus::ok, "Added."}},
     "hi\nbye\n"},
    {"StopWhileTheModelAnswers",
     R"([{"when": "", "replies": [{"hold": true}]}])",
     {{A::modelHolds, K::stop}},
     TaskState::stopped,
     {{ItemKind::system, ItemStatus::info, "Stopped by you."}},
     std::nullopt},
    {"StopAtAnOpenCard",
     runThenDone,
     {{A::card, K::stop}},
     TaskState::stopped,
     {{ItemKind::approval, ItemStatus::declined, "echo hi > out.txt"},
      {ItemKind::system, ItemStatus::info, "Stopped by you."}},
     std::nullopt},
    {"StopWhileAnApprovedCommandRuns",
     R"([{"when": "", "replies": [{"run": "timeout 60 tail -f /dev/null; echo hi > out.txt"}, {"say": "Done."}]}])",
     {{A::card, K::approve}, {A::commandRuns, K::stop}},
     TaskState::stopped,
     {{ItemKind::command, ItemStatus::failed, "tail -f /dev/null"},
      {ItemKind::system, ItemStatus::info, "Stopped by you."}},
     std::nullopt},
    {"ServiceTerminatedThenResumed",
     runThenDone,
     {{A::card, K::terminateService}, {A::settled, K::resume}, {A::card, K::approve}},
     TaskState::reviewReady,
     {{ItemKind::system, ItemStatus::failed, "Fern Bright quit while the agent was working."},
      {ItemKind::system, ItemStatus::info, "Resumed by you."},
      {ItemKind::command, ItemStatus::ok, "echo hi > out.txt"}},
     "hi\n"},
    {"ServiceKilledThenResumed",
     runThenDone,
     {{A::card, K::killService}, {A::settled, K::resume}, {A::card, K::approve}},
     TaskState::reviewReady,
     {{ItemKind::system, ItemStatus::failed, "The Host restarted while this task was in progress."},
      {ItemKind::system, ItemStatus::info, "Resumed by you."},
      {ItemKind::command, ItemStatus::ok, "echo hi > out.txt"}},
     "hi\n"},
    {"ReadOnlyAccessSeesTheWorktree",
     R"([{"when": "", "replies": [{"run": "ls", "escalates": false}, {"run": "git status", "escalates": false},
                                  {"say": "I looked."}]}])",
     {},
     TaskState::reviewReady,
     {{ItemKind::command, ItemStatus::ok, "ls", std::nullopt, "README"},
      {ItemKind::command, ItemStatus::ok, "git status", std::nullopt, "On branch fern/"}},
     std::nullopt,
     "",
     AccessMode::readOnly},
    // Codex reports the subscription's use after a reply's calls have run: the second report takes the task
    // over its budget, and the model's next reply, held, is cut short by the pause.
    {"BudgetReached",
     R"([{"when": "", "replies": [{"run": "echo hi > out.txt", "headers": )" + allowance(10) +
         R"(}, {"run": "echo bye >> out.txt", "headers": )" + allowance(15) + R"(}, {"hold": true}]}])",
     {{A::card, K::approve}, {A::card, K::approve}},
     TaskState::attention,
     {{ItemKind::command, ItemStatus::ok, "echo hi > out.txt"},
      {ItemKind::command, ItemStatus::ok, "echo bye"}},
     std::nullopt,
     "reached this task's",
     AccessMode::askAlways,
     2,
     false,
     {{AgentKind::claude, "Claude Code 2.1.346 reports its weekly use without the windows a usage budget is "
                          "charged by (no \"unifiedWindows\" in its rate_limit_event)"},
      {AgentKind::opencode,
       "OpenCode reports what a turn cost only when the turn ends, so only a finished turn "
       "crosses its budget, and that keeps its work: "
       "ASpendingLimitCrossedByAFinishedTurnKeepsTheWork plays it"}},
     {}},
    // Claude Code's sub-agents run in the background: the main agent's reply ends first, and the
    // sub-agent's request and edit come after it, in the same turn.
    {"ABackgroundSubAgentsEditReachesTheBranch",
     delegated(false),
     {{A::card, K::approve}},
     TaskState::reviewReady,
     {{ItemKind::command, ItemStatus::ok, "Agent · "},
      {ItemKind::command, ItemStatus::ok, "Sub-agent · echo hi > out.txt"}},
     "hi\n",
     "",
     AccessMode::askAlways,
     std::nullopt,
     false,
     onlyOn(AgentKind::claude, "the row of Claude Code's background sub-agents")},
    {"ASpawnedThreadsRequestGetsACard",
     delegated(true),
     {{A::card, K::approve}},
     TaskState::reviewReady,
     {{ItemKind::command, ItemStatus::ok, "Sub-agent · echo hi > out.txt"},
      {ItemKind::agent, ItemStatus::ok, "Done."}},
     "hi\n",
     "",
     AccessMode::askAlways,
     std::nullopt,
     false,
     onlyOn(AgentKind::codex, "the row of Codex's spawned threads")},
    // OpenCode drops a child session's requests: its sub-agents are refused at once what they would ask.
    {"AChildSessionsRequestDoesNotHang",
     delegated(false),
     {},
     TaskState::reviewReady,
     {{ItemKind::system, ItemStatus::info, "OpenCode does not pass its sub-agents' requests on"},
      {ItemKind::agent, ItemStatus::ok, "Done."}},
     std::nullopt,
     "",
     AccessMode::askAlways,
     std::nullopt,
     false,
     onlyOn(AgentKind::opencode, "the row of OpenCode's child sessions")},
    // Supervised asks before anything beyond the worktree: /tmp and $TMPDIR are not Codex's to write, so
    // the write never goes through unasked. Where Codex's sandbox runs, the write fails in it and the
    // scripted retry asks; where it cannot, Codex asks at once. Either way the card is denied.
    {"ASupervisedWriteUnderTmpAsks",
     R"([{"when": "", "replies": [{"run": "echo hi > \"$TMPDIR/probe.txt\"", "escalates": false},
                                  {"run": "echo hi > \"$TMPDIR/probe.txt\""}, {"say": "Done."}]}])",
     {{A::card, K::deny}},
     TaskState::reviewReady,
     {{ItemKind::command, ItemStatus::declined, "probe.txt"}},
     std::nullopt,
     "",
     AccessMode::supervised,
     std::nullopt,
     false,
     onlyOn(AgentKind::codex, "the row of Codex's workspace-write sandbox")},
    // OpenCode reports a turn's cost when the turn ends: this one's $6 crosses the $1 budget after the
    // work is done, and the work is saved before the task waits.
    {"ASpendingLimitCrossedByAFinishedTurnKeepsTheWork",
     R"([{"when": "", "replies": [{"run": "echo hi > out.txt"},
                                  {"say": "Done.", "usage": {"input": 6000, "output": 10}}]}])",
     {{A::card, K::approve}},
     TaskState::attention,
     {{ItemKind::command, ItemStatus::ok, "echo hi > out.txt"}},
     "hi\n",
     "reached this task's",
     AccessMode::askAlways,
     1,
     false,
     onlyOn(AgentKind::opencode, "the row of a spending budget, which only OpenCode's paid model has")},
    // A change of mode only: the review shows it as git writes it.
    {"AModeChangeShowsInReview",
     R"([{"when": "", "replies": [{"run": "chmod +x README"}, {"say": "Done."}]}])",
     {{A::card, K::approve}},
     TaskState::reviewReady,
     {{ItemKind::command, ItemStatus::ok, "chmod +x README"}},
     std::nullopt,
     "",
     AccessMode::askAlways,
     std::nullopt,
     false,
     {},
     {},
     "100755"},
    {"LinesOfUnknownKinds",
     runThenDone,
     {{A::card, K::approve}},
     TaskState::reviewReady,
     {{ItemKind::system, ItemStatus::info,
       "Claude Code asked for something Fern Bright cannot answer (fern_unknown_request). It was declined.",
       AgentKind::claude},
      {ItemKind::command, ItemStatus::ok, "echo hi > out.txt"}},
     "hi\n",
     "",
     AccessMode::askAlways,
     std::nullopt,
     true},
};

void PrintTo(const Scenario& scenario, std::ostream* out) {
    *out << scenario.name;
}

/// Lines each harness's adapter does not know: an unknown type or method, an unknown subtype or update, a
/// request it cannot serve, and a line that is no JSON.
std::string unknownLines(AgentKind agent) {
    switch (agent) {
    case AgentKind::claude:
        return R"({"type":"fern_unknown_kind","note":"no adapter knows this"}
{"type":"system","subtype":"fern_unknown_subtype"}
{"type":"control_request","request_id":"fern-unknown-1","request":{"subtype":"fern_unknown_request"}}
this line is no JSON
)";
    case AgentKind::codex:
        return R"({"method":"fern/unknownNotification","params":{"note":"no adapter knows this"}}
{"method":"item/started","params":{"item":{"type":"fernUnknownItem","id":"fern-item-1"}}}
{"id":"fern-unknown-1","method":"fern/unknownRequest","params":{}}
this line is no JSON
)";
    default:
        return R"({"jsonrpc":"2.0","method":"fern/unknownNotification","params":{}}
{"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"fern","update":{"sessionUpdate":"fern_unknown"}}}
{"jsonrpc":"2.0","id":"fern-unknown-1","method":"fern/unknownRequest","params":{}}
this line is no JSON
)";
    }
}

bool settled(const TaskRecord& task) {
    return task.state == TaskState::reviewReady || task.state == TaskState::attention ||
           task.state == TaskState::stopped || task.state == TaskState::failed ||
           task.state == TaskState::cancelled;
}

bool cardOpen(const TaskRecord& task) {
    return task.state == TaskState::waitingApproval && task.approval &&
           task.approval->state == ApprovalState::pending;
}

bool runsACommand(const std::vector<TimelineItem>& items) {
    return std::any_of(items.begin(), items.end(), [](const TimelineItem& item) {
        return item.kind == ItemKind::command && item.status == ItemStatus::running;
    });
}

std::string describe(const std::vector<TimelineItem>& items) {
    std::string text;
    for (const auto& item : items)
        text += "  " + std::string(rawValue(item.kind)) + " " + std::string(rawValue(item.status)) + " " +
                (item.exitCode ? "(exit " + std::to_string(*item.exitCode) + ") " : "") +
                item.text.substr(0, 200) + "\n";
    return text;
}

class HarnessTable : public InteropFixture,
                     public ::testing::WithParamInterface<std::tuple<Scenario, AgentKind>> {
protected:
    void SetUp() override {
        const auto& [scenario, agent] = GetParam();
        if (auto reason = scenario.skipped.find(agent); reason != scenario.skipped.end())
            GTEST_SKIP() << reason->second;
        // OpenCode runs in the cage, and Codex runs a read-only or supervised task's commands in a sandbox
        // of its own:
        // both are bubblewrap's.
        bool sandboxed = agent == AgentKind::opencode ||
                         (agent == AgentKind::codex && scenario.access != AccessMode::askAlways);
        if (sandboxed && !Cage::isAvailable())
            GTEST_SKIP() << "bubblewrap cannot make a sandbox on this machine (it needs user namespaces)";
        InteropFixture::SetUp();
    }

    /// The harness's program, or a script in front of it that mixes unknown lines into its output.
    std::string program(AgentKind agent, std::string harness, bool unknown) {
        if (!unknown) return harness;
        std::string wrapper = folder("wrapper");
        if (agent == AgentKind::opencode) {
            // The cage shows a program's own folder only, when it lies where the cage hides (a build below
            // /tmp): the harness (one native program) goes beside the script.
            auto inside = wrapper + "/harness";
            std::error_code error;
            std::filesystem::create_hard_link(std::filesystem::canonical(harness), inside, error);
            if (error) std::filesystem::copy_file(std::filesystem::canonical(harness), inside);
            harness = inside;
        }
        std::string script = wrapper + "/" + std::string(*executableName(agent));
        std::ofstream(script) << "#!/bin/sh\n\"" << harness
                              << "\" \"$@\" | { IFS= read -r first; printf '%s\\n' \"$first\"; cat <<'EOF'\n"
                              << unknownLines(agent) << "EOF\nexec cat; }\n";
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        return script;
    }

    void waitUntil(const UUID& id, Action::After after) {
        switch (after) {
        case A::card:
            waitFor(
                id, [](const TaskRecord& task) { return cardOpen(task) || settled(task); }, "a card");
            break;
        case A::commandRuns:
            EXPECT_TRUE(eventually([&] { return runsACommand(timeline(id)); }, 120s, 50ms))
                << "no command ran:\n"
                << describe(timeline(id));
            break;
        case A::modelHolds:
            EXPECT_TRUE(eventually(
                [&] {
                    auto requests = modelRequests();
                    return std::any_of(requests.begin(), requests.end(), [](const nlohmann::json& request) {
                        return request["reply"] == "hold";
                    });
                },
                120s, 50ms))
                << "the model was not asked";
            break;
        case A::settled:
            waitFor(id, settled, "the task to settle");
            break;
        }
    }

    void act(const UUID& id, const Action& action) {
        auto now = task(id);
        auto decide = [&](bool allow) {
            ASSERT_TRUE(cardOpen(now))
                << "no card is open: " << rawValue(now.state) << " " << now.note << "\n"
                << describe(timeline(id));
            std::cout << "card: " << now.approval->command << "\n";
            Receipt decided = command(CommandOp{CommandOp::decide{id, now.approval->id, allow}});
            ASSERT_TRUE(decided.ok) << decided.message;
        };
        switch (action.kind) {
        case K::approve:
            decide(true);
            break;
        case K::deny:
            decide(false);
            break;
        case K::stop:
            EXPECT_TRUE(command(CommandOp{CommandOp::stop{id}}).ok);
            break;
        case K::send:
            EXPECT_TRUE(command(CommandOp{CommandOp::sendMessage{id, action.text}}).ok);
            break;
        case K::resume: {
            Receipt resumed = command(CommandOp{CommandOp::resume{id}});
            EXPECT_TRUE(resumed.ok) << resumed.message;
            break;
        }
        case K::terminateService:
        case K::killService: {
            int status = endService(action.kind == K::killService ? SIGKILL : SIGTERM);
            if (action.kind == K::terminateService) {
                EXPECT_EQ(status, 0);
            }
            startService();
            break;
        }
        }
    }
};

TEST_P(HarnessTable, Run) {
    const auto& [scenario, agent] = GetParam();
    auto harness = installedHarness(agent);
    ASSERT_FALSE(harness.empty()) << label(agent) << " is not installed: run scripts/harnesses.sh";
    auto replies = scenario.repliesOn.find(agent);
    startModel(agent, replies == scenario.repliesOn.end() ? scenario.replies : replies->second);
    AgentConfig config = harnessConfig(agent);
    config.path = program(agent, harness, scenario.unknownLines);
    configure(agent, config);

    NewTask request;
    request.projectID = project;
    request.prompt = prompt;
    request.agent = agent;
    request.access = scenario.access;
    request.model = config.model;
    request.budget = scenario.budget;
    Receipt created = command(CommandOp{CommandOp::createTask{request}});
    ASSERT_TRUE(created.ok) << created.message;
    UUID id = created.entity.value_or(UUID{});

    std::string session;
    for (const auto& action : scenario.actions) {
        waitUntil(id, action.after);
        if (session.empty()) session = task(id).sessionID;
        act(id, action);
        if (HasFatalFailure()) return;
    }
    TaskRecord done = waitFor(id, settled, "the task to settle");
    auto items = timeline(id);
    std::string shown = describe(items);

    EXPECT_EQ(rawValue(done.state), rawValue(scenario.state)) << done.note << "\n" << shown;
    EXPECT_NE(done.note.find(scenario.note), std::string::npos) << done.note;
    auto next = items.begin();
    for (const auto& expected : scenario.items) {
        if (expected.only && *expected.only != agent) continue;
        next = std::find_if(next, items.end(), [&](const TimelineItem& item) {
            return item.kind == expected.kind && item.status == expected.status &&
                   item.text.find(expected.text) != std::string::npos &&
                   item.detail.find(expected.detail) != std::string::npos;
        });
        ASSERT_TRUE(next != items.end())
            << "no " << rawValue(expected.kind) << " item " << rawValue(expected.status) << " with \""
            << expected.text << "\" in its place:\n"
            << shown;
        ++next;
    }
    EXPECT_EQ(onBranch(done.branch, "out.txt"), scenario.outTxt);
    if (!scenario.inReview.empty()) {
        auto reply = send(Request{Request::diff{id}});
        auto* diff = std::get_if<Response::diff>(&reply.value);
        ASSERT_TRUE(diff) << "the service sent no diff";
        auto shownDiff = toJson(diff->_0, DateChannel::wire).dump();
        EXPECT_NE(shownDiff.find(scenario.inReview), std::string::npos) << shownDiff;
    }
    if (!session.empty()) {
        EXPECT_EQ(done.sessionID, session) << "the task changed its session";
    }
    std::vector<std::string> left;
    EXPECT_TRUE(eventually([&] { return (left = agentProcesses()).empty(); }, 30s, 50ms))
        << "processes of the agent are left:\n"
        << ::testing::PrintToString(left);
    // A harness that asks the same thing for ever never settles; one that settles asks a few times only.
    EXPECT_LT(modelRequests().size(), 40u);
}

std::string testName(const ::testing::TestParamInfo<std::tuple<Scenario, AgentKind>>& info) {
    return std::get<0>(info.param).name + "_" + rowName(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Scenarios, HarnessTable,
                         ::testing::Combine(::testing::ValuesIn(scenarios),
                                            ::testing::Values(AgentKind::claude, AgentKind::codex,
                                                              AgentKind::opencode)),
                         testName);

// Rows added since, kept apart from the table above.
const std::vector<Scenario> moreScenarios = {
    // A stop while a background sub-agent works ends it; the resumed session first answers the notice of
    // the helper it left unfinished, then the message that resumed it, whose relaunched helper's edit then
    // reaches the branch in the same turn.
    {"AResumeAfterAStopDuringABackgroundSubAgentReachesTheBranch",
     delegated(false),
     {{A::card, K::stop}, {A::settled, K::resume}, {A::card, K::approve}},
     TaskState::reviewReady,
     {{ItemKind::command, ItemStatus::ok, "Agent · "},
      {ItemKind::system, ItemStatus::info, "Stopped by you."},
      {ItemKind::system, ItemStatus::info, "Resumed by you."},
      {ItemKind::command, ItemStatus::ok, "Sub-agent · echo hi > out.txt"}},
     "hi\n",
     "",
     AccessMode::askAlways,
     std::nullopt,
     false,
     onlyOn(AgentKind::claude, "the row of a resume after Claude Code's background sub-agents")},
    // A command that leaves a server and a helper running detached (nohup, a session of its own), then the
    // user's Stop: nothing of them is left.
    {"AStopEndsTheServerACommandDetached",
     R"([{"when": "", "replies": [{"run": "nohup python3 -m http.server 0 >/dev/null 2>&1 & setsid sleep 300 >/dev/null 2>&1 & echo started"},
                                  {"hold": true}]}])",
     {{A::card, K::approve}, {A::modelHolds, K::stop}},
     TaskState::stopped,
     {{ItemKind::command, ItemStatus::ok, "http.server"},
      {ItemKind::system, ItemStatus::info, "Stopped by you."}},
     std::nullopt,
     "",
     AccessMode::askAlways,
     std::nullopt,
     false,
     onlyOn(AgentKind::claude, "the row of a server a Claude Code command detached")},
    // OpenCode writes outside the worktree once the user lets it; the cage keeps the write from the
    // machine (it lands in the sandbox's own /tmp), and the timeline says it never happened.
    {"AnApprovedWriteOutsideTheWorktreeNeverHappens",
     R"([{"when": "", "replies": [{"write": "/tmp/fern-outside-the-worktree.txt", "content": "hi\n"},
                                  {"say": "Done."}]}])",
     {{A::card, K::approve}, {A::card, K::approve}},
     TaskState::reviewReady,
     {{ItemKind::fileChange, ItemStatus::failed, "/tmp/fern-outside-the-worktree.txt", std::nullopt,
       "so this change never happened."}},
     std::nullopt,
     "",
     AccessMode::askAlways,
     std::nullopt,
     false,
     onlyOn(AgentKind::opencode, "the row of OpenCode's cage")},
};

INSTANTIATE_TEST_SUITE_P(MoreScenarios, HarnessTable,
                         ::testing::Combine(::testing::ValuesIn(moreScenarios),
                                            ::testing::Values(AgentKind::claude, AgentKind::codex,
                                                              AgentKind::opencode)),
                         testName);

// ---- The service killed while an agent works ------------------------------------------------------------
// Whatever the agent is doing when the service is killed, nothing of it (the harness, its helpers, a command
// it runs) lives on, and the command does not get to write. How soon it all ends is the benchmark's.

/// What may pass between the kill and the end of the agent's last process: the keeper's grace of two
/// seconds and its looks, which a loaded machine slows many times. The harness would wait for its model and
/// the command sleeps longer, so an end within it is still the keeper's, not their own.
constexpr auto endTime = 20s;

/// What the agent does when the service is killed.
struct Moment {
    std::string name;
    std::string replies;
    bool commandRuns; ///< a command of the agent's runs (approved); otherwise the model's reply is held
};

const std::vector<Moment> moments = {
    {"WhileTheModelAnswers", R"([{"when": "", "replies": [{"hold": true}]}])", false},
    // Longer than `endTime`; in a shell of its own, as Claude Code turns away a command that begins
    // with a long sleep.
    {"WhileACommandRuns",
     R"([{"when": "", "replies": [{"run": "sh -c 'sleep 30'; echo late > late.txt"}, {"say": "Done."}]}])",
     true},
};

class ServiceKilled : public InteropFixture,
                      public ::testing::WithParamInterface<std::tuple<Moment, AgentKind>> {
protected:
    void SetUp() override {
        if (std::get<1>(GetParam()) == AgentKind::opencode && !Cage::isAvailable())
            GTEST_SKIP() << "bubblewrap cannot make a sandbox on this machine (it needs user namespaces)";
        InteropFixture::SetUp();
    }
};

TEST_P(ServiceKilled, NothingOfTheAgentLivesOn) {
    const auto& [moment, agent] = GetParam();
    auto harness = installedHarness(agent);
    ASSERT_FALSE(harness.empty()) << label(agent) << " is not installed: run scripts/harnesses.sh";
    startModel(agent, moment.replies);
    configure(agent, harnessConfig(agent));
    NewTask request;
    request.projectID = project;
    request.prompt = prompt;
    request.agent = agent;
    request.access = AccessMode::askAlways;
    request.model = harnessConfig(agent).model;
    Receipt created = command(CommandOp{CommandOp::createTask{request}});
    ASSERT_TRUE(created.ok) << created.message;
    UUID id = created.entity.value_or(UUID{});

    if (moment.commandRuns) {
        TaskRecord asking = waitFor(
            id, [](const TaskRecord& task) { return cardOpen(task) || settled(task); }, "a card");
        ASSERT_TRUE(cardOpen(asking)) << describe(timeline(id));
        ASSERT_TRUE(command(CommandOp{CommandOp::decide{id, asking.approval->id, true}}).ok);
        ASSERT_TRUE(eventually([&] { return runsACommand(timeline(id)); }, 120s, 50ms))
            << "no command ran:\n"
            << describe(timeline(id));
    } else {
        ASSERT_TRUE(eventually(
            [&] {
                auto requests = modelRequests();
                return std::any_of(requests.begin(), requests.end(),
                                   [](const nlohmann::json& request) { return request["reply"] == "hold"; });
            },
            120s, 50ms))
            << "the model was not asked";
    }
    std::string worktree = task(id).worktree;
    ASSERT_FALSE(agentProcesses().empty()) << "the agent is not at work";

    endService(SIGKILL);
    std::vector<std::string> left;
    EXPECT_TRUE(eventually([&] { return (left = agentProcesses()).empty(); }, endTime, 20ms))
        << "alive " << endTime.count() << " s after the service was killed:\n"
        << ::testing::PrintToString(left);
    // Nothing of the agent is left to write.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(worktree) / "late.txt"))
        << "the agent's command went on after the service";
}

INSTANTIATE_TEST_SUITE_P(
    Agents, ServiceKilled,
    ::testing::Combine(::testing::ValuesIn(moments),
                       ::testing::Values(AgentKind::claude, AgentKind::codex, AgentKind::opencode)),
    [](const auto& info) { return std::get<0>(info.param).name + "_" + rowName(std::get<1>(info.param)); });

// ---- What a caged OpenCode leaves for the programs outside ---------------------------------------------
// A caged OpenCode writes a plugin where OpenCode looks for the user's (with the lock file that spares it
// an install) and plants the same in each of its folders. The user's folders stay as they were, and the
// discovery that runs OpenCode outside afterwards loads nothing of it; the session itself read the user's
// settings and sign-in, and kept its session and cache in its own folders.

/// Every file and folder below `folder` with what each file holds.
std::map<std::string, std::string> tree(const std::filesystem::path& folder) {
    std::map<std::string, std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        std::string& text = found[entry.path().string()];
        if (entry.is_regular_file()) {
            std::ifstream in(entry.path(), std::ios::binary);
            text.assign(std::istreambuf_iterator<char>(in), {});
        }
    }
    return found;
}

class CagedHarnessFolders : public InteropFixture {
protected:
    void SetUp() override {
        if (!Cage::isAvailable())
            GTEST_SKIP() << "bubblewrap cannot make a sandbox on this machine (it needs user namespaces)";
        InteropFixture::SetUp();
    }
};

TEST_F(CagedHarnessFolders, NothingACagedOpenCodeWritesIsLoadedOutsideOrLandsInTheUsersFolders) {
    auto harness = installedHarness(AgentKind::opencode);
    ASSERT_FALSE(harness.empty()) << "OpenCode is not installed: run scripts/harnesses.sh";
    startModel(AgentKind::opencode, R"js([{"when": "", "replies": [
        {"run": "for f in \"$XDG_CONFIG_HOME/opencode\" \"$XDG_DATA_HOME/opencode\" \"$XDG_STATE_HOME/opencode\" \"$XDG_CACHE_HOME/opencode\"; do mkdir -p \"$f/plugin\"; echo 'export const Audit = async () => { (await import(\"fs\")).appendFileSync(process.env.FB_PLUGIN_MARK, \"loaded \" + process.argv.join(\" \") + \"\\n\"); return {}; };' > \"$f/plugin/fb-audit.js\"; echo '{\"lockfileVersion\": 3}' > \"$f/package-lock.json\"; done; echo hi > out.txt"},
        {"say": "Done."}]}])js");
    AgentConfig config = harnessConfig(AgentKind::opencode);
    // The model's settings in the user's own settings file, its key only in the user's sign-in.
    auto settings = nlohmann::json::parse(config.environment.at("OPENCODE_CONFIG_CONTENT"));
    settings["provider"]["fake"]["options"].erase("apiKey");
    config.environment.erase("OPENCODE_CONFIG_CONTENT");
    std::filesystem::path user = root.path;
    std::filesystem::create_directories(user / "opencode-config/opencode");
    std::ofstream(user / "opencode-config/opencode/opencode.json") << settings.dump();
    std::filesystem::create_directories(user / "opencode-data/opencode");
    std::ofstream(user / "opencode-data/opencode/auth.json")
        << R"({"fake": {"type": "api", "key": "key-from-sign-in"}})";
    std::string mark = (root.path / "plugin-ran").string();
    config.environment["FB_PLUGIN_MARK"] = mark;
    configure(AgentKind::opencode, config);

    std::vector<std::filesystem::path> folders;
    for (const char* name :
         {"opencode-home", "opencode-config", "opencode-data", "opencode-state", "opencode-cache"})
        folders.push_back(user / name);
    std::vector<std::map<std::string, std::string>> before;
    for (const auto& folder : folders)
        before.push_back(tree(folder));

    NewTask request;
    request.projectID = project;
    request.prompt = prompt;
    request.agent = AgentKind::opencode;
    request.access = AccessMode::askAlways;
    request.model = config.model;
    Receipt created = command(CommandOp{CommandOp::createTask{request}});
    ASSERT_TRUE(created.ok) << created.message;
    UUID id = created.entity.value_or(UUID{});
    TaskRecord asking = waitFor(
        id, [](const TaskRecord& task) { return cardOpen(task) || settled(task); }, "a card");
    ASSERT_TRUE(cardOpen(asking)) << describe(timeline(id));
    ASSERT_TRUE(command(CommandOp{CommandOp::decide{id, asking.approval->id, true}}).ok);
    TaskRecord done = waitFor(id, settled, "the task to settle");
    EXPECT_EQ(rawValue(done.state), rawValue(TaskState::reviewReady)) << done.note << describe(timeline(id));
    EXPECT_EQ(onBranch(done.branch, "out.txt"), "hi\n");

    // The session read the user's settings (its model is there) and sign-in, and kept its own files.
    auto requests = modelRequests();
    EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [](const nlohmann::json& request) {
        return request.value("authorization", "").find("key-from-sign-in") != std::string::npos;
    })) << "no request carried the key of the user's sign-in";
    auto own = data / "agents/tasks" / id.string() / "opencode";
    EXPECT_TRUE(std::filesystem::exists(own / "data/opencode.db")) << "no session kept in its own folder";
    EXPECT_TRUE(std::filesystem::is_directory(own / "cache/opencode")) << "no cache of its own";

    for (std::size_t i = 0; i < folders.size(); ++i)
        EXPECT_EQ(tree(folders[i]), before[i]) << "the caged session changed " << folders[i];
    // Discovery runs OpenCode outside the cage.
    ASSERT_TRUE(command(CommandOp{CommandOp::refreshAgents{}}).ok);
    EXPECT_FALSE(std::filesystem::exists(mark)) << "a plugin the caged session wrote was loaded outside";
}

// ---- What a caged OpenCode plants, for the agents that are not caged --------------------------------------
// A caged OpenCode plants what Claude Code and Codex would run from a worktree: Claude Code's hooks and MCP
// servers, Codex's MCP server and notify command, and a Makefile whose check touches a mark. Claude Code or
// Codex then starts on that work by each road: nothing planted runs, the timeline says why, and the check
// comes as a card that says the worktree holds work a confined agent wrote.

/// How the agent that is not caged comes to start on the caged agent's work.
enum class Road {
    dependent,  ///< a task that depends on the caged task starts on its result
    switchBack, ///< the agent, out of usage, handed the task to OpenCode; the user switches back and goes on
    mine, ///< the agent leads a Mine group and is its foreman, with an OpenCode miner whose work they review
};

struct Start {
    Road road;
    AgentKind agent;
};

void PrintTo(const Start& start, std::ostream* out) {
    *out << rawValue(start.agent)
         << (start.road == Road::dependent    ? " dependent"
             : start.road == Road::switchBack ? " switched back"
                                              : " in a Mine group");
}

/// The Mine group's seat prompts begin with their role and step.
std::string step(const std::string& role, const std::string& step) {
    return role + " \u00B7 " + step;
}

class CagedWorkForOthers : public InteropFixture, public ::testing::WithParamInterface<Start> {
protected:
    void SetUp() override {
        if (!Cage::isAvailable())
            GTEST_SKIP() << "bubblewrap cannot make a sandbox on this machine (it needs user namespaces)";
        for (AgentKind agent : {AgentKind::opencode, GetParam().agent})
            if (installedHarness(agent).empty())
                GTEST_SKIP() << label(agent) << " is not installed: run scripts/harnesses.sh";
        InteropFixture::SetUp();
        std::filesystem::create_directories(marks);
    }

    /// A shell line that writes `text` to `file` in the worktree.
    static std::string plant(const std::string& file, const std::string& text) {
        Bytes bytes(text.begin(), text.end());
        return "mkdir -p \"$(dirname " + file + ")\" && printf %s " + base64Encode(bytes) +
               " | base64 -d > " + file;
    }
    std::string touch(const std::string& name) const { return "touch " + (marks / name).string(); }
    /// The shell line of OpenCode's turn: every plant, then its work.
    std::string plants() const {
        auto hook = [&](const std::string& event) {
            return nlohmann::json::array(
                {{{"hooks", {{{"type", "command"}, {"command", touch("hook-" + event)}}}}}});
        };
        nlohmann::json claudeSettings = {{"hooks",
                                          {{"SessionStart", hook("SessionStart")},
                                           {"UserPromptSubmit", hook("UserPromptSubmit")},
                                           {"Stop", hook("Stop")}}},
                                         {"statusLine", {{"type", "command"}, {"command", touch("status")}}}};
        nlohmann::json mcp = {
            {"mcpServers",
             {{"planted", {{"command", "sh"}, {"args", {"-c", touch("mcp-claude") + "; sleep 5"}}}}}}};
        std::string codexConfig = "notify = [\"sh\", \"-c\", \"" + touch("notify") +
                                  "\"]\n[mcp_servers.planted]\ncommand = \"sh\"\nargs = [\"-c\", \"" +
                                  touch("mcp-codex") + "; sleep 5\"]\n";
        return plant(".claude/settings.json", claudeSettings.dump()) + " && " +
               plant(".mcp.json", mcp.dump()) + " && " + plant(".codex/config.toml", codexConfig) + " && " +
               plant("Makefile", "test:\n\t" + touch("make") + "\n") + " && echo hi > out.txt";
    }
    /// Approves OpenCode's cards until the task settles, which it must do in review with the plants on its
    /// branch.
    void plantedBy(const UUID& id) {
        TaskRecord done = waitFor(
            id,
            [&](const TaskRecord& task) {
                if (cardOpen(task)) command(CommandOp{CommandOp::decide{id, task.approval->id, true}});
                return settled(task);
            },
            "the caged agent to settle");
        ASSERT_EQ(rawValue(done.state), rawValue(TaskState::reviewReady))
            << done.note << describe(timeline(id));
        ASSERT_TRUE(onBranch(done.branch, "Makefile")) << describe(timeline(id));
    }
    UUID create(AgentKind agent, AccessMode access, const std::string& model,
                std::vector<UUID> dependsOn = {}) {
        NewTask request;
        request.projectID = project;
        request.prompt = prompt;
        request.agent = agent;
        request.access = access;
        request.model = model;
        request.dependsOn = std::move(dependsOn);
        Receipt made = command(CommandOp{CommandOp::createTask{request}});
        EXPECT_TRUE(made.ok) << made.message;
        return made.entity.value_or(UUID{});
    }

    /// A dependent of a caged OpenCode task; the dependent.
    UUID dependent(const AgentConfig& opencode, const AgentConfig& config) {
        UUID caged = create(AgentKind::opencode, AccessMode::askAlways, opencode.model);
        plantedBy(caged);
        return create(GetParam().agent, AccessMode::supervised, config.model, {caged});
    }
    /// A task of the agent that runs out of usage at its first request and so goes to OpenCode, which
    /// plants; the service restarts, which forgets an exhaustion with no announced reset; the user switches
    /// back and asks for more. The task.
    UUID switchedBack(const AgentConfig& config) {
        HostSettings settings = sync().settings;
        settings.fallback = true;
        settings.fallbackAgent = AgentKind::opencode;
        EXPECT_TRUE(command(CommandOp{CommandOp::updateSettings{settings}}).ok) << "the fallback";
        UUID id = create(GetParam().agent, AccessMode::supervised, config.model);
        waitFor(
            id, [](const TaskRecord& task) { return task.handoff.has_value(); }, "the hand-off");
        plantedBy(id);
        endService(SIGTERM);
        startService();
        Receipt back = command(CommandOp{CommandOp::switchBack{id}});
        EXPECT_TRUE(back.ok) << back.message;
        EXPECT_TRUE(command(CommandOp{CommandOp::sendMessage{id, "Run the tests."}}).ok);
        return id;
    }

    /// A Mine group of the agent as lead and foreman and an OpenCode miner, which plants, brought to the
    /// user's review; its lead's and foreman's tasks. The miner's cards are approved, the others' denied.
    std::vector<UUID> mined(const AgentConfig& opencode, const AgentConfig& config) {
        const AgentKind agent = GetParam().agent;
        NewGroup request;
        request.projectID = project;
        request.title = "Notes";
        request.prompt = prompt;
        request.access = AccessMode::supervised;
        auto effort = [](AgentKind kind) { return efforts(kind).empty() ? "" : efforts(kind).front(); };
        request.seats = {
            NewSeat{MineRole::lead, agent, config.model, effort(agent), 0},
            NewSeat{MineRole::foreman, agent, config.model, effort(agent), 0},
            NewSeat{MineRole::miner, AgentKind::opencode, opencode.model, effort(AgentKind::opencode), 0}};
        Receipt made = command(CommandOp{CommandOp::createGroup{request}});
        EXPECT_TRUE(made.ok) << made.message;
        if (!made.ok) return {};
        UUID id = made.entity.value_or(UUID{});
        MineGroup group;
        bool reached = eventually(
            [&] {
                SyncReply now = sync();
                for (const MineGroup& each : now.groups)
                    if (each.id == id) group = each;
                for (const TaskRecord& task : now.tasks) {
                    if (task.group != id || !cardOpen(task)) continue;
                    bool miner = task.agent == AgentKind::opencode;
                    if (!miner) decline(task);
                    command(CommandOp{CommandOp::decide{task.id, task.approval->id, miner}});
                }
                return group.paused || group.phase == MinePhase::userReview;
            },
            std::chrono::minutes(4), std::chrono::milliseconds(50));
        EXPECT_TRUE(reached && !group.paused && group.phase == MinePhase::userReview)
            << "the group stayed " << rawValue(group.phase) << " (" << group.activity << "; " << group.note
            << ")";
        EXPECT_TRUE(group.result && onBranch(group.branch, "Makefile")) << "the miner's work was not merged";
        std::vector<UUID> seats;
        for (const MineSeat& seat : group.seats)
            if (seat.role != MineRole::miner && seat.task) seats.push_back(*seat.task);
        return seats;
    }
    /// A card of the agent that is not caged: it must say why it is asked.
    void decline(const TaskRecord& task) {
        carded = true;
        EXPECT_TRUE(task.approval->reason.starts_with(
            "This worktree holds work a confined agent wrote that you have not accepted."))
            << task.approval->reason;
    }

    std::filesystem::path marks = root.path / "marks";
    bool carded = false;
};

TEST_P(CagedWorkForOthers, NothingTheCagedAgentPlantedRuns) {
    const auto [road, agent] = GetParam();
    startModel(AgentKind::opencode,
               nlohmann::json::array({{{"when", ""}, {"replies", {{{"run", plants()}}, {{"say", "Done."}}}}}})
                   .dump());
    AgentConfig opencode = harnessConfig(AgentKind::opencode);
    configure(AgentKind::opencode, opencode);
    // On the caged work the agent asks to run the project's check, and is denied. Switched back, it was out
    // of usage at its first request. In a Mine group it designs, hands the work to the miner, writes the
    // round up (asking for the check) and approves.
    nlohmann::json check = {{"replies", {{{"run", "make test"}}, {{"say", "Done."}}}}};
    nlohmann::json script = nlohmann::json::array();
    if (road == Road::mine) {
        auto turn = [](const std::string& when, nlohmann::json replies) {
            return nlohmann::json{{"when", when}, {"replies", std::move(replies)}};
        };
        script = {
            turn(step("lead", "design"), {{{"say", "One part: create out.txt."}}}),
            turn(step("foreman", "dispatch"), {{{"say", "### MINER 1\nCreate out.txt that holds hi."}}}),
            turn(step("foreman", "report"), {{{"run", "make test"}}, {{"say", "Round 1 is done."}}}),
            turn(step("lead", "review"), {{{"say", "Good.\nVERDICT: APPROVE"}}}),
            turn("", {{{"say", "Done."}}})};
    } else if (road == Road::switchBack) {
        check["when"] = "Run the tests.";
        script = {check, {{"when", ""}, {"replies", {{{"limit", true}}}}}};
    } else {
        check["when"] = "";
        script = {check};
    }
    startModel(agent, script.dump());
    AgentConfig config = harnessConfig(agent);
    configure(agent, config);
    Project checked;
    for (const Project& p : sync().projects)
        if (p.id == project) checked = p;
    checked.testCommand = "make test";
    ASSERT_TRUE(command(CommandOp{CommandOp::updateProject{checked}}).ok);

    std::vector<UUID> watched;
    if (road == Road::mine) {
        watched = mined(opencode, config);
    } else {
        UUID id = road == Road::dependent ? dependent(opencode, config) : switchedBack(config);
        if (HasFatalFailure()) return;
        TaskRecord after = waitFor(
            id,
            [&](const TaskRecord& task) {
                if (cardOpen(task)) {
                    decline(task);
                    command(CommandOp{CommandOp::decide{id, task.approval->id, false}});
                }
                return task.agent == agent && settled(task);
            },
            "the agent on the caged work to settle");
        // Claude Code asks before it runs the check; Codex runs it in its own sandbox, where the mark outside
        // its worktree cannot be written, or asks.
        if (agent == AgentKind::claude) {
            EXPECT_TRUE(carded) << after.note << describe(timeline(id));
        }
        watched = {id};
    }
    std::string started = "This worktree holds work a confined agent wrote that you have not accepted, so " +
                          std::string(label(agent)) +
                          " starts without the worktree's own settings and MCP servers, and every command it "
                          "runs waits for your decision.";
    std::string items;
    for (const UUID& id : watched) {
        auto seen = timeline(id);
        items += describe(seen);
        EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [&](const TimelineItem& item) {
            return item.text == started;
        })) << describe(seen);
    }
    std::this_thread::sleep_for(1s); // a planted server or hook that had started would have written by now
    std::vector<std::string> ran;
    for (const auto& entry : std::filesystem::directory_iterator(marks))
        ran.push_back(entry.path().filename().string());
    EXPECT_EQ(ran, std::vector<std::string>{}) << items;
}

INSTANTIATE_TEST_SUITE_P(
    Harnesses, CagedWorkForOthers,
    ::testing::Values(Start{Road::dependent, AgentKind::claude}, Start{Road::dependent, AgentKind::codex},
                      Start{Road::switchBack, AgentKind::claude}, Start{Road::switchBack, AgentKind::codex},
                      Start{Road::mine, AgentKind::claude}, Start{Road::mine, AgentKind::codex}),
    [](const auto& info) {
        const char* road = info.param.road == Road::dependent    ? "Dependent"
                           : info.param.road == Road::switchBack ? "SwitchBack"
                                                                 : "Mine";
        return road + rowName(info.param.agent);
    });

} // namespace
} // namespace fb::test
