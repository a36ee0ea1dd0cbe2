// Hand-off to the fallback agent, the takeover prompt, switching back, and the local model of R-Odez.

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
    void write(const TaskRecord& task, const std::string& path, const std::string& text) {
        std::ofstream(std::filesystem::path(task.worktree) / path) << text;
    }
    void addItem(const UUID& id, std::int64_t attempt, ItemKind kind, std::string text,
                 std::vector<PlanStep> plan = {}) {
        on([&] {
            auto item = TimelineItem::make(id, attempt, kind, ItemStatus::ok, text, "", "", clock);
            item.plan = plan;
            inside().add(item);
        });
    }
    /// The task's timeline is the one system line `text`.
    void expectOnlyNote(const UUID& id, const std::string& text) {
        auto items = itemsOf(id);
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].kind, ItemKind::system);
        EXPECT_EQ(items[0].status, ItemStatus::info);
        EXPECT_EQ(items[0].text, text);
    }
    bool handOff(const UUID& id, bool inFlight, Handoff::Reason reason) {
        return run(inside().handOff(id, inFlight, reason));
    }
};

TEST_F(HandoffTests, FallbackTargetIsChosenFromTheSettingsAndTheAgents) {
    struct Case {
        const char* name;
        std::function<void()> setUp;
        AgentKind agent;
        std::string model;
        bool spentOut;
        Handoff::Reason reason;
        std::optional<std::pair<AgentKind, std::string>> target;
    };
    auto fallbackTo = [this](AgentKind agent, std::string model) {
        return [this, agent, model] {
            configure([&](HostSettings& s) {
                s.fallbackAgent = agent;
                s.fallbackModel = model;
            });
        };
    };
    std::vector<Case> cases = {
        {"fallback off", [this] { configure([](HostSettings& s) { s.fallback = false; }); }, AgentKind::codex,
         "gpt-5", false, Handoff::Reason::limit, std::nullopt},
        {"fallback agent without a status", [this] { available({AgentKind::codex}); }, AgentKind::codex,
         "gpt-5", false, Handoff::Reason::limit, std::nullopt},
        {"fallback agent with a problem",
         [this] {
             on([&] {
                 for (AgentStatus& status : inside().agents)
                     if (status.kind == AgentKind::claude) status.problem = "Claude Code is not installed.";
             });
         },
         AgentKind::codex, "gpt-5", false, Handoff::Reason::limit, std::nullopt},
        {"fallback is the task's own agent", fallbackTo(AgentKind::codex, "o3"), AgentKind::codex, "gpt-5",
         false, Handoff::Reason::limit, std::nullopt},
        {"another agent takes over", [] {}, AgentKind::codex, "gpt-5", false, Handoff::Reason::budget,
         std::pair{AgentKind::claude, std::string()}},
        {"the configured model of the fallback agent",
         [this] {
             configure([](HostSettings& s) {
                 s.fallbackAgent = AgentKind::gcode;
                 s.agents["gcode"].model = "local:/models/qwen";
             });
         },
         AgentKind::codex, "gpt-5", false, Handoff::Reason::limit,
         std::pair{AgentKind::gcode, "local:/models/qwen"}},
        {"R-Odez needs a model it can read", fallbackTo(AgentKind::gcode, "llama3"), AgentKind::codex,
         "gpt-5", false, Handoff::Reason::limit, std::nullopt},
        {"spent out, the same agent on a local model", fallbackTo(AgentKind::gcode, "local:/models/qwen"),
         AgentKind::gcode, "anthropic:claude-sonnet-4", true, Handoff::Reason::budget,
         std::pair{AgentKind::gcode, "local:/models/qwen"}},
        {"spent out, an ollama model", fallbackTo(AgentKind::mock, "ollama:llama3"), AgentKind::gcode,
         "anthropic:claude-sonnet-4", true, Handoff::Reason::budget,
         std::pair{AgentKind::mock, "ollama:llama3"}},
        {"spent out, a paid fallback", fallbackTo(AgentKind::gcode, "openai:gpt-5"), AgentKind::gcode,
         "anthropic:claude-sonnet-4", true, Handoff::Reason::budget, std::nullopt},
        {"spent out, Claude Code as the fallback", [] {}, AgentKind::gcode, "anthropic:claude-sonnet-4", true,
         Handoff::Reason::budget, std::nullopt},
        {"a reached spending budget out of usage", fallbackTo(AgentKind::gcode, "openai:gpt-5"),
         AgentKind::mock, "anthropic:claude-sonnet-4", true, Handoff::Reason::limit,
         std::pair{AgentKind::gcode, "openai:gpt-5"}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        reset();
        test.setUp();
        TaskRecord task = makeTask(test.agent, test.model);
        task.sessionID = "thread-1";
        task.comeback = Comeback{AgentKind::claude, "", false};
        if (test.spentOut) {
            task.spend = SpendBudget::make(4);
            task.spend->reachedAt = clock;
        }
        UUID id = put(task);
        std::int64_t version = taskOf(id).version;
        EXPECT_EQ(handOff(id, false, test.reason), test.target.has_value());
        TaskRecord after = taskOf(id);
        if (!test.target) {
            EXPECT_EQ(after.version, version);
            EXPECT_EQ(after.agent, test.agent);
            EXPECT_FALSE(after.handoff);
            EXPECT_TRUE(itemsOf(id).empty());
            continue;
        }
        EXPECT_EQ(after.agent, test.target->first);
        EXPECT_EQ(after.model, test.target->second);
        EXPECT_EQ(after.handoff, (Handoff{test.agent, test.model, clock, test.reason,
                                          std::optional<std::string>("thread-1")}));
        EXPECT_EQ(after.sessionID, "");
        EXPECT_FALSE(after.comeback);
        EXPECT_EQ(after.queued, task.queued); // no turn yet: no takeover prompt
    }
}

TEST_F(HandoffTests, IntegrationsAndGroupSeatsNeverHandOff) {
    TaskRecord integration = makeTask(AgentKind::codex, "gpt-5");
    integration.kind = TaskKind::integration;
    TaskRecord seat = makeTask(AgentKind::codex, "gpt-5");
    seat.group = UUID::random();
    for (const TaskRecord& task : {integration, seat}) {
        UUID id = put(task);
        EXPECT_FALSE(handOff(id, false, Handoff::Reason::limit));
        EXPECT_FALSE(taskOf(id).handoff);
    }
    EXPECT_FALSE(handOff(UUID::random(), false, Handoff::Reason::limit));
}

TEST_F(HandoffTests, HandOffNoteSaysWhyAndWhoGoesOn) {
    struct Case {
        const char* name;
        AgentKind agent;
        std::string model;
        std::int64_t turns;
        Handoff::Reason reason;
        std::string fallbackModel;
        std::string note;
    };
    std::vector<Case> cases = {
        {"out of usage before the first turn", AgentKind::codex, "gpt-5", 0, Handoff::Reason::limit, "",
         "Codex is out of usage. Starting with Claude Code instead."},
        {"usage budget after a turn", AgentKind::codex, "gpt-5", 1, Handoff::Reason::budget, "opus",
         "Codex reached this task's usage budget (5% of its weekly allowance). Continuing with Claude Code "
         "on opus "
         "in the same worktree."},
        {"spending budget", AgentKind::mock, "openai:gpt-5", 0, Handoff::Reason::budget, "",
         "Demo agent reached this task's spending budget ($2 on gpt-5). Starting with R-Odez on qwen "
         "instead."},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        if (test.agent == AgentKind::mock) {
            configure([](HostSettings& s) {
                s.fallbackAgent = AgentKind::gcode;
                s.fallbackModel = "local:/models/qwen";
            });
        } else {
            configure([&](HostSettings& s) {
                s.fallbackAgent = AgentKind::claude;
                s.fallbackModel = test.fallbackModel;
            });
        }
        TaskRecord task = inWorktree(makeTask(test.agent, test.model));
        task.turns = test.turns;
        task.budget = UsageBudget{5, 5, clock};
        task.spend = SpendBudget::make(2);
        task.spend->reachedAt = clock;
        UUID id = put(task);
        ASSERT_TRUE(handOff(id, false, test.reason));
        expectOnlyNote(id, test.note);
    }
}

TEST_F(HandoffTests, OutOfUsageNoteNamesTheResetTime) {
    UsageLimit limit;
    limit.reached = true;
    limit.resetsAt = clock.adding(5400);
    limit.observedAt = clock;
    on([&] { inside().limits[AgentKind::codex] = limit; });
    UUID id = put(makeTask(AgentKind::codex, "gpt-5"));
    ASSERT_TRUE(handOff(id, true, Handoff::Reason::limit));
    EXPECT_EQ(textOfLast(id, ItemKind::system), "Codex is out of usage until " + *limit.resetText(clock) +
                                                    ". Starting with Claude Code instead.");
}

TEST_F(HandoffTests, HandOffToAPaidRodezModelGivesTheDefaultSpendingBudget) {
    configure([](HostSettings& s) {
        s.fallbackAgent = AgentKind::gcode;
        s.fallbackModel = "openai:gpt-5";
        s.defaultSpend = 3;
    });
    UUID fresh = put(makeTask(AgentKind::codex, "gpt-5"));
    TaskRecord budgeted = makeTask(AgentKind::codex, "gpt-5");
    budgeted.spend = SpendBudget::make(7);
    UUID kept = put(budgeted);
    ASSERT_TRUE(handOff(fresh, false, Handoff::Reason::limit));
    ASSERT_TRUE(handOff(kept, false, Handoff::Reason::limit));
    EXPECT_EQ(taskOf(fresh).spend, SpendBudget::make(3));
    EXPECT_EQ(taskOf(kept).spend, SpendBudget::make(7));

    configure([](HostSettings& s) { s.fallbackModel = "local:/models/qwen"; });
    UUID local = put(makeTask(AgentKind::codex, "gpt-5"));
    ASSERT_TRUE(handOff(local, false, Handoff::Reason::limit));
    EXPECT_FALSE(taskOf(local).spend);
}

TEST_F(HandoffTests, AfterATurnTheTakeoverPromptGoesFirst) {
    for (bool inFlight : {false, true}) {
        SCOPED_TRACE(inFlight);
        TaskRecord task = inWorktree(makeTask(AgentKind::codex, "gpt-5"));
        task.turns = 1;
        task.queued = {"second", "third"};
        UUID id = put(task);
        addItem(id, 1, ItemKind::user, "Do the thing");
        ASSERT_TRUE(handOff(id, inFlight, Handoff::Reason::limit));
        TaskRecord after = taskOf(id);
        std::vector<std::string> rest =
            inFlight ? std::vector<std::string>{"second", "third"} : std::vector<std::string>{"third"};
        ASSERT_EQ(after.queued.size(), rest.size() + 1);
        EXPECT_EQ(std::vector<std::string>(after.queued.begin() + 1, after.queued.end()), rest);
        const std::string& prompt = after.queued.front();
        EXPECT_TRUE(prompt.starts_with("You are continuing a task that another coding agent (Codex on gpt-5) "
                                       "worked on in this folder until its subscription ran out of usage. "));
        if (inFlight) {
            EXPECT_NE(prompt.find("\nThe last request was still in progress when it stopped. Finish it.\n"),
                      std::string::npos);
        } else {
            EXPECT_NE(prompt.find("\nThe user's next request, to do now:\n\nsecond\n"), std::string::npos);
        }
        EXPECT_EQ(textOfLast(id, ItemKind::system),
                  "Codex is out of usage. Continuing with Claude Code in the same worktree.");
    }
}

TEST_F(HandoffTests, TakeoverPromptTellsTheWholeStory) {
    TaskRecord task = inWorktree(makeTask(AgentKind::mock, "anthropic:claude-sonnet-4"));
    task.turns = 2;
    task.attempt = 2;
    task.access = AccessMode::askAlways;
    UUID id = put(task);
    write(task, "README", "changed\n");
    write(task, "notes.md", "new\n");
    addItem(id, 1, ItemKind::user, "An earlier attempt's request");
    addItem(id, 1, ItemKind::agent, "An earlier attempt's message");
    addItem(id, 2, ItemKind::user, "Add a notes file");
    addItem(id, 2, ItemKind::plan, "",
            {PlanStep{"Write notes", PlanStep::Status::completed},
             PlanStep{"Check", PlanStep::Status::inProgress}});
    addItem(id, 2, ItemKind::agent, "First message");
    addItem(id, 2, ItemKind::user, "Also check it");
    addItem(id, 2, ItemKind::agent, "I wrote the notes.");
    addItem(id, 2, ItemKind::user, "A third request beyond the turns");

    std::string prompt = run(inside().takeover(task, AgentKind::mock, "anthropic:claude-sonnet-4",
                                               "Now tidy up", Engine::Why::spend));
    EXPECT_EQ(prompt,
              "You are continuing a task that another coding agent (Demo agent on claude-sonnet-4) worked on "
              "in this folder until it had spent what the user set aside for this task on a paid model. "
              "What it did is in this folder. Since the task began, these files are new or different:\n\n"
              "- README\n- notes.md\n\n"
              "Read them first with the file tools; `git diff` shows the part that is not committed yet. "
              "Then continue from that state. Do not start over, and do not redo work that is already done."
              "\n\nWhat the user asked so far, in order:\n"
              "\n1. Add a notes file\n"
              "\n2. Also check it\n"
              "\nThe other agent's last message was:\n\nI wrote the notes.\n"
              "\nIts plan stood at:\n- [x] Write notes\n- [ ] Check\n"
              "\nThe user's next request, to do now:\n\nNow tidy up\n"
              "\nThe same limits apply to you as to it: Asks before every command and every edit.\n");
}

TEST_F(HandoffTests, TakeoverPromptOpeningsByWhy) {
    TaskRecord task = inWorktree(makeTask(AgentKind::codex, "gpt-5"));
    put(task);
    struct Case {
        Engine::Why why;
        AgentKind from;
        std::string fromModel;
        std::string opening;
    };
    std::vector<Case> cases = {
        {Engine::Why::limit, AgentKind::claude, "opus",
         "You are continuing a task that another coding agent (Claude Code) worked on in this folder until "
         "its "
         "subscription ran out of usage. "},
        {Engine::Why::budget, AgentKind::codex, "gpt-5",
         "You are continuing a task that another coding agent (Codex on gpt-5) worked on in this folder "
         "until it "
         "had used the share of its subscription that the user set aside for this task. "},
        {Engine::Why::comeback, AgentKind::gcode, "local:/models/qwen",
         "The user has moved this task back to you. In the meantime another coding agent (R-Odez on qwen) "
         "worked "
         "on it in this folder. If you worked on this task before, what you remember of the files may be out "
         "of "
         "date: read a file again before you change it. "},
    };
    for (const Case& test : cases) {
        std::string prompt = run(inside().takeover(task, test.from, test.fromModel, std::nullopt, test.why));
        EXPECT_TRUE(prompt.starts_with(test.opening +
                                       "It had not changed any file when it stopped: the folder is as "
                                       "it was when the task began, so there is nothing of its work "
                                       "to look for. Do the work yourself from here."))
            << prompt;
        // No user item yet: the task's own prompt is the one request.
        EXPECT_NE(prompt.find("\n\nWhat the user asked so far, in order:\n\n1. Do the thing\n"),
                  std::string::npos);
    }
}

TEST_F(HandoffTests, TakeoverPromptQuotesNothingOfEarlierAttempts) {
    TaskRecord task = inWorktree(makeTask(AgentKind::codex, "gpt-5"));
    task.attempt = 2;
    task.turns = 1;
    UUID id = put(task);
    addItem(id, 1, ItemKind::user, "An earlier attempt's request");
    addItem(id, 1, ItemKind::agent, "An earlier attempt's message");
    addItem(id, 1, ItemKind::plan, "", {PlanStep{"Old step", PlanStep::Status::completed}});
    std::string prompt =
        run(inside().takeover(task, AgentKind::codex, "gpt-5", std::nullopt, Engine::Why::budget));
    EXPECT_NE(prompt.find("What the user asked so far, in order:\n\n1. Do the thing\n\nThe last request"),
              std::string::npos)
        << prompt;
    EXPECT_EQ(prompt.find("earlier attempt"), std::string::npos);
    EXPECT_EQ(prompt.find("Old step"), std::string::npos);
}

TEST_F(HandoffTests, TakeoverPromptIsBounded) {
    TaskRecord task = inWorktree(makeTask(AgentKind::codex, "gpt-5"));
    task.turns = 1;
    UUID id = put(task);
    for (int i = 0; i < 45; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%02d.txt", i);
        write(task, name, "x\n");
    }
    std::string request(30000, 'r');
    std::string message = "first line\n" + std::string(5000, 'm');
    addItem(id, 1, ItemKind::user, request);
    addItem(id, 1, ItemKind::agent, message);
    addItem(id, 1, ItemKind::plan, "", {});

    std::string prompt =
        run(inside().takeover(task, AgentKind::codex, "gpt-5", std::nullopt, Engine::Why::limit));
    EXPECT_NE(prompt.find("- f39.txt\n- and 5 more\n\n"), std::string::npos);
    EXPECT_EQ(prompt.find("f40.txt"), std::string::npos);
    EXPECT_NE(prompt.find("\n1. " + TextBound::head(request, 20000) + "\n"), std::string::npos);
    EXPECT_TRUE(TextBound::head(request, 20000).ends_with("\n\u2026"));
    EXPECT_NE(prompt.find("last message was:\n\n" + TextBound::tail(message, 4000) + "\n"),
              std::string::npos);
    EXPECT_EQ(prompt.find("Its plan stood at"), std::string::npos); // an empty last plan adds nothing
}

TEST_F(HandoffTests, TakeoverPromptWithoutAListingSendsTheAgentToGit) {
    TaskRecord task = makeTask(AgentKind::codex, "gpt-5");
    task.worktree = (root / "gone").string();
    put(task);
    std::string prompt =
        run(inside().takeover(task, AgentKind::codex, "gpt-5", std::nullopt, Engine::Why::limit));
    EXPECT_NE(
        prompt.find("ran out of usage. Everything it changed is in the working tree. Look at what is there "
                    "first: run `git status`, then `git diff`, each as a command of its own. Then continue "
                    "from that state. Do not start over, and do not redo work that is already done.\n\n"),
        std::string::npos);
}

TEST_F(HandoffTests, OutOfUsageHandsOffOrStopsUntilTheReset) {
    UUID unknown = put(makeTask(AgentKind::codex, "gpt-5"));
    goLive(unknown, AgentKind::codex);
    EXPECT_FALSE(run(inside().outOfUsage(unknown, "You've hit your usage limit.")));
    UsageLimit fine;
    fine.observedAt = clock;
    on([&] { inside().limits[AgentKind::codex] = fine; });
    EXPECT_FALSE(run(inside().outOfUsage(unknown, "")));
    EXPECT_EQ(taskOf(unknown).state, TaskState::running);

    UsageLimit out;
    out.reached = true;
    out.observedAt = clock;
    on([&] { inside().limits[AgentKind::codex] = out; });
    configure([](HostSettings& s) { s.fallbackAgent = AgentKind::codex; }); // no other agent to go on with
    EXPECT_TRUE(run(inside().outOfUsage(unknown, "")));
    TaskRecord stopped = taskOf(unknown);
    EXPECT_EQ(stopped.state, TaskState::attention);
    EXPECT_EQ(stopped.note,
              "Codex is out of usage. Resume the task when it resets, or set up Codex in Settings so "
              "tasks carry on by themselves.");

    configure([](HostSettings& s) { s.fallback = false; });
    UUID off = put(makeTask(AgentKind::codex, "gpt-5"));
    goLive(off, AgentKind::codex);
    EXPECT_TRUE(run(inside().outOfUsage(off, "")));
    EXPECT_EQ(taskOf(off).note, "Codex is out of usage. Resume the task when it resets.");
}

TEST_F(HandoffTests, StopWhileTheChangedFilesAreListedLeavesTheTaskStoppedAsItWas) {
    TaskRecord task = inWorktree(makeTask(AgentKind::codex, "gpt-5"));
    task.turns = 1;
    write(task, "notes.txt", "half done");
    UUID id = put(task);
    goLive(id, AgentKind::codex);
    UsageLimit out;
    out.reached = true;
    out.observedAt = clock;
    on([&] { inside().limits[AgentKind::codex] = out; });

    // Git's one worker is held until the stop is through, so the hand-off is still waiting for its listing.
    std::promise<void> started;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::thread holder([&] {
        inside().git.call([&] {
            started.set_value();
            released.wait();
        });
    });
    started.get_future().wait();
    auto handing = asio::co_spawn(engine->executor(), inside().outOfUsage(id, ""), asio::use_future);
    run(inside().halt(id, TaskState::stopped, "Stopped by you."));
    release.set_value();
    holder.join();
    handing.get();

    TaskRecord after = taskOf(id);
    EXPECT_EQ(after.state, TaskState::stopped);
    EXPECT_EQ(after.note, "Stopped by you.");
    EXPECT_EQ(after.agent, AgentKind::codex);
    EXPECT_EQ(after.model, "gpt-5");
    EXPECT_FALSE(after.handoff);
    EXPECT_EQ(after.queued, task.queued);
    for (const TimelineItem& item : itemsOf(id))
        EXPECT_EQ(item.text.find("Continuing with"), std::string::npos) << item.text;
    EXPECT_EQ(strayState(), "");
}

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
        {"first agent missing", [](TaskRecord& t) { t.handoff->from = AgentKind::opencode; },
         "OpenCode is not available."},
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

    on([&] {
        for (AgentStatus& status : inside().agents)
            if (status.kind == AgentKind::codex) status.problem = "Codex is not signed in.";
    });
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

TEST_F(HandoffTests, SwitchBackWaitsForTheFirstAgentsUsage) {
    TaskRecord task = makeTask(AgentKind::claude, "", TaskState::stopped);
    task.handoff = Handoff{AgentKind::codex, "gpt-5", clock, Handoff::Reason::limit, std::nullopt};
    UUID id = put(task);

    UsageLimit out;
    out.reached = true;
    out.resetsAt = clock.adding(3 * 3600);
    out.observedAt = clock;
    on([&] { inside().limits[AgentKind::codex] = out; });
    EXPECT_EQ(command(CommandOp{CommandOp::switchBack{id}}).message,
              "Codex is out of usage until " + *out.resetText(clock) + ". Switch back once it resets.");

    out.resetsAt.reset();
    on([&] { inside().limits[AgentKind::codex] = out; });
    EXPECT_EQ(command(CommandOp{CommandOp::switchBack{id}}).message,
              "Codex is out of usage. Switch back once it resets.");

    clock = clock.adding(901); // a report without a reset time holds for 900 seconds
    EXPECT_TRUE(command(CommandOp{CommandOp::switchBack{id}}).ok);
    EXPECT_EQ(taskOf(id).agent, AgentKind::codex);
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

TEST_F(HandoffTests, SwitchBackOfALiveTaskWaitsForASafePoint) {
    TaskRecord task = makeTask(AgentKind::claude, "");
    task.handoff = Handoff{AgentKind::codex, "gpt-5", clock, Handoff::Reason::limit, std::nullopt};
    UUID id = put(task);
    auto session = goLive(id, AgentKind::claude);
    on([&] {
        auto item =
            TimelineItem::make(id, 1, ItemKind::command, ItemStatus::running, "make", "", "cmd-1", clock);
        inside().runs.at(id).open["cmd-1"] = item;
    });
    ASSERT_TRUE(command(CommandOp{CommandOp::switchBack{id}}).ok);
    EXPECT_EQ(on([&] { return inside().runs.at(id).session->returnSince; }), clock);
    EXPECT_EQ(taskOf(id).activity, "Switching back to Codex after this step");
    EXPECT_EQ(taskOf(id).agent, AgentKind::claude); // not yet
    EXPECT_EQ(on([&] { return session->interrupts; }), 0);

    clock = clock.adding(5);
    ASSERT_TRUE(command(CommandOp{CommandOp::switchBack{id}}).ok); // already pending: nothing more
    EXPECT_EQ(on([&] { return inside().runs.at(id).session->returnSince; }), clock.adding(-5));

    on([&] {
        inside().runs.at(id).open.clear();
        inside().pauseAtSafePoint(id, clock);
    });
    on([] {});
    EXPECT_EQ(on([&] { return session->interrupts; }), 1);
}

TEST_F(HandoffTests, ReturnNowOnlyActsOnTheCurrentHandedOffRun) {
    UUID plain = put(makeTask(AgentKind::codex, "gpt-5"));
    goLive(plain, AgentKind::codex);
    run(inside().returnNow(plain, generationOf(plain)));
    EXPECT_EQ(taskOf(plain).state, TaskState::running);

    TaskRecord task = makeTask(AgentKind::claude, "");
    task.handoff = Handoff{AgentKind::codex, "gpt-5", clock, Handoff::Reason::limit, std::nullopt};
    UUID id = put(task);
    goLive(id, AgentKind::claude);
    run(inside().returnNow(id, UUID::random()));
    EXPECT_EQ(taskOf(id).agent, AgentKind::claude);
}

TEST_F(HandoffTests, LiveRunSwitchedBackWithdrawsItsCardAndFailsWhenTheFirstAgentCannotStart) {
    on([&] {
        for (AgentStatus& status : inside().agents)
            if (status.kind == AgentKind::codex) status.problem = "Codex is not signed in.";
    });
    for (std::int64_t turns : {0, 1}) {
        SCOPED_TRACE(turns);
        TaskRecord task = makeTask(AgentKind::claude, "opus", TaskState::waitingApproval);
        task.handoff =
            Handoff{AgentKind::codex, "gpt-5", clock, Handoff::Reason::limit, std::string("thread-3")};
        task.turns = turns;
        task.queued = {"later"};
        Approval card = pendingCard();
        task.approval = card;
        UUID id = put(task);
        auto session = goLive(id, AgentKind::claude);
        UUID generation = generationOf(id);
        on([&] {
            inside().runs.at(id).token = fb::Run::Token{card.id, "token-1"};
            inside().runs.at(id).open["cmd-1"] =
                TimelineItem::make(id, 1, ItemKind::command, ItemStatus::running, "make", "", "cmd-1", clock);
            inside().runs.at(id).session->returnSince = clock;
        });
        run(inside().returnNow(id, generation));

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
        std::vector<std::pair<ItemKind, ItemStatus>> kinds;
        std::vector<std::string> texts;
        for (const TimelineItem& item : itemsOf(id)) {
            kinds.emplace_back(item.kind, item.status);
            texts.push_back(item.text);
        }
        EXPECT_EQ(kinds,
                  (std::vector<std::pair<ItemKind, ItemStatus>>{{ItemKind::system, ItemStatus::info},
                                                                {ItemKind::command, ItemStatus::failed},
                                                                {ItemKind::system, ItemStatus::failed}}));
        EXPECT_EQ(texts.front(), "Switched back to Codex by you.");
        EXPECT_EQ(texts.back(), "Codex is not signed in.");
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
