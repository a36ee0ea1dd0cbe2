// Switching back through the engine's commands and a live run, and the local model of R-Odez. The hand-off
// and its prompt are the budget road's own (BudgetsTests.cpp).

#include "BudgetFixture.hpp"

#include "FBCore/TextBound.hpp"
#include "tests/TestRepository.hpp"

#include <fstream>
#include <future>
#include <thread>
#include <vector>

namespace fb::test {
namespace {

// Keeps a launch waiting for as long as a test needs to look at a task that is starting. To let
// go, clear `holding` first and then call `release()`, or a launch that follows is held as well.
class HandoffTests : public BudgetFixture {
protected:
    void SetUp() override {
        BudgetFixture::SetUp();
        // R-Odez is found where `rodez` says; every launch is recorded, and held while `holding` is on.
        rodez = root.path / "no-rodez";
        // The earlier probe is copied, because a lambda that called the member `probe` would call
        // itself without end. It is called without a check, so `BudgetFixture::SetUp` must have
        // set one.
        AgentProbe found = probe;
        probe = [this, found](AgentKind kind, const AgentConfig& config) {
            AgentStatus status = found(kind, config);
            // The path is read at each check, so a test can move `rodez` later without opening the
            // engine again.
            if (kind == AgentKind::gcode) status.path = rodez.string();
            return status;
        };
        launcher = [this](AgentLaunch launch) -> asio::awaitable<std::shared_ptr<AgentSession>> {
            // Recorded before the wait, so a test can tell from `launches` that a launch has got
            // this far while it is still held.
            launches.push_back(std::move(launch));
            if (holding) {
                // A timer set to the largest time point does not run out by itself; only the
                // cancel in `release()` ends the wait. `redirect_error` puts the cancellation into
                // `released` instead of throwing it, so the launch goes on and returns a session.
                auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor,
                                                                  asio::steady_timer::time_point::max());
                // The waiting coroutine owns the timer and `held` only observes it, so `release()`
                // does nothing once the launch is over. Just the latest timer is kept: with two
                // launches held at once, the first could no longer be released.
                held = timer;
                std::error_code released;
                co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, released));
            }
            co_return std::make_shared<FakeSession>();
        };
        // The engine takes its probe and launcher when `open()` makes it, so it has to be made
        // again after both are replaced.
        open();
        reset();
    }

    /// The fallback on, to Claude Code with its configured model, and four agents available.
    void reset() {
        // The settings are replaced as a whole, so nothing that was set before survives except
        // what is assigned here.
        changeSettings([](HostSettings& s) {
            s = HostSettings{};
            s.fallback = true;
            s.fallbackAgent = AgentKind::claude;
        });
        available({AgentKind::codex, AgentKind::claude, AgentKind::gcode, AgentKind::mock});
    }

    /// Starts the queued tasks, as the user does by resuming the queue.
    void startQueue() { ASSERT_TRUE(command(CommandOp{CommandOp::setQueuePaused{false}}).ok); }
    /// Lets the held launch go on.
    void release() {
        // The timer belongs to the engine's thread, so it is cancelled there. This waits for the
        // cancel but not for the launch to finish; a test that needs the result has to use
        // `waitFor`.
        on([&] {
            if (auto timer = held.lock()) timer->cancel();
        });
    }
    /// The last launch, on the engine's thread.
    AgentLaunch lastLaunch() {
        // With no launch recorded this is a default `AgentLaunch`, whose empty `baseURL` is what
        // the cases that fail before launching expect.
        return on([&] { return launches.empty() ? AgentLaunch{} : launches.back(); });
    }

    /// The task in a worktree of its own, on a new branch from the repository's first commit.
    TaskRecord inWorktree(TaskRecord task) {
        // Works on a copy, so the caller must store the returned record. The short ID keeps the
        // branch and folder apart for each task, since `git worktree add -b` fails on a branch
        // that exists.
        task.branch = "fern/" + task.shortID();
        task.worktree = (root.path / "worktrees" / task.shortID()).string();
        git(repo, {"worktree", "add", "-q", "-b", task.branch, task.worktree, "HEAD"});
        // The worktree was just made from the repository's HEAD, so this is also the commit that
        // the new branch starts from.
        task.baseSHA = support::gitText(repo, {"rev-parse", "HEAD"});
        return task;
    }
    /// The task's timeline is the one system line `text`.
    void expectOnlyNote(const UUID& id, const std::string& text) {
        auto items = itemsOf(id);
        // Guards the reads of `items[0]` below: with no items the helper returns here.
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].kind, ItemKind::system);
        EXPECT_EQ(items[0].status, ItemStatus::info);
        EXPECT_EQ(items[0].text, text);
    }

    std::filesystem::path rodez;
    bool holding = false;
    // Touched on the engine's thread only.
    std::vector<AgentLaunch> launches;
    std::weak_ptr<asio::steady_timer> held;
};

// ---- switching back

struct SwitchBackRefusal {
    const char* name;
    // Turns a stopped task that has been handed off into one whose switch back is refused.
    std::function<void(TaskRecord&)> edit;
    std::string message;
};

// Each case starts from a stopped task with a hand-off, which the engine would switch back, so the
// one edit is what causes the refusal. The refusals after the loop concern an unknown task and a
// first agent that is not available.
TEST_F(HandoffTests, SwitchBackRefusals) {
    Handoff handoff{AgentKind::codex, "gpt-5", clock, Handoff::Reason::limit,
                    std::optional<std::string>("t-1")};
    std::vector<SwitchBackRefusal> cases = {
        {"integration", [](TaskRecord& t) { t.kind = TaskKind::integration; },
         "This task is on the agent it started with."},
        {"never handed off", [](TaskRecord& t) { t.handoff.reset(); },
         "This task is on the agent it started with."},
        {"starting", [](TaskRecord& t) { t.state = TaskState::starting; },
         "The task is busy right now. Try again in a moment."},
        {"stopping", [](TaskRecord& t) { t.state = TaskState::stopping; },
         "The task is busy right now. Try again in a moment."},
    };
    for (const SwitchBackRefusal& test : cases) {
        SCOPED_TRACE(test.name);
        TaskRecord task = makeTask(AgentKind::claude, "", TaskState::stopped);
        task.handoff = handoff;
        test.edit(task);
        UUID id = put(task);
        // A run is busy while its launch waits for the agent, and while a stop waits for it to confirm.
        if (task.state == TaskState::starting) {
            // Set before the queue starts; otherwise the launch could be over, and the task out of
            // `starting`, before the test looks.
            holding = true;
            startQueue();
            waitFor(id, [](const TaskRecord& t) { return t.activity == "Starting Claude Code"; });
        } else if (task.state == TaskState::stopping) {
            goLive(id, AgentKind::claude);
            // No end of the turn is delivered after the stop, so the task is still in `stopping`
            // when the switch back is tried.
            ASSERT_TRUE(command(CommandOp{CommandOp::stop{id}}).ok);
        }
        ASSERT_EQ(taskOf(id).state, task.state);
        // An equal version afterwards shows that the refused command did not touch the record.
        std::int64_t version = taskOf(id).version;
        Receipt receipt = command(CommandOp{CommandOp::switchBack{id}});
        EXPECT_FALSE(receipt.ok);
        EXPECT_EQ(receipt.message, test.message);
        EXPECT_EQ(taskOf(id).version, version);
        // Runs for every case; where no launch is held, the release has no effect.
        holding = false;
        release();
    }
    Receipt gone = command(CommandOp{CommandOp::switchBack{UUID::random()}});
    EXPECT_EQ(gone.message, "That task no longer exists.");

    // Done after the loop, so that the cases above meet a Codex that is available. The task itself
    // is fit to be switched back, which leaves the agent's trouble as the only reason to refuse.
    troubled(AgentKind::codex, "Codex is not signed in.");
    TaskRecord task = makeTask(AgentKind::claude, "", TaskState::stopped);
    task.handoff = handoff;
    UUID id = put(task);
    EXPECT_EQ(command(CommandOp{CommandOp::switchBack{id}}).message, "Codex is not signed in.");
}

TEST_F(HandoffTests, ASwitchBackTheStoreDoesNotTakeFailsAndChangesNothing) {
    TaskRecord task = makeTask(AgentKind::claude, "", TaskState::stopped);
    task.handoff = Handoff{AgentKind::codex, "gpt-5", clock, Handoff::Reason::limit, std::nullopt};
    UUID id = put(task);
    TaskRecord before = taskOf(id);
    storeRefuses(true);
    EXPECT_EQ(command(CommandOp{CommandOp::switchBack{id}}).message, "Database: disk full");
    // `taskOf` asks the running engine, so comparing the whole record shows that the engine did
    // not keep a change in memory that the store had refused.
    EXPECT_EQ(taskOf(id), before);
    EXPECT_TRUE(itemsOf(id).empty());
}

// The tasks have no live run, so the switch happens within the command and each task keeps its
// state. A budget that was reached is renewed and the note says so; one that was not reached is
// left as it is, or dropped where the first agent has no use for it.
TEST_F(HandoffTests, SwitchBackOfAStoppedTaskRenewsItsBudgets) {
    struct Case {
        const char* name;
        TaskRecord task;
        std::string note;
        std::function<void(const TaskRecord&)> check;
    };
    TaskRecord codex = makeTask(AgentKind::claude, "opus", TaskState::stopped);
    codex.handoff =
        Handoff{AgentKind::codex, "gpt-5", clock, Handoff::Reason::budget, std::string("thread-9")};
    // A 5% budget with 5.2 used and the time it was reached. The switch back keeps the 5, sets the
    // used part to 0 and clears the time.
    codex.budget = UsageBudget{5, 5.2, clock};
    codex.turns = 3;

    TaskRecord paid = makeTask(AgentKind::gcode, "local:/models/qwen", TaskState::attention);
    paid.handoff =
        Handoff{AgentKind::gcode, "anthropic:claude-sonnet-4", clock, Handoff::Reason::budget, std::nullopt};
    // A spending budget grows instead of starting over: the limit of 2 plus the step of 1.5 gives
    // 3.5, and `reachedAt` is cleared. Both models run on R-Odez, so the note names the model and
    // not the agent.
    paid.spend = SpendBudget::make(2);
    paid.spend->step = 1.5;
    paid.spend->reachedAt = clock;

    TaskRecord toClaude = makeTask(AgentKind::gcode, "openai:gpt-5", TaskState::failed);
    // The hand-off holds no session to return to, so the task's `sessionID` is expected to be
    // empty after the switch.
    toClaude.handoff = Handoff{AgentKind::claude, "opus", clock, Handoff::Reason::limit, std::nullopt};
    toClaude.spend = SpendBudget::make(3);

    TaskRecord unspent = makeTask(AgentKind::claude, "", TaskState::stopped);
    unspent.handoff = Handoff{AgentKind::codex, "gpt-5", clock, Handoff::Reason::limit, std::nullopt};
    // 1 of 5 is used and no time is set, so the budget stays as it is and the note says nothing of
    // another one.
    unspent.budget = UsageBudget{5, 1, std::nullopt};

    std::vector<Case> cases = {
        {"usage budget renewed", codex, "Switched back to Codex by you, with another 5% budget.",
         [&](const TaskRecord& t) {
             EXPECT_EQ(t.agent, AgentKind::codex);
             EXPECT_EQ(t.model, "gpt-5");
             EXPECT_EQ(t.sessionID, "thread-9");
             EXPECT_EQ(t.budget, (UsageBudget{5, 0, std::nullopt}));
             // `comeback` now names the agent and model that the task has just left, while
             // `handoff` is cleared.
             EXPECT_EQ(t.comeback, (Comeback{AgentKind::claude, "opus", false}));
             EXPECT_EQ(t.state, TaskState::stopped);
         }},
        {"spending budget grows by a step", paid,
         "Switched back to claude-sonnet-4 by you, with another $1.50 budget.",
         [&](const TaskRecord& t) {
             EXPECT_EQ(t.model, "anthropic:claude-sonnet-4");
             EXPECT_DOUBLE_EQ(t.spend->limit, 3.5);
             EXPECT_FALSE(t.spend->reachedAt);
             EXPECT_EQ(t.state, TaskState::attention);
         }},
        {"a subscription has no spending budget", toClaude, "Switched back to Claude Code by you.",
         [&](const TaskRecord& t) {
             EXPECT_EQ(t.agent, AgentKind::claude);
             EXPECT_FALSE(t.spend);
             EXPECT_EQ(t.sessionID, "");
         }},
        {"an unspent budget stays", unspent, "Switched back to Codex by you.",
         [&](const TaskRecord& t) {
             EXPECT_EQ(t.budget, (UsageBudget{5, 1, std::nullopt}));
         }},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        UUID id = put(test.task);
        Receipt receipt = command(CommandOp{CommandOp::switchBack{id}});
        ASSERT_TRUE(receipt.ok) << receipt.message;
        EXPECT_EQ(receipt.entity, id);
        TaskRecord after = taskOf(id);
        EXPECT_FALSE(after.handoff);
        EXPECT_EQ(after.revision, test.task.revision);
        test.check(after);
        expectOnlyNote(id, test.note);
    }
}

// A live run changes agent in two steps: the command interrupts the turn, and the end of that turn
// makes the move. Codex becomes unavailable between the two, so the task fails, but already as a
// Codex task with its old model and session. The two passes differ in whether the fallback had
// begun a turn, which decides if Codex gets a prompt about its work.
TEST_F(HandoffTests, LiveRunSwitchedBackWithdrawsItsCardAndFailsWhenTheFirstAgentCannotStart) {
    for (std::int64_t turns : {0, 1}) {
        SCOPED_TRACE(turns);
        // Needed in each pass, because the one before ended with Codex signed out.
        available({AgentKind::codex, AgentKind::claude, AgentKind::gcode, AgentKind::mock});
        TaskRecord task = inWorktree(makeTask(AgentKind::claude, "opus"));
        task.handoff =
            Handoff{AgentKind::codex, "gpt-5", clock, Handoff::Reason::limit, std::string("thread-3")};
        UUID id = put(task);
        auto session = goLive(id, AgentKind::claude);
        // Events are delivered under this generation, and the end of the test uses it to see that
        // this very run is gone.
        UUID generation = generationOf(id);
        // The run is working, so the message is queued; the checks below follow where it ends up.
        ASSERT_TRUE(command(CommandOp{CommandOp::sendMessage{id, "later"}}).ok);
        if (turns == 0) {
            // A run working before its first turn is sent: no launch leaves one, so the record is set.
            TaskRecord record = taskOf(id);
            record.turns = 0;
            on([&] { inside().overwrite(record); });
        }
        // The agent runs a command and asks for another: its card waits for the user.
        run(inside().deliver(id, generation, AgentEvent{AgentEvent::commandStarted{"cmd-1", "make", ""}}));
        // This command gets no finishing event, so its row is still open when the run ends. The
        // last check expects it to be closed as failed.
        NativeApproval request;
        request.token = "token-1";
        request.command = "make install";
        run(inside().deliver(id, generation, AgentEvent{AgentEvent::approval{request}}));
        ASSERT_EQ(taskOf(id).state, TaskState::waitingApproval);
        // A waiting card is a safe point: the switch back interrupts the turn at once.
        ASSERT_TRUE(command(CommandOp{CommandOp::switchBack{id}}).ok);
        EXPECT_EQ(on([&] { return session->interrupts; }), 1);
        // Codex signs out meanwhile; the interrupted turn's end moves the run back to it.
        troubled(AgentKind::codex, "Codex is not signed in.");
        run(inside().deliver(id, generation,
                             AgentEvent{AgentEvent::turnEnded{TurnOutcome::interrupted, ""}}));

        TaskRecord after = taskOf(id);
        EXPECT_EQ(after.state, TaskState::failed);
        EXPECT_EQ(after.note, "Codex is not signed in.");
        EXPECT_EQ(after.agent, AgentKind::codex); // a resume starts there
        EXPECT_EQ(after.model, "gpt-5");
        EXPECT_EQ(after.sessionID, "thread-3");
        EXPECT_FALSE(after.handoff);
        EXPECT_FALSE(after.comeback);
        EXPECT_EQ(after.approval->state, ApprovalState::invalidated);
        if (turns == 0) {
            // With no turn sent there is no work of the fallback's to tell Codex about, so only
            // the user's message is queued.
            EXPECT_EQ(after.queued, std::vector<std::string>{"later"});
        } else {
            // The cut-off request is the fallback's to finish, so the queued message stays behind the prompt.
            ASSERT_EQ(after.queued.size(), 2u);
            EXPECT_TRUE(after.queued[0].starts_with(
                "The user has moved this task back to you. In the meantime another coding agent (Claude "
                "Code) worked on it in this folder. "))
                << after.queued[0];
            EXPECT_NE(after.queued[0].find("Finish it."), std::string::npos);
            EXPECT_EQ(after.queued[1], "later");
        }
        EXPECT_EQ(on([&] { return session->shutdowns; }), 1);
        // Compares generations, not just whether a run exists, so that a newer run of the task
        // would not count as the old one.
        EXPECT_FALSE(on([&] {
            std::optional<fb::Run> now = inside().run(id);
            return now && now->generation == generation;
        }));
        std::vector<std::pair<ItemStatus, std::string>> notes;
        // Stays empty if the command's row is missing, so the comparison with `failed` catches
        // that as well.
        std::optional<ItemStatus> make;
        for (const TimelineItem& item : itemsOf(id)) {
            if (item.kind == ItemKind::system) notes.emplace_back(item.status, item.text);
            if (item.kind == ItemKind::command && item.nativeID == "cmd-1") make = item.status;
        }
        EXPECT_EQ(notes, (std::vector<std::pair<ItemStatus, std::string>>{
                             {ItemStatus::info, "Switched back to Codex by you."},
                             {ItemStatus::failed, "Codex is not signed in."}}));
        EXPECT_EQ(make, ItemStatus::failed);
    }
}

// ---- the local model

TEST_F(HandoffTests, LocalModelOfRodez) {
    struct Case {
        const char* name;
        AgentKind agent;
        std::string model;
        std::map<std::string, std::string> environment;
        std::string localModel;
        std::string baseURL;
        // The start of the expected error; empty when the launch must get through.
        std::string error;
        /// What the task shows while the agent starts; none for a launch that fails before.
        std::string activity;
    };
    std::vector<Case> cases = {
        {"another agent", AgentKind::codex, "local:/m", {}, "", "", "", "Starting Codex"},
        {"another provider", AgentKind::gcode, "openai:gpt-5", {}, "/models/qwen", "", "", "Starting R-Odez"},
        {"a model text that does not parse",
         AgentKind::gcode,
         "qwen",
         {},
         "/models/qwen",
         "",
         "",
         "Starting R-Odez"},
        {"no folder chosen",
         AgentKind::gcode,
         "local",
         {},
         "",
         "",
         "No local model is chosen for R-Odez. Pick its folder in Settings \u203A Agents.",
         ""},
        {"the user's own server",
         AgentKind::gcode,
         "local:/models/qwen",
         {{"GCODE_LOCAL_BASE_URL", "http://127.0.0.1:9999/v1"}},
         "",
         "http://127.0.0.1:9999/v1",
         "",
         "Starting R-Odez"},
        {"an empty address counts as none",
         AgentKind::gcode,
         "local",
         {{"GCODE_LOCAL_BASE_URL", ""}},
         "",
         "",
         "No local model is chosen for R-Odez. Pick its folder in Settings \u203A Agents.",
         ""},
        {"a folder that is not there",
         AgentKind::gcode,
         "local",
         {},
         "/nowhere/models/qwen-7b",
         "",
         "There is no model folder at /nowhere/models/qwen-7b",
         ""},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        changeSettings([&](HostSettings& s) {
            AgentConfig config;
            config.environment = test.environment;
            config.localModel = test.localModel;
            s.agents[std::string(rawValue(test.agent))] = config;
        });
        UUID id = put(makeTask(test.agent, test.model, TaskState::starting));
        // An earlier case's launch would end the wait below too soon, and would be what
        // `lastLaunch()` returns for a case that fails before launching.
        on([&] { launches.clear(); });
        holding = true;
        startQueue();
        // The launch is held at the agent's start, or failed before it.
        waitFor(id, [&](const TaskRecord& t) {
            return t.state == TaskState::failed || on([&] { return !launches.empty(); });
        });
        // Read again because `waitFor` fetches its record before it looks at `launches`, so the
        // one it returns may be from before the launch.
        TaskRecord seen = taskOf(id);
        std::string error = seen.state == TaskState::failed ? seen.note : "";
        EXPECT_EQ(lastLaunch().baseURL, test.baseURL);
        EXPECT_EQ(error.substr(0, test.error.size()), test.error);
        // Needed beside the line above, which compares only as many characters as are expected:
        // for an expected error of "" it compares "" with "" and would let any error pass.
        EXPECT_EQ(error.empty(), test.error.empty()) << error;
        if (error.empty()) {
            EXPECT_EQ(seen.activity, test.activity);
            EXPECT_EQ(seen.state, TaskState::starting);
        }
        holding = false;
        release();
    }
}

// Follows one model server through two tasks. The first holds it with qwen, so the second, which
// wants llama, is refused; once the first has moved to the demo agent, a retry of the second is
// served.
TEST_F(HandoffTests, ServedLocalModelIsLetGoWhenTheRunChangesAgent) {
    // The stand-in model server sits where R-Odez's app keeps it, three folders above its CLI.
    namespace fs = std::filesystem;
    fs::path peer = fs::read_symlink("/proc/self/exe").parent_path() / "fake-model-server";
    ASSERT_TRUE(fs::exists(peer)) << peer;
    fs::create_directories(root.path / "rodez/mlx-runtime/bin");
    fs::create_symlink(peer, root.path / "rodez/mlx-runtime/bin/gcode-mlx-server");
    fs::create_directories(root.path / "rodez/a/b");
    // Its place is what matters: from `rodez/a/b/gcode`, three steps up lead to `rodez`, which
    // holds `mlx-runtime/bin`. The file can be empty because the launcher of this fixture never
    // runs it.
    std::ofstream(root.path / "rodez/a/b/gcode") << "";
    rodez = root.path / "rodez/a/b/gcode";
    // The folders have to exist, or the launch fails for lack of a model folder; these hold
    // nothing.
    for (const char* name : {"qwen", "llama"})
        fs::create_directories(root.path / "models" / name);
    // Out of usage, R-Odez hands its runs to the demo agent.
    changeSettings([](HostSettings& s) { s.fallbackAgent = AgentKind::mock; });

    TaskRecord task = inWorktree(
        makeTask(AgentKind::gcode, "local:" + (root.path / "models/qwen").string(), TaskState::starting));
    task.queued = {"Go on."};
    UUID id = put(task);
    holding = true;
    startQueue();
    // A recorded launch already carries the server's address. Its port is not fixed, so only the
    // two ends of the address are checked.
    waitFor(id, [&](const TaskRecord&) { return on([&] { return !launches.empty(); }); });
    std::string url = lastLaunch().baseURL;
    EXPECT_TRUE(url.starts_with("http://127.0.0.1:") && url.ends_with("/v1")) << url;
    EXPECT_EQ(taskOf(id).activity, "Loading qwen");
    // From here on launches go straight through, including those of the second task and the demo
    // agent.
    holding = false;
    release();
    waitFor(id, [](const TaskRecord& t) { return t.state == TaskState::running; });

    NewTask other = newTask(project, "Use the other model.");
    other.agent = AgentKind::gcode;
    other.model = "local:" + (root.path / "models/llama").string();
    UUID second = made(CommandOp{CommandOp::createTask{other}});
    TaskRecord refused = waitFor(second, [](const TaskRecord& t) { return t.state == TaskState::failed; });
    EXPECT_EQ(refused.note, "Another local model (qwen) is in use. Local models run one at a time; try "
                            "again when its task ends.");

    // The run goes on with the demo agent: the model it no longer uses is free for another task.
    UUID generation = generationOf(id);
    UsageLimit out;
    out.reached = true;
    // The limit ends 60 seconds from now. The clock stands still until the test moves it by 120,
    // so R-Odez stays out of usage during the hand-off and is past its limit at the retry.
    out.resetsAt = clock.adding(60);
    out.observedAt = clock;
    // The limit is delivered before the failed end of the turn, so the engine knows of it when it
    // decides how the run goes on.
    run(inside().deliver(id, generation, AgentEvent{AgentEvent::limit{out}}));
    run(inside().deliver(id, generation, AgentEvent{AgentEvent::turnEnded{TurnOutcome::failed, "Out."}}));
    TaskRecord demo = waitFor(id, [](const TaskRecord& t) { return t.agent == AgentKind::mock; });
    EXPECT_EQ(demo.state, TaskState::running);
    EXPECT_EQ(lastLaunch().kind, AgentKind::mock);
    clock = clock.adding(120); // R-Odez's allowance is back
    ASSERT_TRUE(command(CommandOp{CommandOp::retry{second}}).ok);
    // Waits for the task to leave `queued` and `starting`, not for `running`, so that a failed
    // start ends the wait at once and its note is shown below.
    TaskRecord served = waitFor(second, [](const TaskRecord& t) {
        return t.state != TaskState::queued && t.state != TaskState::starting;
    });
    EXPECT_EQ(served.state, TaskState::running) << served.note;
    EXPECT_EQ(lastLaunch().kind, AgentKind::gcode);
    EXPECT_TRUE(lastLaunch().baseURL.starts_with("http://127.0.0.1:")) << lastLaunch().baseURL;

    ASSERT_TRUE(command(CommandOp{CommandOp::stop{id}}).ok);
    // The generation is read again, since the run has changed agent since `generation` was taken.
    // The test delivers the end of the turn itself, and with it the stop is complete.
    run(inside().deliver(id, generationOf(id),
                         AgentEvent{AgentEvent::turnEnded{TurnOutcome::interrupted, ""}}));
    waitFor(id, [](const TaskRecord& t) { return t.state == TaskState::stopped; });
}

} // namespace
} // namespace fb::test
