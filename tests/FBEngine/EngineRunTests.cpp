// Scheduling, launching, turns, stopping and the end of a run, driven directly on the engine.

#include "EngineFixture.hpp"

#include "FBCore/HostError.hpp"
#include "FBGit/GitRepository.hpp"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

namespace fb::test {

namespace {

/// An agent session that reports only what the test pushes, and records what the engine asks of it.
/// Touched on the engine's thread only.
class QuietSession : public AgentSession {
public:
    AsyncQueue<AgentEvent>& events() override { return queue; }
    std::optional<std::int32_t> processID() const override { return std::nullopt; }
    asio::awaitable<void> send(std::string message) override {
        if (refusal) throw HostError(*refusal);
        sent.push_back(std::move(message));
        co_return;
    }
    asio::awaitable<void> decide(std::string token, bool allow) override {
        answers.emplace_back(std::move(token), allow);
        co_return;
    }
    /// Takes the request and never confirms it, like an agent that hangs.
    asio::awaitable<void> interrupt() override {
        ++interrupts;
        co_return;
    }
    asio::awaitable<void> shutdown() override {
        ++shutdowns;
        queue.finish();
        co_return;
    }

    std::optional<std::string> refusal;
    std::vector<std::string> sent;
    std::vector<std::pair<std::string, bool>> answers;
    int interrupts = 0;
    int shutdowns = 0;
    AsyncQueue<AgentEvent> queue;
};

} // namespace

class EngineRunTests : public EngineFixture {
protected:
    EngineRunTests() { runsTasks = true; }

    void SetUp() override {
        EngineFixture::SetUp();
        repo = makeRepo("repo");
        project = addProject(repo);
    }

    /// A task of the test's project (or of a project that does not exist, whose launch does nothing).
    TaskRecord record(const std::string& title, TaskState state, bool real = false) {
        created = created.adding(1);
        auto task = TaskRecord::make(UUID::random(), real ? project : UUID::random(), TaskKind::agent, title,
                                     "Do it", AgentKind::mock, "", AccessMode::supervised, created);
        task.state = state;
        task.activity = "Waiting to start";
        return task;
    }
    /// Saves the record as the engine's own, without scheduling.
    UUID put(const TaskRecord& task) {
        on([&] { inside().save(task); });
        return task.id;
    }
    void schedule() {
        on([&] { inside().schedule(); });
    }
    /// Gives the task a current run with a live session.
    std::shared_ptr<QuietSession> goLive(const UUID& id) {
        auto session = std::make_shared<QuietSession>();
        EngineFixture::goLive(id, session, AgentKind::mock);
        return session;
    }
    /// The sentence the operation throws; empty when it does not throw.
    template <class T> std::string refusal(asio::awaitable<T> op) {
        try {
            run(std::move(op));
        } catch (const HostError& error) {
            return error.what();
        }
        return "";
    }
    std::string stopRefusal(const UUID& id) { return refusal(inside().stop(id)); }
    std::string head(const std::string& ref) { return Git::resolve(ref, repo.string()); }
    /// A commit on a new branch of the repository that writes `file`; its id.
    std::string commitOn(const std::string& branch, const std::string& file, const std::string& text) {
        git(repo, {"checkout", "-q", "-b", branch, "main"});
        std::ofstream(repo / file) << text;
        git(repo, {"add", "-A"});
        git(repo, {"commit", "-q", "-m", branch});
        git(repo, {"checkout", "-q", "main"});
        return head(branch);
    }
    Project projectOf() { return EngineFixture::projectOf(project); }

    std::filesystem::path repo;
    UUID project;
    Date created = clock;
};

// ---- scheduling

TEST_F(EngineRunTests, BlockerNamesTheFirstDependencyThatIsNotReady) {
    const std::string waiting = "Waiting for \u201CDep\u201D";
    const std::string blocked = "Blocked: \u201CDep\u201D did not finish";
    struct Case {
        TaskState state;
        bool result;
        std::optional<std::string> text;
    };
    const std::vector<Case> cases = {
        {TaskState::reviewReady, true, std::nullopt}, {TaskState::accepted, true, std::nullopt},
        {TaskState::reviewReady, false, waiting},     {TaskState::accepted, false, blocked},
        {TaskState::queued, false, waiting},          {TaskState::starting, false, waiting},
        {TaskState::running, false, waiting},         {TaskState::waitingApproval, false, waiting},
        {TaskState::stopping, false, waiting},        {TaskState::finalizing, false, waiting},
        {TaskState::verifying, false, waiting},       {TaskState::attention, true, waiting},
        {TaskState::stopped, true, blocked},          {TaskState::failed, false, blocked},
        {TaskState::cancelled, false, blocked},
    };
    for (const Case& c : cases) {
        TaskRecord dependency = record("Dep", c.state);
        if (c.result) dependency.result = ResultInfo{"a", "b", 1, 1, 0};
        put(dependency);
        TaskRecord task = record("Task", TaskState::queued);
        task.dependsOn = {dependency.id};
        EXPECT_EQ(on([&] { return inside().blocker(task); }), c.text) << rawValue(c.state);
    }

    TaskRecord done = record("Done", TaskState::accepted);
    done.result = ResultInfo{"a", "b", 1, 1, 0};
    TaskRecord busy = record("Busy", TaskState::running);
    put(done);
    put(busy);
    TaskRecord task = record("Task", TaskState::queued);
    task.dependsOn = {done.id, busy.id};
    EXPECT_EQ(on([&] { return inside().blocker(task); }), "Waiting for \u201CBusy\u201D");
    task.dependsOn = {done.id, UUID::random(), busy.id};
    EXPECT_EQ(on([&] { return inside().blocker(task); }), "Blocked: a task it depends on was deleted");
}

TEST_F(EngineRunTests, FreeSlotsGoToTheOldestQueuedTasks) {
    put(record("Running", TaskState::running));
    UUID oldest = put(record("First", TaskState::queued));
    UUID second = put(record("Second", TaskState::queued));
    UUID third = put(record("Third", TaskState::queued));
    TaskRecord before = taskOf(oldest);
    schedule();

    TaskRecord started = taskOf(oldest);
    EXPECT_EQ(started.state, TaskState::starting);
    EXPECT_EQ(started.activity, "Preparing");
    EXPECT_EQ(started.revision, before.revision + 1);
    EXPECT_EQ(started.startedAt, clock);
    EXPECT_TRUE(on([&] { return inside().runs.contains(oldest); }));
    for (UUID id : {second, third}) {
        EXPECT_EQ(taskOf(id).state, TaskState::queued);
        EXPECT_EQ(taskOf(id).activity, "Waiting to start");
    }

    // Nothing changed: the second pass writes nothing.
    std::int64_t version = sync(SyncCursor{}).version;
    schedule();
    EXPECT_EQ(sync(SyncCursor{}).version, version);
}

TEST_F(EngineRunTests, GatesSeatsAndArchivedTasks) {
    UUID busy = put(record("Busy", TaskState::running));
    put(record("Also busy", TaskState::running));
    TaskRecord orphan = record("Orphan", TaskState::queued);
    orphan.dependsOn = {UUID::random()};
    put(orphan);
    TaskRecord seat = record("Seat", TaskState::queued);
    seat.group = UUID::random();
    put(seat);
    TaskRecord archived = record("Archived", TaskState::queued);
    archived.archived = true;
    archived.dependsOn = {UUID::random()};
    put(archived);
    UUID ready = put(record("Ready", TaskState::queued));

    // Every slot is taken: a seat task starts all the same; the others are not even looked at.
    schedule();
    EXPECT_EQ(taskOf(seat.id).state, TaskState::starting);
    EXPECT_EQ(taskOf(orphan.id).activity, "Waiting to start");
    EXPECT_EQ(taskOf(ready).state, TaskState::queued);

    // A freed slot skips the blocked older task and goes to the ready one behind it.
    on([&] {
        TaskRecord task = inside().tasks.at(busy);
        task.state = TaskState::stopped;
        inside().save(task);
    });
    schedule();
    EXPECT_EQ(taskOf(orphan.id).state, TaskState::queued);
    EXPECT_EQ(taskOf(orphan.id).activity, "Blocked: a task it depends on was deleted");
    EXPECT_EQ(taskOf(ready).state, TaskState::starting);
    EXPECT_EQ(taskOf(archived.id).state, TaskState::queued);
    EXPECT_EQ(taskOf(archived.id).activity, "Waiting to start");
}

TEST_F(EngineRunTests, PausedQueueChangesNothing) {
    ASSERT_TRUE(command(CommandOp{CommandOp::setQueuePaused{true}}).ok);
    TaskRecord orphan = record("Orphan", TaskState::queued);
    orphan.dependsOn = {UUID::random()};
    put(orphan);
    UUID ready = put(record("Ready", TaskState::queued));
    schedule();
    EXPECT_EQ(taskOf(orphan.id).activity, "Waiting to start");
    EXPECT_EQ(taskOf(ready).state, TaskState::queued);
}

// ---- launching

TEST_F(EngineRunTests, BranchAndWorktreeNames) {
    auto prepared = [&](const TaskRecord& task) { return run(inside().prepare(task, projectOf())); };
    std::string root = (this->root / "home" / ".fernbright" / "worktrees" / "repo").string();

    TaskRecord task = record("Add dark mode!", TaskState::starting, true);
    task.id = *UUID::parse("3F2A9C11-2222-4333-8444-555566667777");
    Engine::Prepared first = prepared(task);
    EXPECT_EQ(first.branch, "fern/add-dark-mode-3f2a9c");
    EXPECT_EQ(first.path, root + "/add-dark-mode-3f2a9c");
    EXPECT_EQ(first.base, head("main"));
    EXPECT_TRUE(std::filesystem::is_regular_file(first.path + "/README"));

    task.attempt = 2;
    EXPECT_EQ(prepared(task).branch, "fern/add-dark-mode-3f2a9c-r2");
    EXPECT_EQ(refusal(inside().prepare(task, projectOf())),
              "Branch fern/add-dark-mode-3f2a9c-r2 already exists.");

    TaskRecord wordy = record("An extremely long title that goes on and on", TaskState::starting, true);
    EXPECT_EQ(prepared(wordy).branch, "fern/an-extremely-long-title-that-" + wordy.shortID().substr(0, 6));

    auto lead = MineSeat::make(MineRole::lead, 0, AgentKind::mock, "", "", 0);
    auto miner = MineSeat::make(MineRole::miner, 3, AgentKind::mock, "", "", 0);
    auto group = MineGroup::make(UUID::random(), project, "Refactor payments module", "p", {lead, miner}, 0,
                                 AccessMode::supervised, clock);
    on([&] { inside().save(group); });
    TaskRecord mining = record("Part one", TaskState::starting, true);
    mining.group = group.id;
    mining.seat = miner.id;
    EXPECT_EQ(prepared(mining).branch,
              "fern/mine-refactor-payments-mo-miner-3-" + mining.shortID().substr(0, 6));
    TaskRecord leading = record("Design it", TaskState::starting, true);
    leading.group = group.id;
    leading.seat = lead.id;
    EXPECT_EQ(prepared(leading).branch, "fern/mine-design-it-" + leading.shortID().substr(0, 6));
}

TEST_F(EngineRunTests, DependencyResultsAreMergedOrLeaveNothingBehind) {
    std::string main = head("main");
    auto finished = [&](const std::string& title, const std::string& sha) {
        TaskRecord task = record(title, TaskState::reviewReady, true);
        task.result = ResultInfo{main, sha, 1, 1, 0};
        return put(task);
    };
    UUID first = finished("First", commitOn("dep-a", "a.txt", "a\n"));
    UUID second = finished("Second", commitOn("dep-b", "b.txt", "b\n"));
    TaskRecord task = record("Both", TaskState::starting, true);
    task.dependsOn = {first, second};
    Engine::Prepared prepared = run(inside().prepare(task, projectOf()));
    EXPECT_EQ(Git::resolve(prepared.base + "^1", repo.string()), head("dep-a"));
    EXPECT_EQ(Git::resolve(prepared.base + "^2", repo.string()), head("dep-b"));
    EXPECT_EQ(Git::head(prepared.path), prepared.base);
    EXPECT_TRUE(std::filesystem::exists(prepared.path + "/a.txt"));
    EXPECT_TRUE(std::filesystem::exists(prepared.path + "/b.txt"));

    UUID one = finished("One", commitOn("dep-c", "README", "c\n"));
    UUID other = finished("Other", commitOn("dep-d", "README", "d\n"));
    TaskRecord clash = record("Clash", TaskState::starting, true);
    clash.dependsOn = {one, other};
    EXPECT_EQ(refusal(inside().prepare(clash, projectOf())),
              "The results this task depends on conflict with each other in: README");
    std::string name = "clash-" + clash.shortID().substr(0, 6);
    EXPECT_FALSE(std::filesystem::exists(root / "home" / ".fernbright" / "worktrees" / "repo" / name));
    EXPECT_FALSE(Git::branchExists("fern/" + name, repo.string()));

    TaskRecord waiting = record("Waiting", TaskState::starting, true);
    waiting.dependsOn = {first, put(record("Unfinished", TaskState::failed, true))};
    EXPECT_EQ(refusal(inside().prepare(waiting, projectOf())),
              "A task this one depends on has no saved result.");
    TaskRecord combining = record("Combining", TaskState::starting, true);
    combining.kind = TaskKind::integration;
    EXPECT_EQ(refusal(inside().prepare(combining, projectOf())), "A task being combined was deleted.");
    TaskRecord elsewhere = record("Elsewhere", TaskState::starting, true);
    elsewhere.baseRef = "nope";
    EXPECT_EQ(refusal(inside().prepare(elsewhere, projectOf())), "Could not find 'nope' in this repository");
}

TEST_F(EngineRunTests, SetupRunsInTheNewWorktreeBeforeTheAgent) {
    changeProject(project, [](Project& changed) { changed.setupCommand = "echo ready"; });
    NewTask request = newTask(project, "@say Hello there");
    request.title = "Greet";
    UUID id = made(CommandOp{CommandOp::createTask{request}});
    TaskRecord task = waitFor(id, [](const TaskRecord& t) { return t.state == TaskState::reviewReady; });
    EXPECT_EQ(task.revision, 4) << "queued, starting, running, finalizing, reviewReady";
    EXPECT_EQ(task.turns, 1);
    EXPECT_EQ(task.branch, "fern/greet-" + task.shortID().substr(0, 6));
    EXPECT_EQ(task.baseSHA, head("main"));

    auto items = itemsOf(id);
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items[1].kind, ItemKind::system);
    EXPECT_EQ(items[1].text,
              "Worktree ready on " + task.branch + ", starting from " + head("main").substr(0, 8) + ".");
    EXPECT_EQ(items[1].detail, task.worktree);
    EXPECT_EQ(items[2].kind, ItemKind::command);
    EXPECT_EQ(items[2].text, "echo ready");
    EXPECT_EQ(items[2].status, ItemStatus::ok);
    EXPECT_EQ(items[2].exitCode, 0);
    EXPECT_EQ(items[2].detail, "ready\n");
    EXPECT_EQ(items[3].text, "Hello there");
    EXPECT_EQ(items[4].text, "Finished without changing any files.");
}

TEST_F(EngineRunTests, SetupFailuresAndStopsEndTheLaunch) {
    changeProject(project, [](Project& changed) { changed.setupCommand = "echo broken; exit 3"; });
    UUID broken = made(CommandOp{CommandOp::createTask{newTask(project, "@say never")}});
    TaskRecord failed = waitFor(broken, [](const TaskRecord& t) { return t.state == TaskState::failed; });
    EXPECT_EQ(failed.note, "The setup command failed (exit 3).");
    EXPECT_EQ(failed.turns, 0);
    auto items = itemsOf(broken);
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[2].status, ItemStatus::failed);
    EXPECT_EQ(items[2].exitCode, 3);
    EXPECT_EQ(items[2].detail, "broken\n");
    EXPECT_EQ(items[3].text, "The setup command failed (exit 3).");

    changeProject(project, [](Project& changed) { changed.setupCommand = "sleep 30"; });
    UUID slow = made(CommandOp{CommandOp::createTask{newTask(project, "@say never")}});
    waitFor(slow, [](const TaskRecord& t) { return t.activity == "Running setup"; });
    EXPECT_TRUE(command(CommandOp{CommandOp::stop{slow}}).ok);
    TaskRecord stopped = taskOf(slow);
    EXPECT_EQ(stopped.state, TaskState::cancelled);
    EXPECT_EQ(stopped.note, "Stopped by you before the agent started.");
    auto setupEnded = [&] {
        auto list = itemsOf(slow);
        return list.size() > 2 && list[2].status == ItemStatus::failed;
    };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!setupEnded() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(setupEnded());
    for (const TimelineItem& item : itemsOf(slow))
        EXPECT_NE(item.text, "Setup was stopped.");
    EXPECT_EQ(taskOf(slow).state, TaskState::cancelled);
}

TEST_F(EngineRunTests, AResumedTaskWhoseWorktreeIsGoneFailsWithoutSetup) {
    changeProject(project, [](Project& changed) { changed.setupCommand = "touch marker"; });
    TaskRecord task = record("Resumed", TaskState::queued, true);
    task.worktree = (root / "gone").string();
    task.branch = "fern/resumed";
    task.turns = 1;
    task.queued = {"Continue from where you left off."};
    put(task);
    schedule();
    TaskRecord failed = waitFor(task.id, [](const TaskRecord& t) { return t.state == TaskState::failed; });
    EXPECT_EQ(failed.note,
              "The worktree at " + task.worktree + " no longer exists. Retry the task to start again.");
    for (const TimelineItem& item : itemsOf(task.id))
        EXPECT_NE(item.kind, ItemKind::command);
}

// ---- opening sessions

TEST_F(EngineRunTests, ASessionOpensOnlyForAnAvailableAgentAndBudget) {
    on([&] {
        for (AgentStatus& status : inside().agents) {
            if (status.kind == AgentKind::mock) status.problem = "The demo agent is switched off.";
        }
    });
    UUID off = made(CommandOp{CommandOp::createTask{newTask(project, "@say hi")}});
    EXPECT_EQ(waitFor(off, [](const TaskRecord& t) { return t.state == TaskState::failed; }).note,
              "The demo agent is switched off.");

    on([&] {
        std::erase_if(inside().agents, [](const AgentStatus& s) { return s.kind == AgentKind::mock; });
    });
    UUID missing = made(CommandOp{CommandOp::createTask{newTask(project, "@say hi")}});
    EXPECT_EQ(waitFor(missing, [](const TaskRecord& t) { return t.state == TaskState::failed; }).note,
              "Demo agent is not available.");

    changeSettings([](HostSettings& settings) { settings.fallback = false; });
    TaskRecord spent = record("Spent", TaskState::queued, true);
    spent.budget = UsageBudget{5, 5, clock};
    spent.queued = {"@say hi"};
    put(spent);
    schedule();
    TaskRecord stopped =
        waitFor(spent.id, [](const TaskRecord& t) { return t.state == TaskState::attention; });
    EXPECT_EQ(stopped.note,
              "Demo agent reached this task's usage budget (5% of its weekly allowance). Resume to "
              "give it another 5%.");
    EXPECT_EQ(stopped.turns, 0);
    EXPECT_FALSE(on([&] { return (inside().sessionOf(spent.id) != nullptr); }));
}

// ---- turns

TEST_F(EngineRunTests, QueuedMessagesAreSentOneTurnAtATime) {
    TaskRecord task = record("Talk", TaskState::running, true);
    task.turns = 1;
    task.queued = {"two", "three"};
    put(task);
    auto session = goLive(task.id);
    UUID generation = generationOf(task.id);

    run(inside().nextTurn(task.id, UUID::random()));
    EXPECT_EQ(taskOf(task.id).queued.size(), 2u);

    on([&] { clock = clock.adding(60); });
    run(inside().turnEnded(task.id, generation, TurnOutcome::completed, ""));
    TaskRecord after = taskOf(task.id);
    EXPECT_EQ(on([&] { return session->sent; }), std::vector<std::string>{"two"});
    EXPECT_EQ(after.queued, std::vector<std::string>{"three"});
    EXPECT_EQ(after.turns, 2);
    EXPECT_EQ(after.state, TaskState::running);
    EXPECT_EQ(after.activity, "Working");
    EXPECT_EQ(on([&] { return inside().runs.at(task.id).session->turnStarted; }), clock);

    on([&] { session->refusal = "The agent process is no longer running"; });
    run(inside().turnEnded(task.id, generation, TurnOutcome::completed, ""));
    TaskRecord failed = taskOf(task.id);
    EXPECT_EQ(failed.state, TaskState::failed);
    EXPECT_EQ(failed.note, "The agent process is no longer running");
    EXPECT_TRUE(failed.queued.empty());
    EXPECT_EQ(on([&] { return session->shutdowns; }), 1);
}

TEST_F(EngineRunTests, TheEndOfATurnClosesItAndDecidesWhatFollows) {
    struct Case {
        TaskState state;
        TurnOutcome outcome;
        std::string message;
        TaskState ends;
        std::string note;
        ItemStatus closed;
    };
    const std::vector<Case> cases = {
        {TaskState::running, TurnOutcome::failed, "It broke.", TaskState::failed, "It broke.",
         ItemStatus::failed},
        {TaskState::running, TurnOutcome::failed, "", TaskState::failed, "The agent reported a failure.",
         ItemStatus::failed},
        {TaskState::running, TurnOutcome::interrupted, "ignored", TaskState::stopped,
         "The agent's turn was interrupted.", ItemStatus::failed},
        {TaskState::stopping, TurnOutcome::completed, "", TaskState::stopped, "Stopped by you.",
         ItemStatus::ok},
    };
    for (const Case& c : cases) {
        TaskRecord task = record("Turn", c.state, true);
        task.turns = 1;
        task.queued = {"never sent"};
        put(task);
        auto session = goLive(task.id);
        UUID generation = generationOf(task.id);
        TimelineItem open = on([&] {
            TimelineItem item = inside().add(TimelineItem::make(
                task.id, 1, ItemKind::command, ItemStatus::running, "make", "", "cmd-1", clock));
            inside().runs.at(task.id).open["cmd-1"] = item;
            inside().runs.at(task.id).live = LiveState{"half a sentence", "output"};
            inside().runs.at(task.id).backlog = {
                NativeApproval{"t", ApprovalKind::command, "rm", "", "", {}, ""}};
            return item;
        });

        run(inside().turnEnded(task.id, generation, c.outcome, c.message));
        TaskRecord after = taskOf(task.id);
        EXPECT_EQ(after.state, c.ends) << c.note;
        EXPECT_EQ(after.note, c.note);
        EXPECT_EQ(itemsOf(task.id).back().text, c.note);
        auto stored = itemsOf(task.id);
        auto item = std::find_if(stored.begin(), stored.end(), [&](auto& i) { return i.seq == open.seq; });
        ASSERT_NE(item, stored.end());
        EXPECT_EQ(item->status, c.closed);
        EXPECT_FALSE(on([&] { return inside().runs.contains(task.id); }));
        EXPECT_TRUE(on([&] { return session->sent.empty() && session->answers.empty(); }));
        EXPECT_EQ(on([&] { return session->shutdowns; }), 1);
    }
}

TEST_F(EngineRunTests, ATurnEndingUnderAnOpenCardWithdrawsIt) {
    TaskRecord task = record("Card", TaskState::running, true);
    task.turns = 1;
    task.queued = {"next"};
    put(task);
    auto session = goLive(task.id);
    UUID generation = generationOf(task.id);
    on([&] {
        inside().present(task.id,
                         NativeApproval{"tok", ApprovalKind::command, "rm -rf build", "", "Tidy", {}, ""});
    });
    ASSERT_EQ(taskOf(task.id).state, TaskState::waitingApproval);

    run(inside().turnEnded(task.id, generation, TurnOutcome::completed, ""));
    TaskRecord after = taskOf(task.id);
    EXPECT_EQ(after.approval->state, ApprovalState::invalidated);
    EXPECT_EQ(after.state, TaskState::running);
    EXPECT_EQ(on([&] { return session->sent; }), std::vector<std::string>{"next"});
    EXPECT_TRUE(on([&] { return session->answers.empty(); }));
    auto items = itemsOf(task.id);
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items.back().kind, ItemKind::approval);
    EXPECT_EQ(items.back().status, ItemStatus::declined);
    EXPECT_EQ(items.back().detail, "Tidy\nWithdrawn before you decided.");
}

TEST_F(EngineRunTests, AUsedUpUsageBudgetEndsATurnThatWouldGoOn) {
    changeSettings([](HostSettings& settings) { settings.fallback = false; });
    struct Case {
        TurnOutcome outcome;
        std::vector<std::string> queued;
    };
    for (const Case& c : {Case{TurnOutcome::completed, {"more"}}, Case{TurnOutcome::interrupted, {}},
                          Case{TurnOutcome::failed, {}}}) {
        TaskRecord task = record("Budget", TaskState::running, true);
        task.turns = 1;
        task.queued = c.queued;
        task.budget = UsageBudget{5, 5, clock};
        put(task);
        auto session = goLive(task.id);
        run(inside().turnEnded(task.id, generationOf(task.id), c.outcome, "It broke."));
        TaskRecord after = taskOf(task.id);
        EXPECT_EQ(after.state, TaskState::attention) << rawValue(c.outcome);
        EXPECT_EQ(after.note,
                  "Demo agent reached this task's usage budget (5% of its weekly allowance). Resume "
                  "to give it another 5%.");
        EXPECT_TRUE(on([&] { return session->sent.empty(); }));
    }

    // A spending limit counts only on a model paid by the request.
    TaskRecord unpaid = record("Unpaid", TaskState::running, true);
    unpaid.turns = 1;
    unpaid.spend = SpendBudget::make(1);
    unpaid.spend->reachedAt = clock;
    put(unpaid);
    goLive(unpaid.id);
    run(inside().turnEnded(unpaid.id, generationOf(unpaid.id), TurnOutcome::failed, "It broke."));
    EXPECT_EQ(taskOf(unpaid.id).state, TaskState::failed);
    EXPECT_EQ(taskOf(unpaid.id).note, "It broke.");
}

TEST_F(EngineRunTests, EveryEventOfAnOverBudgetRunOffersAPause) {
    UUID id = put(record("Over", TaskState::running, true));
    auto session = goLive(id);
    UUID generation = generationOf(id);
    run(inside().ingest(id, generation, AgentEvent{AgentEvent::activity{"Reading"}}));
    EXPECT_FALSE(on([&] { return inside().runs.at(id).session->pausing; }));

    on([&] { inside().runs.at(id).session->overBudgetSince = clock; });
    run(inside().ingest(id, generation, AgentEvent{AgentEvent::activity{"Still reading"}}));
    EXPECT_TRUE(on([&] { return inside().runs.at(id).session->pausing; }));
    EXPECT_EQ(taskOf(id).activity, "Reached its usage budget");
}

// ---- stopping

TEST_F(EngineRunTests, StopDependsOnHowFarTheTaskGot) {
    EXPECT_EQ(stopRefusal(UUID::random()), "That task no longer exists");
    for (TaskState state : {TaskState::stopped, TaskState::reviewReady, TaskState::accepted,
                            TaskState::failed, TaskState::cancelled, TaskState::attention}) {
        EXPECT_EQ(stopRefusal(put(record("Rest", state))), "This task is not running.") << rawValue(state);
    }
    EXPECT_EQ(stopRefusal(put(record("Saving", TaskState::finalizing))),
              "The result is being saved. Try again in a moment.");
    UUID checking = put(record("Checking", TaskState::verifying));
    EXPECT_EQ(stopRefusal(checking), "Checks are just finishing.");

    auto job = std::make_shared<ShellJob>("sleep 30", root.string(), Environment{}, std::nullopt, 100);
    auto outcome = asio::co_spawn(
        engine->executor(),
        [](std::shared_ptr<ShellJob> check) -> asio::awaitable<ShellJob::Outcome> {
            co_return co_await check->run(60);
        }(job),
        asio::use_future);
    on([&] {
        inside().beginRun(checking);
        inside().runs.at(checking).check = job;
    });
    EXPECT_EQ(stopRefusal(checking), "");
    EXPECT_TRUE(outcome.get().cancelled);
    EXPECT_EQ(taskOf(checking).state, TaskState::verifying);

    TaskRecord fresh = record("Fresh", TaskState::queued);
    TaskRecord again = record("Again", TaskState::queued);
    again.turns = 2;
    for (const TaskRecord& task : {fresh, again}) {
        put(task);
        EXPECT_EQ(stopRefusal(task.id), "");
        TaskRecord after = taskOf(task.id);
        EXPECT_EQ(after.state, task.turns > 0 ? TaskState::stopped : TaskState::cancelled);
        EXPECT_EQ(after.note, "Stopped by you before it started.");
        EXPECT_EQ(after.activity, "");
        EXPECT_EQ(after.endedAt, clock);
        EXPECT_EQ(itemsOf(task.id).size(), 1u);
    }

    UUID lost = put(record("Lost", TaskState::running));
    EXPECT_EQ(stopRefusal(lost), "");
    EXPECT_EQ(taskOf(lost).state, TaskState::stopped);
    EXPECT_EQ(taskOf(lost).note, "Stopped by you.");
}

TEST_F(EngineRunTests, AWorkingAgentIsAskedToStopAndEndedWhenItDoesNotConfirm) {
    UUID id = put(record("Work", TaskState::running, true));
    auto session = goLive(id);
    UUID generation = generationOf(id);
    on([&] {
        inside().present(id, NativeApproval{"tok", ApprovalKind::command, "make", "", "Build it", {}, ""});
    });
    UUID card = taskOf(id).approval->id;

    EXPECT_EQ(stopRefusal(id), "");
    TaskRecord stopping = taskOf(id);
    EXPECT_EQ(stopping.state, TaskState::stopping);
    EXPECT_EQ(stopping.activity, "Stopping");
    EXPECT_EQ(stopping.approval->state, ApprovalState::invalidated);
    EXPECT_FALSE(on([&] { return inside().runs.at(id).token.has_value(); }));
    TimelineItem item = itemsOf(id).back();
    EXPECT_EQ(item.nativeID, "approval-" + card.string());
    EXPECT_EQ(item.status, ItemStatus::declined);
    EXPECT_EQ(item.detail, "Build it\nCancelled because you stopped the task.");
    auto interrupted = [&] { return on([&] { return session->interrupts; }) == 1; };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!interrupted() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(interrupted());
    EXPECT_TRUE(on([&] { return session->answers.empty(); }));

    // A forced end meant for another run changes nothing.
    run(inside().forceStop(id, UUID::random()));
    EXPECT_EQ(taskOf(id).state, TaskState::stopping);
    run(inside().forceStop(id, generation));
    TaskRecord stopped = taskOf(id);
    EXPECT_EQ(stopped.state, TaskState::stopped);
    EXPECT_EQ(stopped.note, "The agent did not confirm the stop in time, so its process was ended.");
    EXPECT_EQ(on([&] { return session->shutdowns; }), 1);

    // Pressing Stop twice ends the task at once.
    UUID twice = put(record("Twice", TaskState::running, true));
    goLive(twice);
    EXPECT_EQ(stopRefusal(twice), "");
    EXPECT_EQ(stopRefusal(twice), "");
    EXPECT_EQ(taskOf(twice).note, "The agent did not confirm the stop, so its process was ended.");
}

class EngineRunShortGraceTests : public EngineRunTests {
protected:
    EngineRunShortGraceTests() { stopGrace = std::chrono::milliseconds(1); }
};

TEST_F(EngineRunShortGraceTests, TheStopsGraceRunsOutOnItsOwn) {
    UUID hung = put(record("Hung", TaskState::running, true));
    goLive(hung);
    EXPECT_EQ(stopRefusal(hung), "");
    EXPECT_EQ(waitFor(hung, [](const TaskRecord& t) { return t.state == TaskState::stopped; }).note,
              "The agent did not confirm the stop in time, so its process was ended.");
}

TEST_F(EngineRunTests, AStopTheStoreDoesNotTakeStillEndsTheRunAndFailsWithItsSentence) {
    UUID lost = put(record("Lost", TaskState::running)); // no session: ended at once
    UUID confirming = put(record("Confirming", TaskState::stopping, true));
    auto confirmingSession = goLive(confirming);
    UUID working = put(record("Work", TaskState::running, true));
    auto session = goLive(working);
    UUID generation = generationOf(working);
    storeRefuses(true);

    for (UUID id : {lost, confirming}) {
        EXPECT_EQ(command(CommandOp{CommandOp::stop{id}}).message, "Database: disk full");
        EXPECT_EQ(taskOf(id).state, TaskState::stopped);
        EXPECT_FALSE(on([&] { return inside().runs.contains(id); }));
    }
    EXPECT_EQ(on([&] { return confirmingSession->shutdowns; }), 1);

    // The working agent is still asked to stop, and ended when it does not confirm.
    EXPECT_EQ(command(CommandOp{CommandOp::stop{working}}).message, "Database: disk full");
    EXPECT_EQ(taskOf(working).state, TaskState::stopping);
    run(inside().forceStop(working, generation));
    EXPECT_EQ(taskOf(working).state, TaskState::stopped);
    EXPECT_EQ(on([&] { return session->interrupts; }), 1);
    EXPECT_EQ(on([&] { return session->shutdowns; }), 1);
    EXPECT_FALSE(on([&] { return inside().runs.contains(working); }));
    EXPECT_EQ(strayState(), "");
}

// ---- ending a run

TEST_F(EngineRunTests, HaltTakesTheRunApartAndFreesItsSlot) {
    changeSettings([](HostSettings& settings) { settings.maxActive = 1; });
    UUID id = put(record("Halted", TaskState::running, true));
    UUID next = put(record("Next", TaskState::queued));
    auto session = goLive(id);
    UUID generation = generationOf(id);
    auto job = std::make_shared<ShellJob>("true", root.string(), Environment{}, std::nullopt, 100);
    on([&] {
        inside().present(id, NativeApproval{"tok", ApprovalKind::command, "make", "", "", {}, ""});
        TimelineItem item = inside().add(
            TimelineItem::make(id, 1, ItemKind::command, ItemStatus::running, "ls", "", "cmd", clock));
        fb::Run& live = inside().runs.at(id);
        live.open["cmd"] = item;
        live.live = LiveState{"m", "o"};
        live.backlog = {NativeApproval{}};
        live.check = job;
    });
    UUID card = taskOf(id).approval->id;

    run(inside().halt(id, TaskState::attention, "Out of budget."));
    TaskRecord after = taskOf(id);
    EXPECT_EQ(after.state, TaskState::attention);
    EXPECT_TRUE(after.unread);
    EXPECT_EQ(after.activity, "");
    EXPECT_EQ(after.note, "Out of budget.");
    EXPECT_EQ(after.approval->state, ApprovalState::invalidated);
    EXPECT_FALSE(on([&] { return inside().current(id, generation); }));
    EXPECT_FALSE(on([&] { return inside().runs.contains(id); }));
    EXPECT_EQ(after.approval->id, card);
    EXPECT_EQ(on([&] { return session->shutdowns; }), 1);
    auto items = itemsOf(id);
    EXPECT_EQ(items.back().text, "Out of budget.");
    EXPECT_EQ(items.back().status, ItemStatus::failed);
    EXPECT_EQ(
        std::count_if(items.begin(), items.end(), [](auto& i) { return i.status == ItemStatus::running; }),
        0);
    EXPECT_EQ(taskOf(next).state, TaskState::starting);

    // To the state it is already in: no new revision or end time, but the note and an info item.
    TaskRecord stopped = record("Stopped", TaskState::stopped);
    stopped.endedAt = clock.adding(-100);
    put(stopped);
    run(inside().halt(stopped.id, TaskState::stopped, "Again."));
    TaskRecord same = taskOf(stopped.id);
    EXPECT_EQ(same.revision, stopped.revision);
    EXPECT_EQ(same.endedAt, stopped.endedAt);
    EXPECT_FALSE(same.unread);
    EXPECT_EQ(same.note, "Again.");
    EXPECT_EQ(itemsOf(stopped.id).back().status, ItemStatus::info);
    EXPECT_FALSE(on([&] { return inside().drop(stopped.id).has_value(); }));
}

} // namespace fb::test
