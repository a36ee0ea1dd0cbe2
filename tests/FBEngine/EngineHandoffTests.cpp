// Switching back through the engine's commands and a live run, and the local model of R-Odez. The hand-off
// and its prompt are the budget road's own (BudgetsTests.cpp).

#include "BudgetFixture.hpp"

#include "FBCore/Subprocess.hpp"
#include "FBCore/TextBound.hpp"

#include <fstream>
#include <future>
#include <thread>
#include <vector>

namespace fb::test {
namespace {

class HandoffTests : public BudgetFixture {
protected:
    void SetUp() override {
        BudgetFixture::SetUp();
        reset();
    }

    /// The fallback on, to Claude Code with its configured model, and four agents available.
    void reset() {
        configure([](HostSettings& s) {
            s = HostSettings{};
            s.fallback = true;
            s.fallbackAgent = AgentKind::claude;
        });
        available({AgentKind::codex, AgentKind::claude, AgentKind::gcode, AgentKind::mock});
    }

    /// The task in a worktree of its own, on a new branch from the repository's first commit.
    TaskRecord inWorktree(TaskRecord task) {
        task.branch = "fern/" + task.shortID();
        task.worktree = (root / "worktrees" / task.shortID()).string();
        git(repo, {"worktree", "add", "-q", "-b", task.branch, task.worktree, "HEAD"});
        auto out = Subprocess::run("/usr/bin/git", {"rev-parse", "HEAD"}, repo.string(), std::nullopt,
                                   std::nullopt, 30);
        task.baseSHA = out.text().substr(0, 40);
        return task;
    }
    /// The task's timeline is the one system line `text`.
    void expectOnlyNote(const UUID& id, const std::string& text) {
        auto items = itemsOf(id);
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].kind, ItemKind::system);
        EXPECT_EQ(items[0].status, ItemStatus::info);
        EXPECT_EQ(items[0].text, text);
    }
};

// ---- switching back

struct SwitchBackRefusal {
    const char* name;
    std::function<void(TaskRecord&)> edit;
    std::string message;
};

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
        std::int64_t version = taskOf(id).version;
        Receipt receipt = command(CommandOp{CommandOp::switchBack{id}});
        EXPECT_FALSE(receipt.ok);
        EXPECT_EQ(receipt.message, test.message);
        EXPECT_EQ(taskOf(id).version, version);
    }
    Receipt gone = command(CommandOp{CommandOp::switchBack{UUID::random()}});
    EXPECT_EQ(gone.message, "That task no longer exists.");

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
    EXPECT_EQ(taskOf(id), before);
    EXPECT_TRUE(itemsOf(id).empty());
}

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
    codex.budget = UsageBudget{5, 5.2, clock};
    codex.turns = 3;

    TaskRecord paid = makeTask(AgentKind::gcode, "local:/models/qwen", TaskState::attention);
    paid.handoff =
        Handoff{AgentKind::gcode, "anthropic:claude-sonnet-4", clock, Handoff::Reason::budget, std::nullopt};
    paid.spend = SpendBudget::make(2);
    paid.spend->step = 1.5;
    paid.spend->reachedAt = clock;

    TaskRecord toClaude = makeTask(AgentKind::gcode, "openai:gpt-5", TaskState::failed);
    toClaude.handoff = Handoff{AgentKind::claude, "opus", clock, Handoff::Reason::limit, std::nullopt};
    toClaude.spend = SpendBudget::make(3);

    TaskRecord unspent = makeTask(AgentKind::claude, "", TaskState::stopped);
    unspent.handoff = Handoff{AgentKind::codex, "gpt-5", clock, Handoff::Reason::limit, std::nullopt};
    unspent.budget = UsageBudget{5, 1, std::nullopt};

    std::vector<Case> cases = {
        {"usage budget renewed", codex, "Switched back to Codex by you, with another 5% budget.",
         [&](const TaskRecord& t) {
             EXPECT_EQ(t.agent, AgentKind::codex);
             EXPECT_EQ(t.model, "gpt-5");
             EXPECT_EQ(t.sessionID, "thread-9");
             EXPECT_EQ(t.budget, (UsageBudget{5, 0, std::nullopt}));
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

TEST_F(HandoffTests, LiveRunSwitchedBackWithdrawsItsCardAndFailsWhenTheFirstAgentCannotStart) {
    for (std::int64_t turns : {0, 1}) {
        SCOPED_TRACE(turns);
        available({AgentKind::codex, AgentKind::claude, AgentKind::gcode, AgentKind::mock});
        TaskRecord task = makeTask(AgentKind::claude, "opus");
        task.handoff =
            Handoff{AgentKind::codex, "gpt-5", clock, Handoff::Reason::limit, std::string("thread-3")};
        task.turns = turns;
        task.queued = {"later"};
        UUID id = put(task);
        auto session = goLive(id, AgentKind::claude);
        UUID generation = generationOf(id);
        // The agent runs a command and asks for another: its card waits for the user.
        run(inside().ingest(id, generation, AgentEvent{AgentEvent::commandStarted{"cmd-1", "make", ""}}));
        NativeApproval request;
        request.token = "token-1";
        request.command = "make install";
        run(inside().ingest(id, generation, AgentEvent{AgentEvent::approval{request}}));
        ASSERT_EQ(taskOf(id).state, TaskState::waitingApproval);
        // A waiting card is a safe point: the switch back interrupts the turn at once.
        ASSERT_TRUE(command(CommandOp{CommandOp::switchBack{id}}).ok);
        EXPECT_EQ(on([&] { return session->interrupts; }), 1);
        // Codex signs out meanwhile; the interrupted turn's end moves the run back to it.
        troubled(AgentKind::codex, "Codex is not signed in.");
        run(inside().turnEnded(id, generation, TurnOutcome::interrupted, ""));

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
        EXPECT_FALSE(on([&] { return inside().current(id, generation); }));
        std::vector<std::pair<ItemStatus, std::string>> notes;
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
        std::string error;
        std::string activity;
    };
    std::vector<Case> cases = {
        {"another agent", AgentKind::codex, "local:/m", {}, "", "", "", ""},
        {"another provider", AgentKind::gcode, "openai:gpt-5", {}, "/models/qwen", "", "", ""},
        {"a model text that does not parse", AgentKind::gcode, "qwen", {}, "/models/qwen", "", "", ""},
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
         ""},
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
         "Loading qwen-7b"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        TaskRecord task = makeTask(test.agent, test.model, TaskState::starting);
        UUID id = put(task);
        AgentConfig config;
        config.environment = test.environment;
        config.localModel = test.localModel;
        AgentLaunch launch;
        launch.executable = (root / "no-rodez").string();
        std::string error;
        try {
            run(inside().serveModel(task, config, launch));
        } catch (const HostError& failure) {
            error = failure.description;
        }
        EXPECT_EQ(launch.baseURL, test.baseURL);
        EXPECT_EQ(error.substr(0, test.error.size()), test.error);
        EXPECT_EQ(error.empty(), test.error.empty()) << error;
        EXPECT_EQ(taskOf(id).activity, test.activity);
        EXPECT_EQ(taskOf(id).state, TaskState::starting);
    }
}

TEST_F(HandoffTests, ServedLocalModelIsLetGoWhenTheRunChangesAgent) {
    // The stand-in model server sits where R-Odez's app keeps it, three folders above its CLI.
    namespace fs = std::filesystem;
    fs::path peer = fs::read_symlink("/proc/self/exe").parent_path() / "fake-model-server";
    ASSERT_TRUE(fs::exists(peer)) << peer;
    fs::create_directories(root / "rodez/mlx-runtime/bin");
    fs::create_symlink(peer, root / "rodez/mlx-runtime/bin/gcode-mlx-server");
    fs::create_directories(root / "rodez/a/b");
    std::ofstream(root / "rodez/a/b/gcode") << "";
    for (const char* name : {"qwen", "llama"})
        fs::create_directories(root / "models" / name);
    auto serve = [&](const TaskRecord& task) {
        AgentLaunch launch;
        launch.executable = (root / "rodez/a/b/gcode").string();
        run(inside().serveModel(task, AgentConfig{}, launch));
        return launch.baseURL;
    };
    auto refusal = [&](const TaskRecord& task) {
        try {
            serve(task);
        } catch (const HostError& error) {
            return error.description;
        }
        return std::string();
    };

    TaskRecord task = inWorktree(
        makeTask(AgentKind::gcode, "local:" + (root / "models/qwen").string(), TaskState::starting));
    task.queued = {"@sleep 600"};
    UUID id = put(task);
    std::string url = serve(task);
    EXPECT_TRUE(url.starts_with("http://127.0.0.1:") && url.ends_with("/v1")) << url;
    EXPECT_EQ(taskOf(id).activity, "Loading qwen");
    goLive(id, AgentKind::gcode);

    TaskRecord other =
        makeTask(AgentKind::gcode, "local:" + (root / "models/llama").string(), TaskState::starting);
    put(other);
    EXPECT_EQ(refusal(other), "Another local model (qwen) is in use. Local models run one at a time; try "
                              "again when its task ends.");

    // The run goes on with the demo agent: the model it no longer uses is free for another task.
    TaskRecord demo = taskOf(id);
    demo.agent = AgentKind::mock;
    demo.model = "";
    put(demo);
    run(inside().switchAgent(id, demo));
    EXPECT_EQ(taskOf(id).state, TaskState::running);
    EXPECT_EQ(refusal(other), "");

    ASSERT_TRUE(command(CommandOp{CommandOp::stop{id}}).ok);
    waitFor(id, [](const TaskRecord& t) { return t.state == TaskState::stopped; });
}

} // namespace
} // namespace fb::test
