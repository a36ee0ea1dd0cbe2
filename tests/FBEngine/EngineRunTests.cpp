// Scheduling, launching, turns, stopping and the end of a run, driven directly on the engine.

#include "BudgetFixture.hpp"

#include "FBCore/HostError.hpp"
#include "FBGit/GitRepository.hpp"
#include "FBGit/GitWorktree.hpp"
#include "FBStore/Store.hpp"
#include "tests/Eventually.hpp"
#include "tests/TestRepository.hpp"

#include <gmock/gmock.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <map>

namespace fb::test {

namespace {

/// An agent session that reports only what the test pushes, and records what the engine asks of it.
/// Touched on the engine's thread only.
class QuietSession : public AgentSession {
public:
    // Hands out the member queue itself by reference. A test can therefore push into `queue` and
    // reach whatever reads the session's events.
    AsyncQueue<AgentEvent>& events() override { return queue; }
    std::optional<std::int32_t> processID() const override { return std::nullopt; }
    asio::awaitable<void> send(std::string message) override {
        // Throwing comes before the push, so a refused message never shows up in `sent`. As the
        // body of a lazily started coroutine, the throw reaches the engine where it awaits the
        // send, not where it calls it.
        if (refusal) throw HostError(*refusal);
        sent.push_back(std::move(message));
        co_return;
    }
    asio::awaitable<void> decide(std::string token, bool allow) override {
        // Answers are only noted down. Tests check that the list stays empty to show that a
        // withdrawn card was not answered on the user's behalf.
        answers.emplace_back(std::move(token), allow);
        co_return;
    }
    /// Takes the request and never confirms it, like an agent that hangs.
    asio::awaitable<void> interrupt() override {
        // Counted before the refusal is thrown, so a refused request to stop still counts as one
        // that was made.
        ++interrupts;
        if (interruptRefusal) throw HostError(*interruptRefusal);
        co_return;
    }
    asio::awaitable<void> shutdown() override {
        ++shutdowns;
        // Finishing the queue marks the end of this session's events. `shutdowns` lets a test tell
        // one end of the process from two.
        queue.finish();
        co_return;
    }

    // Empty means the call succeeds; otherwise it holds the sentence to throw. Tests set both of
    // these through `on`, because the engine reads them on its own thread.
    std::optional<std::string> refusal;
    std::optional<std::string> interruptRefusal;
    std::vector<std::string> sent;
    std::vector<std::pair<std::string, bool>> answers;
    int interrupts = 0;
    int shutdowns = 0;
    AsyncQueue<AgentEvent> queue;
};

} // namespace

// Adds a real Git repository, a project on it and a demo agent whose availability the test
// controls. Most tests pause the queue, create tasks, put them in a state through `storeTasks` or
// `goLive`, then resume the queue or deliver events and read the stored task back.
class EngineRunTests : public EngineFixture {
protected:
    // These are set in the constructor because GoogleTest runs `SetUp` after it, so the fixture
    // already sees them there. The probe captures `this` and reads the two demo fields on each
    // call, so a change to them shows at the next check of the agents.
    EngineRunTests() {
        runsTasks = true;
        probe = [this](AgentKind kind, const AgentConfig& config) {
            AgentStatus status = EngineOptions::defaultProbe(kind, config);
            if (kind != AgentKind::mock) return status;
            // Answering with another kind's status leaves the check without one for the demo
            // agent. That differs from `demoProblem`, where the demo agent is found but reports
            // why it cannot be used.
            if (demoMissing) return EngineOptions::defaultProbe(AgentKind::codex, config);
            status.problem = demoProblem;
            return status;
        };
    }

    void SetUp() override {
        EngineFixture::SetUp();
        repo = makeRepo("repo");
        project = addProject(repo);
    }
    void TearDown() override {
        // Must come first: closing the engine waits for the Git queue, so a test that returned
        // early from a failed assertion with Git still held would otherwise hang here.
        releaseGit();
        EngineFixture::TearDown();
    }

    /// Tasks made from now on wait in the queue until `resumeQueue`.
    void pauseQueue() { ASSERT_TRUE(command(CommandOp{CommandOp::setQueuePaused{true}}).ok); }
    /// Lets the queue start tasks again: a scheduling pass.
    void resumeQueue() { ASSERT_TRUE(command(CommandOp{CommandOp::setQueuePaused{false}}).ok); }
    /// A task of the test's project on the demo agent, made as the user makes one, a second after the last.
    UUID task(const std::string& title, std::vector<UUID> dependsOn = {},
              const std::string& prompt = "Do it") {
        // The clock stands still unless a test moves it. One second between tasks gives them
        // distinct creation times, so "the oldest queued task" is the one created first.
        on([&] { clock = clock.adding(1); });
        NewTask request = newTask(project, prompt);
        request.title = title;
        request.dependsOn = std::move(dependsOn);
        return made(CommandOp{CommandOp::createTask{request}});
    }
    /// Changes the stored tasks while the engine is closed, as an earlier run of it left them.
    void storeTasks(const std::function<void(TaskRecord&)>& change) {
        // `gitReleased` has a value exactly while `holdGit` is in force. Call this before
        // `holdGit` or after `releaseGit`; otherwise the engine could not close to let the store
        // be changed.
        ASSERT_FALSE(gitReleased) << "a closing engine waits for the Git queue";
        storeRecords([&](Store& store) {
            // The change is offered to each stored task, and each one is saved afterwards whether
            // it changed or not. A callback that means one task must compare ids itself.
            for (TaskRecord stored : store.tasks()) {
                change(stored);
                store.save(stored);
            }
        });
    }
    /// Gives the task a current run with a live session, in a worktree that is only a folder.
    std::shared_ptr<QuietSession> goLive(const UUID& id) {
        // Skips scheduling, the Git steps and setup. The queue should be paused when the task is
        // created, or the scheduler may start the same task on its own. The test and the engine
        // share the session, so its counters can still be read after the run has ended.
        auto session = std::make_shared<QuietSession>();
        std::filesystem::create_directories(root.path / "work");
        on([&] { return inside().opened(id, session, (root.path / "work").string()); });
        return session;
    }
    /// Hands the task's live session an event, as its pump does.
    void deliver(const UUID& id, AgentEvent::Cases event) {
        // The event carries the generation of the task's current run, so the task needs one. The
        // call returns when the engine has finished handling the event, which would never happen
        // for a completed turn while `holdGit` is in force; use `handOver` there.
        run(inside().deliver(id, generationOf(id), AgentEvent{std::move(event)}));
    }
    /// The same without waiting for the engine to take it in, whose handling may wait for Git.
    void handOver(const UUID& id, AgentEvent::Cases event) {
        // Spawned without waiting, so the caller has to poll with `waitFor` for the effect.
        asio::co_spawn(engine->executor(),
                       inside().deliver(id, generationOf(id), AgentEvent{std::move(event)}), asio::detached);
    }
    static AgentEvent::Cases approval(const std::string& token, const std::string& command,
                                      const std::string& reason = "") {
        return AgentEvent::approval{
            NativeApproval{token, ApprovalKind::command, command, "", reason, {}, ""}};
    }
    /// Reports that push a demo agent's task with 4.8 of its 5 budget points used over its budget: its
    /// weekly window rises 0.4 points while only this task's session used the agent.
    void overBudget(const UUID& id) {
        // Order matters: the first reading of 10 is the starting point, the usage ties the rise to
        // this task, and the second reading of 10.4 adds the difference. 4.8 + (10.4 - 10) = 5.2,
        // which is past the budget of 5.
        deliver(id, AgentEvent::limit{weeklyLimit(10, clock)});
        deliver(id, AgentEvent::usage{Usage{300, 0, 0, 300, std::nullopt}});
        deliver(id, AgentEvent::limit{weeklyLimit(10.4, clock)});
    }
    /// The stop command's refusal; empty when it is taken.
    std::string stopRefusal(const UUID& id) {
        Receipt receipt = command(CommandOp{CommandOp::stop{id}});
        return receipt.ok ? "" : receipt.message;
    }
    /// The sentence the operation throws; empty when it does not throw.
    template <class T> std::string refusal(asio::awaitable<T> op) {
        // Only a `HostError` counts as a refusal. An exception of another type passes through and
        // fails the test.
        try {
            run(std::move(op));
        } catch (const HostError& error) {
            return error.what();
        }
        return "";
    }
    /// Keeps the Git queue's worker busy until `releaseGit`; returns once the worker is in it, so that every
    /// Git step from then on waits behind it.
    void holdGit() {
        // The promise sits in a shared pointer because the job sets it on the Git worker, and
        // because `hold` captures it by copy, which a bare promise does not allow.
        auto holding = std::make_shared<std::promise<void>>();
        std::future<void> held = holding->get_future();
        gitReleased = std::promise<void>();
        // A shared future can be copied into `hold`; a plain future could only be moved.
        std::shared_future<void> released = gitReleased->get_future().share();
        asio::co_spawn(
            engine->executor(),
            [](GitQueue& git, std::shared_ptr<std::promise<void>> holding,
               std::shared_future<void> released) -> asio::awaitable<void> {
                // Runs on the Git worker: it first reports that it has arrived, then blocks the
                // worker until `releaseGit` sets the promise.
                auto hold = [holding, released] {
                    holding->set_value();
                    released.wait();
                };
                co_await git.run(hold);
            }(inside().gitQueue(), holding, std::move(released)),
            asio::detached);
        // Returning before the worker is inside the job would let a Git step of the engine slip in
        // ahead of it, and the test would then race.
        held.wait();
    }
    void releaseGit() {
        // Does nothing when Git is not held, so `TearDown` can call it after any test. Clearing
        // the optional allows `storeTasks` and another `holdGit` again.
        if (gitReleased) gitReleased->set_value();
        gitReleased.reset();
    }
    /// Polls until `done` holds, for at most a minute; whether it does.
    bool waitUntil(const std::function<bool()>& done) {
        return test::eventually(done, std::chrono::minutes(1), std::chrono::milliseconds(5));
    }
    std::string head(const std::string& ref) { return Git::resolve(ref, repo.string()); }
    /// A commit on a new branch of the repository that writes `file`; its id.
    std::string commitOn(const std::string& branch, const std::string& file, const std::string& text) {
        // Each branch starts at main and the checkout goes back to main at the end. Commits made
        // by successive calls are therefore siblings, and a file from one does not leak into the
        // next. The branch name must be new, since `-b` refuses an existing one.
        git(repo, {"checkout", "-q", "-b", branch, "main"});
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // `git add` looks for it.
        std::ofstream(repo / file) << text;
        git(repo, {"add", "-A"});
        git(repo, {"commit", "-q", "-m", branch});
        git(repo, {"checkout", "-q", "main"});
        return head(branch);
    }
    Project projectOf() { return EngineFixture::projectOf(project); }

    std::filesystem::path repo;
    UUID project;
    /// What the agents' check says of the demo agent: a problem, or that there is none at all.
    std::optional<std::string> demoProblem;
    // Takes precedence over `demoProblem` in the probe.
    bool demoMissing = false;
    // Has a value from `holdGit` until `releaseGit`, which makes it both the means of release and
    // the record that Git is held.
    std::optional<std::promise<void>> gitReleased;
};

// ---- scheduling

TEST_F(EngineRunTests, BlockerNamesTheFirstDependencyThatIsNotReady) {
    const std::string waiting = "Waiting for \u201CDep\u201D";
    const std::string blocked = "Blocked: \u201CDep\u201D did not finish";
    // Room for many tasks at once. With every slot taken, the scheduler would not look at a queued
    // task and its activity would never name what it waits for.
    changeSettings([](HostSettings& settings) { settings.maxActive = HostSettings::maxActiveLimit; });
    // Where the scheduler leaves a task that depends on `dependency` only: starting, or queued with why.
    auto gate = [&](const UUID& dependency) -> std::optional<std::string> {
        // Creating the task is itself a scheduling pass while the queue runs, so the outcome can
        // be read straight away. This relies on Git being held: a started task then stays at
        // "Preparing".
        UUID id = task("Task", {dependency});
        TaskRecord after = taskOf(id);
        if (after.state == TaskState::queued) return after.activity;
        EXPECT_EQ(after.state, TaskState::starting);
        EXPECT_EQ(after.activity, "Preparing");
        // A started task is stopped again so that it does not keep a slot for the checks that
        // follow.
        EXPECT_EQ(stopRefusal(id), "");
        return std::nullopt;
    };

    // Dependencies that are done with, as an earlier run of the engine left them.
    struct Ended {
        TaskState state;
        bool result;
        std::optional<std::string> text;
    };
    // An empty `text` means the dependent task starts, which takes both a state of reviewReady or
    // accepted and a saved result. Waiting states can still lead to a result, so attention waits
    // even with one stored. Accepted without a result is blocked, and so are stopped, failed and
    // cancelled.
    const std::vector<Ended> ended = {
        {TaskState::reviewReady, true, std::nullopt}, {TaskState::accepted, true, std::nullopt},
        {TaskState::reviewReady, false, waiting},     {TaskState::accepted, false, blocked},
        {TaskState::attention, true, waiting},        {TaskState::stopped, true, blocked},
        {TaskState::failed, false, blocked},          {TaskState::cancelled, false, blocked},
    };
    pauseQueue();
    UUID unfinished = task("Unfinished");
    // Its own dependency is turned into a failed task below, so it stays queued after the queue
    // resumes and can serve as a dependency that has not started.
    UUID queued = task("Dep", {unfinished});
    std::map<UUID, Ended> dependencies;
    for (const Ended& c : ended)
        dependencies.emplace(task("Dep"), c);
    // Set aside for the verifying case at the end. It gets a result and a worktree because checks
    // are run on a saved result in a folder.
    UUID checked = task("Dep");
    UUID done = task("Done");
    storeTasks([&](TaskRecord& stored) {
        if (stored.id == unfinished) stored.state = TaskState::failed;
        if (stored.id == checked) {
            stored.state = TaskState::reviewReady;
            // "a" and "b" are not commit ids. The gate looks at whether a result is there, so any
            // text will do.
            stored.result = ResultInfo{"a", "b", 1, 1, 0};
            stored.worktree = repo.string();
        }
        if (stored.id == done) {
            stored.state = TaskState::accepted;
            stored.result = ResultInfo{"a", "b", 1, 1, 0};
        }
        auto found = dependencies.find(stored.id);
        if (found == dependencies.end()) return;
        stored.state = found->second.state;
        if (found->second.result) stored.result = ResultInfo{"a", "b", 1, 1, 0};
    });
    // Has to follow `storeTasks`, which closes the engine, and precede `resumeQueue`, which starts
    // tasks.
    holdGit(); // a task that starts stays in its preparation
    resumeQueue();
    for (const auto& [id, c] : dependencies)
        EXPECT_EQ(gate(id), c.text) << rawValue(c.state);
    ASSERT_EQ(taskOf(queued).state, TaskState::queued);
    EXPECT_EQ(gate(queued), waiting) << "queued";

    // Dependencies at work, one at a time.
    UUID starting = task("Dep");
    // With no dependencies and a free slot it started as soon as it was created, and the held Git
    // queue keeps it in that state while the next task is gated on it.
    ASSERT_EQ(taskOf(starting).state, TaskState::starting);
    EXPECT_EQ(gate(starting), waiting) << "starting";
    EXPECT_EQ(stopRefusal(starting), "");
    // The queue is paused while the task is created so that `goLive`, not the scheduler, gives it
    // a run. `onto` then moves it to the state under test, and the queue resumes so that `gate`
    // gets a scheduling pass.
    auto working = [&](const std::function<void(const UUID&)>& onto, TaskState state) {
        pauseQueue();
        UUID id = task("Dep");
        goLive(id);
        onto(id);
        ASSERT_EQ(taskOf(id).state, state);
        resumeQueue();
        EXPECT_EQ(gate(id), waiting) << rawValue(state);
        // One stop only asks the agent, which `QuietSession` never confirms, and the next one ends
        // the run. A task that is already stopping needs a single call, hence a loop instead of a
        // fixed number.
        while (taskOf(id).state != TaskState::stopped)
            ASSERT_EQ(stopRefusal(id), "");
    };
    working([](const UUID&) {}, TaskState::running);
    working([&](const UUID& id) { deliver(id, approval("tok", "make")); }, TaskState::waitingApproval);
    working([&](const UUID& id) { EXPECT_EQ(stopRefusal(id), ""); }, TaskState::stopping);

    // The first dependency that is not ready names the gate.
    pauseQueue();
    UUID busy = task("Busy");
    UUID gone = task("Gone");
    goLive(busy);
    // `done` is accepted and has a result, so it is passed over and the second entry gives the
    // reason. In the task below, the deleted `gone` stands before `busy` and hides it: the order
    // of the list decides.
    UUID second = task("Task", {done, busy});
    UUID third = task("Task", {done, gone, busy});
    ASSERT_TRUE(command(CommandOp{CommandOp::deleteTask{gone, false, false}}).ok);
    resumeQueue();
    EXPECT_EQ(taskOf(second).activity, "Waiting for \u201CBusy\u201D");
    EXPECT_EQ(taskOf(third).activity, "Blocked: a task it depends on was deleted");
    while (taskOf(busy).state != TaskState::stopped)
        ASSERT_EQ(stopRefusal(busy), "");

    // A finished turn saves the result on Git, which is held.
    pauseQueue();
    UUID saving = task("Dep");
    goLive(saving);
    handOver(saving, AgentEvent::turnEnded{TurnOutcome::completed, ""});
    // The turn's end was handed over without waiting, so its effect has to be polled for.
    // Finalizing lasts as long as Git is held.
    waitFor(saving, [](const TaskRecord& t) { return t.state == TaskState::finalizing; });
    // Checks of a saved result run until stopped.
    changeProject(project, [](Project& changed) { changed.testCommand = "sleep 600"; });
    // The command sleeps far longer than the test needs, so the task stays in verifying until it
    // is stopped at the end.
    ASSERT_TRUE(command(CommandOp{CommandOp::verify{checked}}).ok);
    ASSERT_EQ(taskOf(checked).state, TaskState::verifying);
    resumeQueue();
    EXPECT_EQ(gate(saving), waiting) << "finalizing";
    EXPECT_EQ(gate(checked), waiting) << "verifying";
    EXPECT_EQ(stopRefusal(checked), "");
}

// "Running" takes one slot and one more is free, so of the three queued tasks only the oldest
// starts. The others keep their usual activity because they lack a slot, not a dependency.
TEST_F(EngineRunTests, FreeSlotsGoToTheOldestQueuedTasks) {
    pauseQueue();
    goLive(task("Running"));
    UUID oldest = task("First");
    UUID second = task("Second");
    UUID third = task("Third");
    TaskRecord before = taskOf(oldest);
    holdGit();
    resumeQueue();

    TaskRecord started = taskOf(oldest);
    EXPECT_EQ(started.state, TaskState::starting);
    EXPECT_EQ(started.activity, "Preparing");
    // Going from queued to starting is one change and raises the revision by one, with the start
    // time and activity written in the same step.
    EXPECT_EQ(started.revision, before.revision + 1);
    EXPECT_EQ(started.startedAt, clock);
    EXPECT_TRUE(on([&] { return inside().run(oldest).has_value(); }));
    for (UUID id : {second, third}) {
        EXPECT_EQ(taskOf(id).state, TaskState::queued);
        EXPECT_EQ(taskOf(id).activity, "Waiting to start");
    }

    // Nothing changed: the second pass writes nothing but the queue's setting.
    std::int64_t version = sync(SyncCursor{}).version;
    resumeQueue();
    // Pausing state is a stored setting, so writing it accounts for the single step of the
    // version. Had the pass rewritten a task that did not change, the version would have moved
    // further.
    EXPECT_EQ(sync(SyncCursor{}).version, version + 1);
}

// Covers which queued tasks a pass considers: seats of a group start beyond the limit, a blocked
// task does not hold up those behind it, and an archived task is ignored.
TEST_F(EngineRunTests, GatesSeatsAndArchivedTasks) {
    pauseQueue();
    UUID busy = task("Busy");
    UUID alsoBusy = task("Also busy");
    UUID orphan = task("Orphan");
    UUID seat = task("Seat");
    UUID archived = task("Archived");
    UUID ready = task("Ready");
    storeTasks([&](TaskRecord& stored) {
        // A random id matches no task, which is how a dependency on a deleted task looks to the
        // scheduler.
        if (stored.id == orphan || stored.id == archived) stored.dependsOn = {UUID::random()};
        if (stored.id == archived) stored.archived = true;
        // Belonging to a group is what makes this a seat task; the group itself is not needed for
        // the decision checked here.
        if (stored.id == seat) stored.group = UUID::random();
    });
    auto session = goLive(busy);
    goLive(alsoBusy);
    holdGit();

    // Every slot is taken: a seat task starts all the same; the others are not even looked at.
    resumeQueue();
    EXPECT_EQ(taskOf(seat).state, TaskState::starting);
    // The orphan would read "Blocked" if the pass had reached it. Its unchanged activity shows
    // that the pass left ordinary tasks alone once no slot was free.
    EXPECT_EQ(taskOf(orphan).activity, "Waiting to start");
    EXPECT_EQ(taskOf(ready).state, TaskState::queued);

    // A freed slot skips the blocked older task and goes to the ready one behind it.
    deliver(busy, AgentEvent::turnEnded{TurnOutcome::interrupted, ""});
    // An interrupted turn ends the run without saving a result, so `deliver` returns even though
    // Git is held.
    ASSERT_EQ(taskOf(busy).state, TaskState::stopped);
    EXPECT_EQ(taskOf(orphan).state, TaskState::queued);
    EXPECT_EQ(taskOf(orphan).activity, "Blocked: a task it depends on was deleted");
    EXPECT_EQ(taskOf(ready).state, TaskState::starting);
    EXPECT_EQ(taskOf(archived).state, TaskState::queued);
    // The archived task has the same missing dependency as the orphan, yet its activity stays as
    // it was: archived tasks are not even gated.
    EXPECT_EQ(taskOf(archived).activity, "Waiting to start");
}

TEST_F(EngineRunTests, PausedQueueChangesNothing) {
    pauseQueue();
    UUID orphan = task("Orphan");
    UUID ready = task("Ready");
    storeTasks([&](TaskRecord& stored) {
        if (stored.id == orphan) stored.dependsOn = {UUID::random()};
    });
    // Reopening the engine left the changed dependency in place. Setting the pause again gives the
    // engine an occasion to schedule, and the orphan must not be marked as blocked while the queue
    // is paused.
    pauseQueue();
    EXPECT_EQ(taskOf(orphan).activity, "Waiting to start");
    EXPECT_EQ(taskOf(ready).state, TaskState::queued);
}

// ---- launching

TEST_F(EngineRunTests, BranchAndWorktreeNames) {
    // The local name hides the fixture's `root`, which is why the fixture's folder is reached
    // through `this`.
    std::string root = (this->root.path / "home" / ".fernbright" / "worktrees" / "repo").string();
    auto prepared = [&](const UUID& id) {
        // A launch ends this wait by recording its worktree or by failing with a note. Waiting for
        // the worktree alone would sit out the whole timeout when a launch fails, and hide the
        // reason.
        return waitFor(id, [](const TaskRecord& t) { return !t.worktree.empty() || !t.note.empty(); });
    };

    UUID id = task("Add dark mode!", {}, "@say hi");
    TaskRecord first = prepared(id);
    // Six characters of the task's short id keep names apart when titles are the same. "Add dark
    // mode!" becomes "add-dark-mode", with the punctuation dropped.
    std::string tail = first.shortID().substr(0, 6);
    EXPECT_EQ(first.branch, "fern/add-dark-mode-" + tail);
    EXPECT_EQ(first.worktree, root + "/add-dark-mode-" + tail);
    EXPECT_EQ(first.baseSHA, head("main"));
    EXPECT_TRUE(std::filesystem::is_regular_file(first.worktree + "/README"));

    // The second attempt's branch, which is there already with a commit of the user's.
    waitFor(id, [](const TaskRecord& t) { return t.state == TaskState::reviewReady; });
    // A retry raises the attempt to 2 and adds "-r2" to the name. Because this branch holds a
    // commit of its own, the launch must refuse it instead of reusing it.
    commitOn("fern/add-dark-mode-" + tail + "-r2", "user.txt", "mine\n");
    ASSERT_TRUE(command(CommandOp{CommandOp::retry{id}}).ok);
    TaskRecord again = waitFor(id, [](const TaskRecord& t) { return t.state == TaskState::failed; });
    EXPECT_EQ(again.attempt, 2);
    EXPECT_EQ(again.note, "Branch fern/add-dark-mode-" + tail + "-r2 already exists.");

    TaskRecord wordy = prepared(task("An extremely long title that goes on and on", {}, "@say hi"));
    // A long title is shortened: the 28 characters of "an-extremely-long-title-that" remain, and
    // "goes on and on" is dropped.
    EXPECT_EQ(wordy.branch, "fern/an-extremely-long-title-that-" + wordy.shortID().substr(0, 6));

    // Tasks of a Mine group's seats, as an earlier run of the engine left them.
    pauseQueue();
    auto lead = MineSeat::make(MineRole::lead, 0, AgentKind::mock, "", "", 0);
    auto miner = MineSeat::make(MineRole::miner, 3, AgentKind::mock, "", "", 0);
    auto group = MineGroup::make(UUID::random(), project, "Refactor payments module", "p", {lead, miner}, 0,
                                 AccessMode::supervised, clock);
    UUID mining = task("Part one");
    UUID leading = task("Design it");
    // The group is saved together with the tasks that refer to it, so the reopened engine finds
    // both when it names the branches.
    storeRecords([&](Store& store) {
        store.save(group);
        for (TaskRecord stored : store.tasks()) {
            if (stored.id != mining && stored.id != leading) continue;
            stored.group = group.id;
            stored.seat = stored.id == mining ? miner.id : lead.id;
            store.save(stored);
        }
    });
    resumeQueue();
    TaskRecord mined = prepared(mining);
    // A miner's branch is named after the group's title, its role and its number 3, not after its
    // own title. The group part is cut to 20 characters, here in the middle of "module".
    EXPECT_EQ(mined.branch, "fern/mine-refactor-payments-mo-miner-3-" + mined.shortID().substr(0, 6));
    TaskRecord led = prepared(leading);
    // The lead's branch uses the title of its task instead, with neither the role nor a number.
    EXPECT_EQ(led.branch, "fern/mine-design-it-" + led.shortID().substr(0, 6));
}

TEST_F(EngineRunTests, DependencyResultsAreMergedOrLeaveNothingBehind) {
    std::string main = head("main");
    // Maps each finished task to the commit of its result. The tasks are created first, and
    // `storeTasks` fills in their state and result from this map in a single reopening of the
    // engine.
    std::map<UUID, std::string> results;
    auto finished = [&](const std::string& title, const std::string& sha) {
        UUID id = task(title);
        results[id] = sha;
        return id;
    };
    pauseQueue();
    // The first two commits add different files and merge cleanly. The next two both change README
    // from the same starting point, so they conflict.
    UUID first = finished("First", commitOn("dep-a", "a.txt", "a\n"));
    UUID second = finished("Second", commitOn("dep-b", "b.txt", "b\n"));
    UUID one = finished("One", commitOn("dep-c", "README", "c\n"));
    UUID other = finished("Other", commitOn("dep-d", "README", "d\n"));
    UUID unfinished = task("Unfinished");
    storeTasks([&](TaskRecord& stored) {
        if (stored.id == unfinished) stored.state = TaskState::failed;
        auto found = results.find(stored.id);
        if (found == results.end()) return;
        stored.state = TaskState::reviewReady;
        stored.result = ResultInfo{main, found->second, 1, 1, 0};
    });
    resumeQueue();

    TaskRecord both = waitFor(task("Both", {first, second}, "@say hi"),
                              [](const TaskRecord& t) { return !t.worktree.empty() || !t.note.empty(); });
    // The start commit of a task with two dependencies is a merge: its first parent is the first
    // dependency's result and its second parent the second's, in the order given by the task.
    EXPECT_EQ(Git::resolve(both.baseSHA + "^1", repo.string()), head("dep-a"));
    EXPECT_EQ(Git::resolve(both.baseSHA + "^2", repo.string()), head("dep-b"));
    EXPECT_EQ(Git::head(both.worktree), both.baseSHA);
    EXPECT_TRUE(std::filesystem::exists(both.worktree + "/a.txt"));
    EXPECT_TRUE(std::filesystem::exists(both.worktree + "/b.txt"));

    UUID clash = task("Clash", {one, other});
    EXPECT_EQ(waitFor(clash, [](const TaskRecord& t) { return t.state == TaskState::failed; }).note,
              "The results this task depends on conflict with each other in: README");
    // The folder and the branch share this name, so one string is enough to show that the failed
    // merge left neither behind.
    std::string name = "clash-" + taskOf(clash).shortID().substr(0, 6);
    EXPECT_FALSE(std::filesystem::exists(root.path / "home" / ".fernbright" / "worktrees" / "repo" / name));
    EXPECT_FALSE(Git::branchExists("fern/" + name, repo.string()));

    // A dependency without a result never lets its task start; the launch still refuses one.
    TaskRecord waiting = taskOf(first);
    // A copy that is never stored: the new id gives it a branch name of its own, and handing it
    // straight to `attemptOf` bypasses the scheduler, which would have kept it queued.
    waiting.id = UUID::random();
    waiting.title = "Waiting";
    waiting.dependsOn = {first, unfinished};
    EXPECT_EQ(refusal(inside().attemptOf(waiting, projectOf())),
              "A task this one depends on has no saved result.");

    // The deletion has to happen while the combining task is still queued. It is the launch that
    // then finds the input missing.
    pauseQueue();
    UUID combining = made(CommandOp{CommandOp::integrate{project, {first, second}, "Combining"}});
    ASSERT_TRUE(command(CommandOp{CommandOp::deleteTask{first, false, false}}).ok);
    resumeQueue();
    EXPECT_EQ(waitFor(combining, [](const TaskRecord& t) { return t.state == TaskState::failed; }).note,
              "A task being combined was deleted.");

    NewTask elsewhere = newTask(project, "@say hi");
    elsewhere.baseRef = "nope";
    UUID nope = made(CommandOp{CommandOp::createTask{elsewhere}});
    EXPECT_EQ(waitFor(nope, [](const TaskRecord& t) { return t.state == TaskState::failed; }).note,
              "Could not find 'nope' in this repository");
}

TEST_F(EngineRunTests, AStartTakesOverTheBranchAndWorktreeItsKilledStartLeft) {
    pauseQueue();
    // The paused queue leaves this task to the test. The same record goes into each `attemptOf`
    // call below, so each works out the same branch and folder name.
    TaskRecord combine = taskOf(task("Combine"));
    // A start killed after git made the branch and worktree, before the task recorded them.
    Engine::Prepared first = run(inside().attemptOf(combine, projectOf()));
    // An untracked file stands for work the killed start left half done. Its absence later shows
    // that the folder was made anew and not merely adopted.
    std::filesystem::path marker = std::filesystem::path(first.path) / "half-done.txt";
    std::ofstream(marker) << "x";
    Engine::Prepared again = run(inside().attemptOf(combine, projectOf()));
    EXPECT_EQ(again.path, first.path);
    EXPECT_EQ(again.branch, first.branch);
    EXPECT_EQ(Git::head(again.path), again.base);
    EXPECT_FALSE(std::filesystem::exists(marker)) << "the taken-over worktree starts afresh";

    // Ended inside "worktree add", git removes the worktree it was making but not the branch it made first,
    // which holds nothing but the start commit: the next start takes it over too.
    Git::discardWorktree(repo.string(), again.path);
    Engine::Prepared third = run(inside().attemptOf(combine, projectOf()));
    EXPECT_EQ(third.branch, first.branch);
    EXPECT_EQ(Git::head(third.path), third.base);

    // A branch of that name holding a commit of someone else's may be the user's: it is never taken.
    Git::discardWorktree(repo.string(), third.path);
    std::string theirs = commitOn("theirs", "user.txt", "mine\n");
    // Moves the branch without a checkout, so that it points at a commit which is not a start
    // commit. The worktree was discarded before this, so none has the branch checked out.
    git(repo, {"update-ref", "refs/heads/" + first.branch, theirs});
    EXPECT_EQ(refusal(inside().attemptOf(combine, projectOf())),
              "Branch " + first.branch + " already exists.");
    // Refusing is not enough; the branch must also still point at the same commit.
    EXPECT_EQ(head(first.branch), theirs);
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
    // The five items are the prompt, the worktree note, the setup command, the agent's reply and
    // the closing note. Setup standing before the reply shows the order in which they ran.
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
    // `echo ready` writes to its output, not to a file, so the turn ends without a change to the
    // worktree.
    EXPECT_EQ(items[4].text, "Finished without changing any files.");
}

TEST_F(EngineRunTests, SetupFailuresAndStopsEndTheLaunch) {
    changeProject(project, [](Project& changed) { changed.setupCommand = "echo broken; exit 3"; });
    UUID broken = made(CommandOp{CommandOp::createTask{newTask(project, "@say never")}});
    TaskRecord failed = waitFor(broken, [](const TaskRecord& t) { return t.state == TaskState::failed; });
    EXPECT_EQ(failed.note, "The setup command failed (exit 3).");
    // No turn was counted, which shows that a failing setup ends the launch before the agent gets
    // the prompt.
    EXPECT_EQ(failed.turns, 0);
    auto items = itemsOf(broken);
    // Prompt, worktree note, setup command and failure note: no reply follows, and the output of
    // the command stays readable in its item.
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[2].status, ItemStatus::failed);
    EXPECT_EQ(items[2].exitCode, 3);
    EXPECT_EQ(items[2].detail, "broken\n");
    EXPECT_EQ(items[3].text, "The setup command failed (exit 3).");

    changeProject(project, [](Project& changed) { changed.setupCommand = "sleep 30"; });
    UUID slow = made(CommandOp{CommandOp::createTask{newTask(project, "@say never")}});
    // Stopping has to hit the task while setup is running, hence a command that lasts 30 seconds
    // and a wait for this activity.
    waitFor(slow, [](const TaskRecord& t) { return t.activity == "Running setup"; });
    EXPECT_TRUE(command(CommandOp{CommandOp::stop{slow}}).ok);
    TaskRecord stopped = taskOf(slow);
    // Cancelled, not stopped, because no turn had run yet.
    EXPECT_EQ(stopped.state, TaskState::cancelled);
    EXPECT_EQ(stopped.note, "Stopped by you before the agent started.");
    auto setupEnded = [&] {
        auto list = itemsOf(slow);
        // The stop returns before the setup process has ended, so its item is polled. The size
        // check comes first because index 2 exists only once the command's item has been added.
        return list.size() > 2 && list[2].status == ItemStatus::failed;
    };
    ASSERT_TRUE(waitUntil(setupEnded));
    // By now setup's own ending has come in, after the task was already cancelled. It may close
    // the command's item but must not add a second note or change the state.
    for (const TimelineItem& item : itemsOf(slow))
        EXPECT_NE(item.text, "Setup was stopped.");
    EXPECT_EQ(taskOf(slow).state, TaskState::cancelled);
}

TEST_F(EngineRunTests, AStartARefusingHookFailsLeavesNothingSoRetryStartsClean) {
    std::filesystem::path hook = repo / ".git" / "hooks" / "post-checkout";
    // Git runs this hook after filling a new worktree, and its failure makes the whole command
    // fail although the branch and folder already exist. That is what the launch has to clean up.
    std::ofstream(hook) << "#!/bin/sh\necho 'refusing, run make setup first' >&2\nexit 1\n";
    // Git skips a hook that is not executable, and then nothing would fail.
    std::filesystem::permissions(hook, std::filesystem::perms::owner_all);
    // Joins the task branches and the list of worktrees into one text, so a single comparison with
    // the text taken before the first launch shows whether anything was left over.
    auto leftovers = [&] {
        return support::gitText(repo, {"branch", "--list", "fern/*"}) +
               support::gitText(repo, {"worktree", "list", "--porcelain"});
    };
    const std::string clean = leftovers();
    UUID id = made(CommandOp{CommandOp::createTask{newTask(project, "@say Hello")}});
    for (int attempt = 1; attempt <= 2; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        TaskRecord failed = waitFor(id, [](const TaskRecord& t) { return t.state == TaskState::failed; });
        EXPECT_THAT(failed.note, ::testing::HasSubstr("refusing, run make setup first"));
        EXPECT_TRUE(failed.worktree.empty());
        EXPECT_EQ(leftovers(), clean);
        // A failed start records no worktree, so there is nothing to resume in; only a retry can
        // go on.
        EXPECT_EQ(command(CommandOp{CommandOp::resume{id}}).message,
                  "The worktree is gone. Retry the task to start again.");
        // Only the first failure is retried here. The second retry follows below once the hook is
        // gone, which makes it attempt 3 and explains the "-r3" suffix.
        if (attempt == 1) made(CommandOp{CommandOp::retry{id}});
    }
    std::filesystem::remove(hook);
    made(CommandOp{CommandOp::retry{id}});
    TaskRecord done = waitFor(id, [](const TaskRecord& t) { return t.state == TaskState::reviewReady; });
    EXPECT_THAT(done.branch, ::testing::EndsWith("-r3"));
    // Just the third attempt's branch is listed, so the two failed attempts left none.
    EXPECT_EQ(support::gitText(repo, {"branch", "--list", "fern/*", "--format=%(refname:short)"}),
              done.branch);
    made(CommandOp{CommandOp::deleteTask{id, true, true}});
    EXPECT_EQ(leftovers(), clean);
}

TEST_F(EngineRunTests, AResumedTaskWhoseWorktreeIsGoneFailsWithoutSetup) {
    changeProject(project, [](Project& changed) { changed.setupCommand = "touch marker"; });
    pauseQueue();
    UUID id = task("Resumed");
    std::string gone = (root.path / "gone").string();
    // There is a single task in the store, so no id is compared. A recorded worktree, a past turn
    // and a waiting message make it look like a resumed task instead of a new one.
    storeTasks([&](TaskRecord& stored) {
        stored.worktree = gone;
        stored.branch = "fern/resumed";
        stored.turns = 1;
        stored.queued = {"Continue from where you left off."};
    });
    resumeQueue();
    TaskRecord failed = waitFor(id, [](const TaskRecord& t) { return t.state == TaskState::failed; });
    EXPECT_EQ(failed.note, "The worktree at " + gone + " no longer exists. Retry the task to start again.");
    // The setup command would have shown as a command item. None may appear, because its worktree
    // is not there to run in.
    for (const TimelineItem& item : itemsOf(id))
        EXPECT_NE(item.kind, ItemKind::command);
}

// ---- opening sessions

TEST_F(EngineRunTests, ASessionOpensOnlyForAnAvailableAgentAndBudget) {
    demoProblem = "The demo agent is switched off.";
    // Changing the field alone has no effect on the engine; a refresh makes it run the probe again
    // and learn of the problem.
    ASSERT_TRUE(command(CommandOp{CommandOp::refreshAgents{}}).ok);
    UUID off = made(CommandOp{CommandOp::createTask{newTask(project, "@say hi")}});
    EXPECT_EQ(waitFor(off, [](const TaskRecord& t) { return t.state == TaskState::failed; }).note,
              "The demo agent is switched off.");

    // A check that finds no demo agent at all.
    demoProblem.reset();
    demoMissing = true;
    ASSERT_TRUE(command(CommandOp{CommandOp::refreshAgents{}}).ok);
    UUID missing = made(CommandOp{CommandOp::createTask{newTask(project, "@say hi")}});
    EXPECT_EQ(waitFor(missing, [](const TaskRecord& t) { return t.state == TaskState::failed; }).note,
              "Demo agent is not available.");
    demoMissing = false;

    changeSettings([](HostSettings& settings) { settings.fallback = false; });
    pauseQueue();
    UUID spent = task("Spent", {}, "@say hi");
    storeTasks([&](TaskRecord& stored) {
        // 5 of 5 points are used, so the budget is spent before the session would open.
        if (stored.id == spent) stored.budget = UsageBudget{5, 5, clock};
    });
    resumeQueue();
    TaskRecord stopped = waitFor(spent, [](const TaskRecord& t) { return t.state == TaskState::attention; });
    EXPECT_EQ(stopped.note,
              "Demo agent reached this task's usage budget (5% of its weekly allowance). Resume to "
              "give it another 5%.");
    EXPECT_EQ(stopped.turns, 0);
    // A run may still exist at this point, so both it and its session are checked: the agent must
    // not have been opened.
    EXPECT_FALSE(on([&] {
        std::optional<fb::Run> live = inside().run(spent);
        return live && live->session;
    }));
}

// ---- turns

TEST_F(EngineRunTests, QueuedMessagesAreSentOneTurnAtATime) {
    pauseQueue();
    UUID id = task("Talk");
    auto session = goLive(id);
    UUID generation = generationOf(id);
    // The session counts as busy with its first turn, so both messages are queued instead of being
    // sent at once.
    for (const char* text : {"two", "three"})
        ASSERT_TRUE(command(CommandOp{CommandOp::sendMessage{id, text}}).ok);

    // A generation that is not the current run's is ignored. Without that check, a late call from
    // an earlier run could send "two" in the middle of a turn.
    run(inside().turnAfter(id, UUID::random()));
    EXPECT_EQ(taskOf(id).queued.size(), 2u);

    // Moving the clock makes the start of the second turn differ from the start of the session, so
    // the check of `turnStarted` below can tell them apart.
    on([&] { clock = clock.adding(60); });
    run(inside().deliver(id, generation, AgentEvent{AgentEvent::turnEnded{TurnOutcome::completed, ""}}));
    TaskRecord after = taskOf(id);
    // One completed turn releases exactly one message. Turn 1 was the session's opening, so
    // sending "two" makes the count 2, and "three" waits for the end of that turn.
    EXPECT_EQ(on([&] { return session->sent; }), std::vector<std::string>{"two"});
    EXPECT_EQ(after.queued, std::vector<std::string>{"three"});
    EXPECT_EQ(after.turns, 2);
    EXPECT_EQ(after.state, TaskState::running);
    EXPECT_EQ(after.activity, "Working");
    // The delivered message no longer reads as queued; the one still waiting does.
    std::map<std::string, std::string> details;
    for (const TimelineItem& item : itemsOf(id))
        if (item.kind == ItemKind::user) details[item.text] = item.detail;
    EXPECT_EQ(details["two"], "");
    EXPECT_EQ(details["three"], "Queued");
    EXPECT_EQ(on([&] { return inside().run(id)->session->turnStarted; }), clock);

    // From here the agent refuses to take a message. The end of the turn tries to send "three",
    // and the sentence thrown becomes the note of the failed task.
    on([&] { session->refusal = "The agent process is no longer running"; });
    run(inside().deliver(id, generation, AgentEvent{AgentEvent::turnEnded{TurnOutcome::completed, ""}}));
    TaskRecord failed = taskOf(id);
    EXPECT_EQ(failed.state, TaskState::failed);
    EXPECT_EQ(failed.note, "The agent process is no longer running");
    EXPECT_TRUE(failed.queued.empty());
    // The run is over after a failed send, so the session is shut down, and just once.
    EXPECT_EQ(on([&] { return session->shutdowns; }), 1);
}

TEST_F(EngineRunTests, TheEndOfATurnClosesItAndDecidesWhatFollows) {
    struct Case {
        bool stopping;
        TurnOutcome outcome;
        std::string message;
        TaskState ends;
        std::string note;
        ItemStatus closed;
    };
    // A failure shows the agent's own message, or a standard sentence when that is empty. An
    // interruption ignores the message. After a stop by the user, even a completed turn ends as
    // stopped. Commands still open close as ok only when the turn completed.
    const std::vector<Case> cases = {
        {false, TurnOutcome::failed, "It broke.", TaskState::failed, "It broke.", ItemStatus::failed},
        {false, TurnOutcome::failed, "", TaskState::failed, "The agent reported a failure.",
         ItemStatus::failed},
        {false, TurnOutcome::interrupted, "ignored", TaskState::stopped, "The agent's turn was interrupted.",
         ItemStatus::failed},
        {true, TurnOutcome::completed, "", TaskState::stopped, "Stopped by you.", ItemStatus::ok},
    };
    pauseQueue();
    for (const Case& c : cases) {
        UUID id = task("Turn");
        auto session = goLive(id);
        // Queued on purpose: none of these endings may go on to another turn, so the message must
        // remain unsent.
        ASSERT_TRUE(command(CommandOp{CommandOp::sendMessage{id, "never sent"}}).ok);
        // A command still running, the turn's live text, and a request waiting behind a card.
        deliver(id, AgentEvent::commandStarted{"cmd-1", "make", ""});
        deliver(id, AgentEvent::messageDelta{"m", "half a sentence"});
        deliver(id, AgentEvent::commandOutput{"cmd-1", "output"});
        deliver(id, approval("card", "ls"));
        deliver(id, approval("t", "rm"));
        // The stop comes after the events so that the run has an open command, text and requests
        // when it begins to stop.
        if (c.stopping) {
            ASSERT_EQ(stopRefusal(id), "");
        }

        deliver(id, AgentEvent::turnEnded{c.outcome, c.message});
        TaskRecord after = taskOf(id);
        EXPECT_EQ(after.state, c.ends) << c.note;
        EXPECT_EQ(after.note, c.note);
        auto stored = itemsOf(id);
        EXPECT_EQ(stored.back().text, c.note);
        // Found by its native id, since the number and order of the other items differ between the
        // cases.
        auto item = std::find_if(stored.begin(), stored.end(), [](auto& i) { return i.nativeID == "cmd-1"; });
        ASSERT_NE(item, stored.end());
        EXPECT_EQ(item->status, c.closed);
        EXPECT_FALSE(on([&] { return inside().run(id).has_value(); }));
        // Neither the shown card nor the request behind it was answered, and the queued message
        // was not sent.
        EXPECT_TRUE(on([&] { return session->sent.empty() && session->answers.empty(); }));
        EXPECT_EQ(on([&] { return session->shutdowns; }), 1);
    }
}

TEST_F(EngineRunTests, ATurnEndingUnderAnOpenCardWithdrawsIt) {
    pauseQueue();
    UUID id = task("Card");
    auto session = goLive(id);
    ASSERT_TRUE(command(CommandOp{CommandOp::sendMessage{id, "next"}}).ok);
    deliver(id, approval("tok", "rm -rf build", "Tidy"));
    ASSERT_EQ(taskOf(id).state, TaskState::waitingApproval);

    deliver(id, AgentEvent::turnEnded{TurnOutcome::completed, ""});
    TaskRecord after = taskOf(id);
    // The agent no longer waits for an answer once its turn is over, so the card is invalidated.
    // The run itself goes on, because a message was queued.
    EXPECT_EQ(after.approval->state, ApprovalState::invalidated);
    EXPECT_EQ(after.state, TaskState::running);
    EXPECT_EQ(on([&] { return session->sent; }), std::vector<std::string>{"next"});
    EXPECT_TRUE(on([&] { return session->answers.empty(); }));
    auto items = itemsOf(id);
    ASSERT_FALSE(items.empty());
    // The queued message had its item before the card appeared, and the withdrawal updates the
    // card's item in place, so the card is still the last one.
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
    // A spent budget wins over each outcome: a completed turn does not send the next message, and
    // an interrupted or failed one ends in attention instead of stopped or failed.
    const std::vector<Case> cases = {Case{TurnOutcome::completed, {"more"}},
                                     Case{TurnOutcome::interrupted, {}}, Case{TurnOutcome::failed, {}}};
    pauseQueue();
    std::vector<UUID> ids;
    for (std::size_t made = 0; made < cases.size(); ++made)
        ids.push_back(task("Budget"));
    // A spending limit counts only on a model paid by the request.
    UUID unpaid = task("Unpaid");
    storeTasks([&](TaskRecord& stored) {
        if (stored.id == unpaid) {
            // This task has no usage budget, only a spending limit marked as reached. The demo
            // agent is not paid by the request, so the limit must not change how its turn ends.
            stored.budget.reset();
            stored.spend = SpendBudget::make(1);
            stored.spend->reachedAt = clock;
        } else {
            stored.budget = UsageBudget{5, 5, clock};
        }
    });
    // `ids` was filled in the order of `cases`, so one index fits both.
    for (std::size_t index = 0; index < cases.size(); ++index) {
        const Case& c = cases[index];
        UUID id = ids[index];
        auto session = goLive(id);
        for (const std::string& text : c.queued)
            ASSERT_TRUE(command(CommandOp{CommandOp::sendMessage{id, text}}).ok);
        deliver(id, AgentEvent::turnEnded{c.outcome, "It broke."});
        TaskRecord after = taskOf(id);
        EXPECT_EQ(after.state, TaskState::attention) << rawValue(c.outcome);
        EXPECT_EQ(after.note,
                  "Demo agent reached this task's usage budget (5% of its weekly allowance). Resume "
                  "to give it another 5%.");
        EXPECT_TRUE(on([&] { return session->sent.empty(); }));
    }

    goLive(unpaid);
    deliver(unpaid, AgentEvent::turnEnded{TurnOutcome::failed, "It broke."});
    // The plain failure and the agent's own sentence show that the reached spending limit was left
    // out of account.
    EXPECT_EQ(taskOf(unpaid).state, TaskState::failed);
    EXPECT_EQ(taskOf(unpaid).note, "It broke.");
}

TEST_F(EngineRunTests, EveryEventOfAnOverBudgetRunOffersAPause) {
    pauseQueue();
    UUID id = task("Over");
    // The store holds a single task, so no id is compared. It starts 0.2 points short of its
    // budget.
    storeTasks([&](TaskRecord& stored) { stored.budget = UsageBudget{5, 4.8, std::nullopt}; });
    auto session = std::make_shared<QuietSession>();
    on([&] {
        // With pumped events the engine reads the session's queue itself, unlike in `goLive`,
        // where the test delivers each event. The offer of a pause after an event is then made by
        // the engine's own loop.
        return inside().opened(id, session, (root.path / "work").string(), EngineProbe::Events::pumped);
    });
    auto pump = [&](std::vector<AgentEvent::Cases> events) {
        on([&] {
            // The batch is pushed from one call on the engine's thread, so the events enter the
            // queue together and in order.
            for (AgentEvent::Cases& event : events)
                session->queue.push(AgentEvent{std::move(event)});
        });
    };
    auto pausing = [&] { return on([&] { return inside().run(id)->session->pausing; }); };
    pump({AgentEvent::activity{"Reading"}});
    waitFor(id, [](const TaskRecord& t) { return t.activity == "Reading"; });
    EXPECT_FALSE(pausing());

    // Over its budget while a command runs, which holds the pause back (the clock stands still).
    pump({AgentEvent::commandStarted{"c1", "make", ""}, AgentEvent::limit{weeklyLimit(10, clock)},
          AgentEvent::usage{Usage{300, 0, 0, 300, std::nullopt}},
          AgentEvent::limit{weeklyLimit(10.4, clock)}});
    waitFor(id, [](const TaskRecord& t) { return t.budget && t.budget->isSpent(); });
    // The budget stands at 4.8 + 0.4 = 5.2 of 5, yet the running command keeps the pause from
    // being taken.
    EXPECT_FALSE(pausing());
    EXPECT_EQ(taskOf(id).activity, "Running make");

    // The next event offers the pause again, and it is taken.
    pump({AgentEvent::commandFinished{"c1", "make", 0, "", std::nullopt, ItemStatus::ok}});
    EXPECT_TRUE(waitUntil([&] {
        auto items = itemsOf(id);
        return std::any_of(items.begin(), items.end(),
                           [](auto& i) { return i.nativeID == "c1" && i.status == ItemStatus::ok; });
    }));
    // No further budget report came in. The finished command removed the obstacle, and handling
    // that one event was enough to take the pause.
    EXPECT_TRUE(pausing());
    EXPECT_EQ(taskOf(id).activity, "Reached its usage budget");
}

// ---- stopping

TEST_F(EngineRunTests, StopDependsOnHowFarTheTaskGot) {
    changeSettings([](HostSettings& settings) { settings.maxActive = HostSettings::maxActiveLimit; });
    EXPECT_EQ(stopRefusal(UUID::random()), "That task no longer exists");
    pauseQueue();
    // States in which nothing is running. `storeTasks` sets them directly, and each must give the
    // same refusal.
    std::map<UUID, TaskState> rest;
    for (TaskState state : {TaskState::stopped, TaskState::reviewReady, TaskState::accepted,
                            TaskState::failed, TaskState::cancelled, TaskState::attention})
        rest.emplace(task("Rest"), state);
    UUID finishing = task("Checking");
    UUID checking = task("Checking");
    UUID fresh = task("Fresh");
    UUID again = task("Again");
    storeTasks([&](TaskRecord& stored) {
        if (auto found = rest.find(stored.id); found != rest.end()) stored.state = found->second;
        if (stored.id == finishing || stored.id == checking) {
            stored.state = TaskState::reviewReady;
            stored.queued.clear();
            stored.result = ResultInfo{"a", "b", 1, 1, 0};
            stored.worktree = repo.string();
        }
        // Past turns decide how a stop before the start is recorded: `again` ends as stopped,
        // while `fresh`, which never ran, ends as cancelled.
        if (stored.id == again) stored.turns = 2;
    });
    for (const auto& [id, state] : rest)
        EXPECT_EQ(stopRefusal(id), "This task is not running.") << rawValue(state);

    holdGit();
    UUID saving = task("Saving");
    goLive(saving);
    handOver(saving, AgentEvent::turnEnded{TurnOutcome::completed, ""});
    waitFor(saving, [](const TaskRecord& t) { return t.state == TaskState::finalizing; });
    // Stopping is refused while the result is being saved, and the held Git queue keeps the task
    // in that phase.
    EXPECT_EQ(stopRefusal(saving), "The result is being saved. Try again in a moment.");

    // Checks that ended and wait for Git to look at the worktree.
    changeProject(project, [](Project& changed) { changed.testCommand = "true"; });
    ASSERT_TRUE(command(CommandOp{CommandOp::verify{finishing}}).ok);
    // The check goes away when its process ends, but the task remains in verifying until Git has
    // looked at the worktree. That gap is the one being tested.
    EXPECT_TRUE(waitUntil([&] { return on([&] { return !inside().run(finishing).value().check; }); }));
    EXPECT_EQ(taskOf(finishing).state, TaskState::verifying);
    EXPECT_EQ(stopRefusal(finishing), "Checks are just finishing.");

    changeProject(project, [](Project& changed) { changed.testCommand = "sleep 600"; });
    ASSERT_TRUE(command(CommandOp{CommandOp::verify{checking}}).ok);
    ASSERT_TRUE(on([&] { return inside().run(checking).value().check != nullptr; }));
    EXPECT_EQ(stopRefusal(checking), "");
    // The stop was accepted, but the outcome is recorded only after the Git step, which is still
    // held. Releasing Git lets the task return to reviewReady with a cancelled verification.
    EXPECT_EQ(taskOf(checking).state, TaskState::verifying);
    releaseGit();
    TaskRecord checked =
        waitFor(checking, [](const TaskRecord& t) { return t.state == TaskState::reviewReady; });
    ASSERT_TRUE(checked.verification);
    EXPECT_EQ(checked.verification->state, VerificationState::cancelled);

    for (UUID id : {fresh, again}) {
        TaskRecord task = taskOf(id);
        EXPECT_EQ(stopRefusal(id), "");
        TaskRecord after = taskOf(id);
        EXPECT_EQ(after.state, task.turns > 0 ? TaskState::stopped : TaskState::cancelled);
        EXPECT_EQ(after.note, "Stopped by you before it started.");
        EXPECT_EQ(after.activity, "");
        EXPECT_EQ(after.endedAt, clock);
        auto items = itemsOf(id);
        EXPECT_EQ(items.size(), 2u) << "the prompt and the note";
        EXPECT_EQ(items.back().text, "Stopped by you before it started.");
    }

    UUID lost = task("Lost");
    goLive(lost);
    // Leaves a run without a session. There is no agent to ask for a confirmation, so one stop
    // ends the task directly.
    on([&] { inside().sessionEnded(lost); });
    EXPECT_EQ(stopRefusal(lost), "");
    EXPECT_EQ(taskOf(lost).state, TaskState::stopped);
    EXPECT_EQ(taskOf(lost).note, "Stopped by you.");
}

TEST_F(EngineRunTests, AWorkingAgentIsAskedToStopAndEndedWhenItDoesNotConfirm) {
    pauseQueue();
    UUID id = task("Work");
    auto session = goLive(id);
    // Kept for `graceOver`, which takes the generation to tell this run from another one of the
    // same task.
    UUID generation = generationOf(id);
    deliver(id, approval("tok", "make", "Build it"));
    UUID card = taskOf(id).approval->id;

    EXPECT_EQ(stopRefusal(id), "");
    TaskRecord stopping = taskOf(id);
    EXPECT_EQ(stopping.state, TaskState::stopping);
    EXPECT_EQ(stopping.activity, "Stopping");
    // Stopping withdraws the open card and clears its token, so a later decision by the user has
    // nothing left to answer.
    EXPECT_EQ(stopping.approval->state, ApprovalState::invalidated);
    EXPECT_FALSE(on([&] { return inside().run(id)->token.has_value(); }));
    TimelineItem item = itemsOf(id).back();
    EXPECT_EQ(item.nativeID, "approval-" + card.string());
    EXPECT_EQ(item.status, ItemStatus::declined);
    EXPECT_EQ(item.detail, "Build it\nCancelled because you stopped the task.");
    // The stop command returns before the agent has been asked, so the count is polled instead of
    // read once.
    EXPECT_TRUE(waitUntil([&] { return on([&] { return session->interrupts; }) == 1; }));
    EXPECT_TRUE(on([&] { return session->answers.empty(); }));

    // A forced end meant for another run changes nothing.
    run(inside().graceOver(id, UUID::random()));
    EXPECT_EQ(taskOf(id).state, TaskState::stopping);
    // Calls the end of the waiting time by hand, so the test need not wait for the real one.
    run(inside().graceOver(id, generation));
    TaskRecord stopped = taskOf(id);
    EXPECT_EQ(stopped.state, TaskState::stopped);
    EXPECT_EQ(stopped.note, "The agent did not confirm the stop in time, so its process was ended.");
    EXPECT_EQ(on([&] { return session->shutdowns; }), 1);

    // Pressing Stop twice ends the task at once.
    UUID twice = task("Twice");
    goLive(twice);
    EXPECT_EQ(stopRefusal(twice), "");
    EXPECT_EQ(stopRefusal(twice), "");
    // The sentence lacks "in time": here the second press ended the process, not the end of the
    // waiting time.
    EXPECT_EQ(taskOf(twice).note, "The agent did not confirm the stop, so its process was ended.");
}

class EngineRunShortGraceTests : public EngineRunTests {
protected:
    // Set in the constructor so that it is in place before the fixture's `SetUp` runs. A single
    // millisecond lets the engine's own timer end the run, without a call to `graceOver`.
    EngineRunShortGraceTests() { stopGrace = std::chrono::milliseconds(1); }
};

TEST_F(EngineRunShortGraceTests, TheStopsGraceRunsOutOnItsOwn) {
    pauseQueue();
    UUID hung = task("Hung");
    goLive(hung);
    EXPECT_EQ(stopRefusal(hung), "");
    EXPECT_EQ(waitFor(hung, [](const TaskRecord& t) { return t.state == TaskState::stopped; }).note,
              "The agent did not confirm the stop in time, so its process was ended.");
}

TEST_F(EngineRunTests, AStopTheStoreDoesNotTakeStillEndsTheRunAndFailsWithItsSentence) {
    pauseQueue();
    UUID lost = task("Lost");
    goLive(lost);
    on([&] { inside().sessionEnded(lost); }); // no session: ended at once
    UUID confirming = task("Confirming");
    auto confirmingSession = goLive(confirming);
    // The first stop is given while the store still works, so this task is already stopping when
    // saving begins to fail. Its next stop is the one that ends the run.
    ASSERT_EQ(stopRefusal(confirming), "");
    UUID working = task("Work");
    auto session = goLive(working);
    UUID generation = generationOf(working);
    // Waits until the first request has reached the agent, so that it is out of the way before the
    // store starts to refuse.
    EXPECT_TRUE(waitUntil([&] { return on([&] { return confirmingSession->interrupts; }) == 1; }));
    // The three tasks and their runs had to be made first, as creating them needs a store that
    // accepts changes.
    storeRefuses(true);

    // The run ends all the same; the task then waits for the user, saying why its end was not kept.
    auto unkept = [](const TaskRecord& t) { return t.state == TaskState::attention; };
    const std::string note = "The task could not be saved: Database: disk full";
    for (UUID id : {lost, confirming}) {
        // The stop reports the store's sentence to the caller, and the task's note carries the
        // same sentence after an explanation. Both must hold, although the run has ended.
        EXPECT_EQ(command(CommandOp{CommandOp::stop{id}}).message, "Database: disk full");
        EXPECT_EQ(waitFor(id, unkept).note, note);
        EXPECT_FALSE(on([&] { return inside().run(id).has_value(); }));
    }
    EXPECT_EQ(on([&] { return confirmingSession->shutdowns; }), 1);

    // The working agent is still asked to stop, and ended without waiting for its confirmation.
    EXPECT_EQ(command(CommandOp{CommandOp::stop{working}}).message, "Database: disk full");
    EXPECT_EQ(waitFor(working, unkept).note, note);
    EXPECT_TRUE(waitUntil([&] { return on([&] { return session->interrupts; }) == 1; }));
    // The run is already gone, so the late end of the waiting time must do nothing: interrupts and
    // shutdowns stay at one each.
    run(inside().graceOver(working, generation));
    EXPECT_EQ(taskOf(working).state, TaskState::attention);
    EXPECT_EQ(on([&] { return session->interrupts; }), 1);
    EXPECT_EQ(on([&] { return session->shutdowns; }), 1);
    EXPECT_FALSE(on([&] { return inside().run(working).has_value(); }));
    EXPECT_EQ(strayState(), "");
}

// ---- ending a run

TEST_F(EngineRunTests, HaltTakesTheRunApartAndFreesItsSlot) {
    // With a single slot, the second task can start only after the first run has given its slot
    // back. Its state therefore shows whether the slot was freed.
    changeSettings([](HostSettings& settings) {
        settings.maxActive = 1;
        settings.fallback = false;
    });
    pauseQueue();
    UUID id = task("Halted");
    UUID next = task("Next");
    storeTasks([&](TaskRecord& stored) {
        if (stored.id == id) stored.budget = UsageBudget{5, 4.8, std::nullopt};
    });
    auto session = goLive(id);
    holdGit(); // the next task stays in its preparation
    resumeQueue();
    // The only slot belongs to the live task, so resuming the queue leaves this one waiting.
    ASSERT_EQ(taskOf(next).state, TaskState::queued);
    // A card, a request behind it, a command still running and the turn's live text.
    deliver(id, approval("tok", "make"));
    deliver(id, approval("t", "rm"));
    deliver(id, AgentEvent::commandStarted{"cmd", "ls", ""});
    deliver(id, AgentEvent::messageDelta{"m", "m"});
    deliver(id, AgentEvent::commandOutput{"cmd", "o"});
    // Remembered so that the check after the end can tell that the same card was withdrawn and not
    // replaced by the request behind it.
    UUID card = taskOf(id).approval->id;
    auto running = [&] {
        auto items = itemsOf(id);
        return std::count_if(items.begin(), items.end(),
                             [](auto& i) { return i.status == ItemStatus::running; });
    };
    ASSERT_EQ(running(), 2) << "the card and the command";

    // Over its budget while the card waits: the pause ends the run at once when the agent refuses it.
    overBudget(id);
    on([&] { session->interruptRefusal = "The agent is busy"; });
    // No further event arrives, so the tick is what makes the engine try the pause. The agent
    // refuses the interrupt, and the engine ends the run instead of waiting for the turn to
    // finish.
    run(inside().tick(clock));
    TaskRecord after = waitFor(id, [](const TaskRecord& t) { return t.state == TaskState::attention; });
    EXPECT_TRUE(after.unread);
    EXPECT_EQ(after.activity, "");
    const std::string note =
        "Demo agent reached this task's usage budget (5% of its 7-day allowance). Resume "
        "to give it another 5%.";
    EXPECT_EQ(after.note, note);
    EXPECT_EQ(after.approval->state, ApprovalState::invalidated);
    EXPECT_FALSE(on([&] { return inside().run(id).has_value(); }));
    EXPECT_EQ(after.approval->id, card);
    EXPECT_EQ(on([&] { return session->shutdowns; }), 1);
    auto items = itemsOf(id);
    EXPECT_EQ(items.back().text, note);
    EXPECT_EQ(items.back().status, ItemStatus::failed);
    // Both the card and the command were closed with the run; an item left as running would never
    // get an end.
    EXPECT_EQ(running(), 0);
    EXPECT_EQ(taskOf(next).state, TaskState::starting);
    EXPECT_TRUE(on([&] { return session->answers.empty(); }));

    // To the state it is already in: no new revision or end time, but the note and an info item.
    EXPECT_EQ(stopRefusal(next), "");
    TaskRecord stopped = taskOf(next);
    // Moves time on so that a rewritten end time would differ from the stored one.
    on([&] { clock = clock.adding(100); });
    // The task was cancelled by the stop before, so this asks for the state it already has. The
    // note still changes, but the task does not become unread and the timeline item is
    // informational, unlike the failed item of the first task.
    run(inside().endRunAs(next, TaskState::cancelled, "Again."));
    TaskRecord same = taskOf(next);
    EXPECT_EQ(same.revision, stopped.revision);
    EXPECT_EQ(same.endedAt, stopped.endedAt);
    EXPECT_FALSE(same.unread);
    EXPECT_EQ(same.note, "Again.");
    EXPECT_EQ(itemsOf(next).back().status, ItemStatus::info);
    EXPECT_FALSE(on([&] { return inside().run(next).has_value(); }));
}

} // namespace fb::test
