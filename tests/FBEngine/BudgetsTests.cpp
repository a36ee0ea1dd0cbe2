// The budget road on a fake engine: the stop notes, the pause at a safe point, the hand-off and its takeover
// prompt, out of usage, and the switch back of a live run.

#include "BudgetFixture.hpp"

#include "FBEngine/Budgets.hpp"

#include "FBCore/HostError.hpp"
#include "FBCore/TextBound.hpp"
#include "tests/TempFolder.hpp"
#include "tests/TestRepository.hpp"

#include <gtest/gtest.h>

#include <asio.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <thread>
#include <vector>

namespace fb::test {
namespace {

// Checks the decisions of `Budgets` against an in-memory host in place of a real engine. The fake
// host answers lookups from maps and records the halts, notes, agent changes and saves asked of
// it, so a test can compare them afterwards. The fixture fills those maps, gives tasks live
// sessions and runs coroutines by pumping the host's io_context on the test's own thread. A test
// usually sets the settings, stores a task with `put`, calls `goLive`, awaits a `Budgets` call and
// reads the record back. `goLive` has to come before `generationOf`, which looks the run up with
// `at`.
class FakeEngine : public BudgetHost {
public:
    // What one `haltRun` call asked for. Kept apart from the task's record, so a second halt shows
    // up even when it leaves the same state and note.
    struct Halt {
        UUID task;
        TaskState to;
        std::string note;
    };

    const HostSettings& hostSettings() const override { return settings; }
    const std::vector<AgentStatus>& agentStatuses() const override { return agents; }
    Date now() const override { return clock; }
    // Points into the map, whose nodes do not move when other tasks are added. Saving the same
    // task assigns over the record, so a pointer held across a save reads the new values. Null
    // means the id is unknown.
    const TaskRecord* taskRecord(const UUID& id) const override {
        auto found = tasks.find(id);
        return found == tasks.end() ? nullptr : &found->second;
    }
    const Project* projectRecord(const UUID& id) const override {
        auto found = projects.find(id);
        return found == projects.end() ? nullptr : &found->second;
    }
    // Null means that the agent has reported no allowance yet, which the tests treat differently
    // from a report that is not `reached`.
    const UsageLimit* limitOf(AgentKind agent) const override {
        auto found = limits.find(agent);
        return found == limits.end() ? nullptr : &found->second;
    }
    // The pointer lasts until `haltRun` erases the run, or `goLive` replaces its content.
    fb::Run* liveRun(const UUID& id) override {
        auto found = runs.find(id);
        return found == runs.end() ? nullptr : &found->second;
    }
    // Null in two cases: the task has no run, or it has a run whose session is not there yet.
    fb::Run::Session* liveSession(const UUID& id) override {
        fb::Run* run = liveRun(id);
        return run && run->session ? &*run->session : nullptr;
    }
    // The generation tells a task's present run from an earlier one, so a late call made for an
    // old run is turned away. The task has to exist as well.
    bool currentRun(const UUID& id, const UUID& generation) const override {
        auto run = runs.find(id);
        return run != runs.end() && run->second.generation == generation && tasks.contains(id);
    }
    // `at` cannot throw here: `currentRun` has already made sure that the task is stored, and `&&`
    // stops when it has not.
    bool startingRun(const UUID& id, const UUID& generation) const override {
        return currentRun(id, generation) && tasks.at(id).state == TaskState::starting;
    }
    // Counts toward `saves`, also when called through `commitTask`. Tests that expect a refusal
    // check that the count did not move.
    void saveTask(TaskRecord task) override {
        ++saves;
        // `std::move` is just a cast, so `task.id` is still whole when it serves as the key; the
        // record is emptied when the assignment itself runs.
        tasks[task.id] = std::move(task);
    }
    void commitTask(TaskRecord task) override { saveTask(std::move(task)); }
    // Notes go to a list of their own, with attempt 1 whatever attempt the task is on.
    // `recentItems` does not read that list, so a note written here never turns up in a takeover
    // prompt.
    void writeNote(const UUID& id, std::string text, ItemKind kind, ItemStatus status) override {
        notes.push_back(TimelineItem::make(id, 1, kind, status, std::move(text), "", "", clock));
    }
    // Writes into the stored record directly, without counting as a save. `at` throws for a task
    // that was not stored.
    void setActivity(const UUID& id, std::string_view text) override { tasks.at(id).activity = text; }
    // Returns a copy of the last `count` items in the order they were added, or an empty list for
    // a task without items.
    std::vector<TimelineItem> recentItems(const UUID& id, std::int64_t count) override {
        std::vector<TimelineItem> last = items[id];
        // The size check keeps `end() - count` inside the list. With 5 items and a count of 2, the
        // first 3 are erased; with 2 items and a count of 5, nothing is.
        if (static_cast<std::int64_t>(last.size()) > count) last.erase(last.begin(), last.end() - count);
        return last;
    }
    GitQueue& gitQueue() override { return git; }
    // Just queues the work. It starts when `await` or `settle` runs the context, so a test has to
    // call one of them before it looks at what the work did.
    void spawnWork(asio::awaitable<void> op) override {
        asio::co_spawn(context, std::move(op), asio::detached);
    }
    // Ends the run and moves the task to `to` without suspending. The parameters are held by
    // value, so they stay good even if the caller took them from the run that is erased here.
    asio::awaitable<std::optional<std::string>> haltRun(UUID id, TaskState to, std::string note) override {
        // The note is copied here, before the line below moves it into the task; the other way
        // round the recorded halt would have an empty note.
        halts.push_back({id, to, note});
        // From here on, pointers from `liveRun` and `liveSession` for this task are dangling, so a
        // caller must look them up again after awaiting a halt.
        runs.erase(id);
        tasks.at(id).state = to;
        tasks.at(id).note = std::move(note);
        co_return std::nullopt;
    }
    // Records the request and leaves the task and its run alone. A new agent seen in a task's
    // record was therefore saved by `Budgets`, not set here.
    asio::awaitable<void> changeAgent(UUID id, TaskRecord to) override {
        changes.emplace_back(id, to.agent);
        co_return;
    }
    // Reports success every time; the tests look at which tasks were saved and not at a failed
    // save.
    asio::awaitable<bool> saveWork(UUID id, UUID) override {
        saved.push_back(id);
        co_return true;
    }
    void scheduleTasks() override { ++schedules; }

    /// Declared first: the Git queue resumes its callers on it.
    asio::io_context context;
    GitQueue git;
    // A fixed time to start from. It moves when a test assigns to it, so waits and reset times can
    // be checked to the second.
    Date clock = Date::fromUnixSeconds(1'800'000'000);
    HostSettings settings;
    std::vector<AgentStatus> agents;
    std::map<AgentKind, UsageLimit> limits;
    std::map<UUID, Project> projects;
    std::map<UUID, TaskRecord> tasks;
    // A `std::map` keeps its elements in place, which lets tests hold a reference to a run while
    // they call into `Budgets`, as long as the run is not halted.
    std::map<UUID, fb::Run> runs;
    /// The timeline items the takeover prompt reads, by task.
    std::map<UUID, std::vector<TimelineItem>> items;
    // Notes of all tasks in the order written; `notesOf` picks out those of one task.
    std::vector<TimelineItem> notes;
    std::vector<Halt> halts;
    std::vector<std::pair<UUID, AgentKind>> changes;
    /// The tasks whose finished work was saved, in order.
    std::vector<UUID> saved;
    // Counts `saveTask` and `commitTask`. Halts and activity lines change the record without
    // raising it.
    int saves = 0;
    int schedules = 0;
};

// GoogleTest builds a new object for each test, so the maps and counters start empty. Tests that
// loop over cases share one object between the cases, which is why they clear what an earlier case
// left.
class BudgetsTests : public ::testing::Test {
protected:
    /// The fallback on, to Claude Code with its configured model, and four agents available.
    BudgetsTests() {
        view.settings.fallback = true;
        view.settings.fallbackAgent = AgentKind::claude;
        available({AgentKind::codex, AgentKind::claude, AgentKind::gcode, AgentKind::mock});
        project.id = UUID::random();
        view.projects[project.id] = project;
    }
    // Replaces the whole list. An agent left out has no status at all, which is a different case
    // from an agent whose status has a `problem`; the hand-off tests cover both.
    void available(std::initializer_list<AgentKind> kinds) {
        view.agents.clear();
        for (AgentKind kind : kinds) {
            AgentStatus status;
            status.kind = kind;
            view.agents.push_back(status);
        }
    }
    // Builds the record without storing it, so a test can add budgets, a hand-off or queued
    // messages before `put`.
    TaskRecord makeTask(AgentKind agent, std::string model, TaskState state = TaskState::running) {
        auto task = TaskRecord::make(UUID::random(), project.id, TaskKind::agent, "Task", "Do the thing",
                                     agent, std::move(model), AccessMode::supervised, view.clock);
        task.state = state;
        return task;
    }
    // Writes to the map directly and not through `saveTask`, so setting up a task does not count
    // in `saves`.
    UUID put(TaskRecord task) {
        view.tasks[task.id] = task;
        return task.id;
    }
    /// Gives the task a current run with a live session on `agent`.
    std::shared_ptr<FakeSession> goLive(const UUID& id, AgentKind agent) {
        // Shared between the run and the test, so `interrupts` and `sent` can still be read after
        // a halt has erased the run.
        auto session = std::make_shared<FakeSession>();
        fb::Run run;
        run.generation = UUID::random();
        // The optional needs a session in it before the two lines below may write through `->`.
        run.session = fb::Run::Session{};
        run.session->agent = session;
        run.session->kind = agent;
        view.runs[id] = std::move(run);
        return session;
    }
    UUID generationOf(const UUID& id) { return view.runs.at(id).generation; }
    // Items are stored with status `ok` in the order of the calls, which is the order
    // `recentItems` returns them in. `plan` matters for items of kind `plan`.
    void addItem(const UUID& id, std::int64_t attempt, ItemKind kind, std::string text,
                 std::vector<PlanStep> plan = {}) {
        auto item =
            TimelineItem::make(id, attempt, kind, ItemStatus::ok, std::move(text), "", "", view.clock);
        item.plan = std::move(plan);
        view.items[id].push_back(item);
    }
    std::vector<std::string> notesOf(const UUID& id) {
        std::vector<std::string> texts;
        for (const TimelineItem& item : view.notes)
            if (item.taskID == id) texts.push_back(item.text);
        return texts;
    }

    /// Runs `op` on the fake engine's context until it ends.
    template <class T> T await(asio::awaitable<T> op) {
        // `use_future` turns the coroutine's result, or the exception it ended with, into a future
        // that the loop below can watch while this thread runs the context.
        auto done = asio::co_spawn(view.context, std::move(op), asio::use_future);
        // The same thread has to run the context and wait for the result. Blocking on the future
        // instead would hang, as nobody would be left to run the coroutine.
        while (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            // An io_context that has run out of work is stopped, and a stopped one returns from
            // `run_for` at once. Without the restart, a completion posted later by the Git queue
            // would never be run.
            view.context.restart();
            view.context.run_for(std::chrono::milliseconds(5));
        }
        // Rethrows what the coroutine threw, which is how a refused switch back reaches the
        // `catch` in its test.
        return done.get();
    }
    /// Runs what is ready on the fake engine's context without waiting for its timers.
    void settle() {
        // Needed for the same reason as in `await`: an earlier call may have left the context
        // stopped, and `poll` would then do nothing.
        view.context.restart();
        view.context.poll();
    }

    // ---- a real repository, for the listing of the changed files
    /// The project's repository, made with one commit on first use.
    std::filesystem::path repository() {
        std::filesystem::path repo = root.path / "repo";
        // Later calls in the same test return here, so several tasks can have worktrees of one
        // repository.
        if (std::filesystem::exists(repo)) return repo;
        isolateHome(root.path);
        support::makeRepository(root.path);
        // Sets the path on the stored copy, the one `projectRecord` hands out. The fixture's own
        // `project` keeps its old path; tests use it for its id.
        view.projects[project.id].path = repo.string();
        return repo;
    }
    /// The task in a worktree of its own, on a new branch from the repository's first commit.
    TaskRecord inWorktree(TaskRecord task) {
        std::filesystem::path repo = repository();
        // The branch and the folder both carry the task's short id, as Git refuses a second
        // worktree on the same branch and tests make several tasks in one repository.
        task.branch = "fern/" + task.shortID();
        task.worktree = (root.path / "worktrees" / task.shortID()).string();
        support::git(repo, {"worktree", "add", "-q", "-b", task.branch, task.worktree, "HEAD"});
        // The branch was just made from this same `HEAD`, so the base is the commit the worktree
        // starts at, and files written afterwards count as the task's changes.
        task.baseSHA = support::gitText(repo, {"rev-parse", "HEAD"});
        return task;
    }
    // Creates or overwrites a file and leaves it uncommitted. The temporary stream is closed at
    // the end of the statement, so the text is on disk before Git is asked for the changes.
    void write(const TaskRecord& task, const std::string& path, const std::string& text) {
        std::ofstream(std::filesystem::path(task.worktree) / path) << text;
    }

    FakeEngine view;
    // Has to stay below `view`: it is constructed from that host, and members are built in the
    // order of declaration and destroyed in reverse.
    Budgets budgets{view};
    Project project;
    TempFolder root;
};

// ---- the stop notes and a budget used up during a run

TEST_F(BudgetsTests, StopNotesSayWhatWasReachedAndHowToGoOn) {
    struct Case {
        const char* name;
        bool fallback;
        // A function and not a finished string, because the text depends on `settings.fallback`,
        // which the loop sets for each case just before calling it.
        std::function<std::string()> note;
        std::string expected;
    };
    TaskRecord spending = makeTask(AgentKind::mock, "anthropic:claude-sonnet-4");
    spending.spend = SpendBudget::make(5);
    // A limit of 5 with a step of 2.5 shows that the two are told apart: the note says $5 was
    // reached and offers another $2.50. Whole amounts are written without cents.
    spending.spend->step = 2.5;
    TaskRecord handedOff = spending;
    // The same budget on a task that was handed off before. Its note leaves out the advice to set
    // up a fallback, even with the fallback on.
    handedOff.handoff = Handoff{AgentKind::codex, "gpt-5", view.clock, Handoff::Reason::limit, std::nullopt};
    TaskRecord writing = makeTask(AgentKind::dsh, "deepseek/deepseek-chat");
    auto unknown = OutputBudget::make(5);
    auto known = OutputBudget::make(2);
    // With the longest answer known, the limit is given in tokens: 2 × 8000 = 16000. `unknown` has
    // no answer length, so its note speaks of 5× the longest answer instead.
    known.answer = 8000;

    std::vector<Case> cases = {
        {"usage budget, fallback off", false,
         [&] {
             return budgets.budgetStop(AgentKind::codex, UsageBudget{5, 5, std::nullopt});
         },
         "Codex reached this task's usage budget (5% of its weekly allowance). Resume to give it another "
         "5%."},
        {"usage budget, fallback on", true,
         [&] {
             return budgets.budgetStop(AgentKind::codex, UsageBudget{5, 5, std::nullopt});
         },
         "Codex reached this task's usage budget (5% of its weekly allowance). Resume to give it another 5%, "
         "or "
         "set up Claude Code in Settings so tasks carry on by themselves."},
        {"usage budget names the longest stored window", false,
         [&] {
             return budgets.budgetStop(AgentKind::claude, UsageBudget{2.5, 3, std::nullopt});
         },
         "Claude Code reached this task's usage budget (2.5% of its 7-day allowance). Resume to give it "
         "another "
         "2.5%."},
        {"spending budget, fallback on", true, [&] { return budgets.spendStop(spending, *spending.spend); },
         "Demo agent reached this task's spending budget ($5 on claude-sonnet-4). Resume to give it another "
         "$2.50, or set a model on this Mac for the fallback in Settings so tasks carry on by themselves."},
        {"spending budget, already handed off", true,
         [&] { return budgets.spendStop(handedOff, *handedOff.spend); },
         "Demo agent reached this task's spending budget ($5 on claude-sonnet-4). Resume to give it another "
         "$2.50."},
        {"spending budget, fallback off", false, [&] { return budgets.spendStop(spending, *spending.spend); },
         "Demo agent reached this task's spending budget ($5 on claude-sonnet-4). Resume to give it another "
         "$2.50."},
        {"output limit, answer unknown", true, [&] { return budgets.outputStop(writing, unknown); },
         "DeepSeek Harness reached this task's output limit (5\u00D7 its model's longest answer on "
         "deepseek-chat). "
         "Resume to let it write as much again."},
        {"output limit in tokens", true, [&] { return budgets.outputStop(writing, known); },
         "DeepSeek Harness reached this task's output limit (" + OutputBudget::label(16000) +
             " tokens on deepseek-chat). Resume to let it write as much again."},
    };
    // Claude's report has a window of 300 minutes and one of 10080, and its note has to name the
    // longer, "7-day". Codex has no report here, so its note falls back to "weekly".
    view.limits[AgentKind::claude] = weeklyLimit(40, view.clock);
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        view.settings.fallback = test.fallback;
        EXPECT_EQ(test.note(), test.expected);
    }
}

// Spending adds up in floating point and can end a hair below the limit, so the comparison needs a
// small tolerance.
TEST_F(BudgetsTests, UsageBudgetCountsAsUsedUpWithinAMillionthOfAPoint) {
    struct Case {
        double spent;
        bool usedUp;
    };
    // With the fallback on, a used-up budget could lead to a hand-off that leaves the task
    // running. Off, the state alone tells whether the budget counted as used up.
    view.settings.fallback = false;
    // 5 − 4.9999995 is 0.0000005, less than a millionth, so the task stops. 5 − 4.999 is 0.001, a
    // thousand times the tolerance, so it goes on.
    for (Case test : {Case{4.9999995, true}, Case{4.999, false}}) {
        TaskRecord task = makeTask(AgentKind::codex, "gpt-5");
        task.budget = UsageBudget{5, test.spent, std::nullopt};
        UUID id = put(task);
        goLive(id, AgentKind::codex);
        await(budgets.overBudget(id, generationOf(id), false));
        EXPECT_EQ(view.tasks.at(id).state == TaskState::attention, test.usedUp) << test.spent;
    }
}

// A live run as it stands `after` seconds past the moment its budget was reached, and whether the
// pause has to start then. `openItem` is what the agent has in hand, if anything.
struct PauseCase {
    const char* name;
    TaskState state;
    bool approvalPending;
    std::optional<std::pair<ItemKind, ItemStatus>> openItem;
    double after; // seconds since the cause
    bool pauses;
};

// An open command or file change holds the pause back, but for no more than 120 seconds: at 120 it
// still waits, at 121 it does not. A card waiting for the user allows the pause at once, even with
// a command open. Reasoning and finished items hold nothing back. A run that is starting, stopping
// or finalizing is left alone even after 500 seconds.
TEST_F(BudgetsTests, PauseWaitsForASafePoint) {
    std::vector<PauseCase> cases = {
        {"nothing running", TaskState::running, false, std::nullopt, 0, true},
        {"waiting for an approval", TaskState::waitingApproval, true, std::nullopt, 0, true},
        {"a command runs", TaskState::running, false, std::pair{ItemKind::command, ItemStatus::running}, 120,
         false},
        {"a command runs past the wait", TaskState::running, false,
         std::pair{ItemKind::command, ItemStatus::running}, 121, true},
        {"a card waits while a command runs", TaskState::waitingApproval, true,
         std::pair{ItemKind::command, ItemStatus::running}, 0, true},
        {"a file change runs", TaskState::running, false,
         std::pair{ItemKind::fileChange, ItemStatus::running}, 30, false},
        {"a finished command", TaskState::running, false, std::pair{ItemKind::command, ItemStatus::ok}, 0,
         true},
        {"reasoning runs", TaskState::running, false, std::pair{ItemKind::reasoning, ItemStatus::running}, 0,
         true},
        {"starting", TaskState::starting, false, std::nullopt, 500, false},
        {"stopping", TaskState::stopping, false, std::nullopt, 500, false},
        {"finalizing", TaskState::finalizing, false, std::nullopt, 500, false},
    };
    for (const PauseCase& test : cases) {
        SCOPED_TRACE(test.name);
        TaskRecord task = makeTask(AgentKind::codex, "gpt-5", test.state);
        task.budget = UsageBudget{5, 6, view.clock};
        if (test.approvalPending) task.approval = pendingCard();
        UUID id = put(task);
        auto session = goLive(id, AgentKind::codex);
        fb::Run& run = view.runs.at(id);
        // The cause that makes a pause due, and the time from which the wait for an open item is
        // counted.
        run.session->overBudgetSince = view.clock;
        if (test.openItem) {
            run.open["item-1"] = TimelineItem::make(id, 1, test.openItem->first, test.openItem->second,
                                                    "make", "", "item-1", view.clock);
        }
        // The later time is passed in while the host's clock stands still, so the wait has to be
        // measured with the argument.
        budgets.pauseAtSafePoint(id, view.clock.adding(test.after));
        settle(); // lets the pause task reach the session
        EXPECT_EQ(run.session->pausing, test.pauses);
        EXPECT_EQ(session->interrupts, test.pauses ? 1 : 0);
        // A pause that is still being held back must leave the activity line as it was.
        EXPECT_EQ(view.tasks.at(id).activity, test.pauses ? "Reached its usage budget" : "");
    }
}

TEST_F(BudgetsTests, PauseHappensOnceAndOnlyWithACause) {
    UUID id = put(makeTask(AgentKind::codex, "gpt-5"));
    auto session = goLive(id, AgentKind::codex);
    // The session has neither `overBudgetSince` nor `returnSince`, so there is no reason to pause
    // and the call must change nothing.
    budgets.pauseAtSafePoint(id, view.clock);
    EXPECT_FALSE(view.runs.at(id).session->pausing);

    view.runs.at(id).session->returnSince = view.clock;
    budgets.pauseAtSafePoint(id, view.clock);
    // Comes before the first call's spawned work has run, so the single interrupt checked below
    // also covers two calls made back to back.
    budgets.pauseAtSafePoint(id, view.clock.adding(1));
    settle();
    EXPECT_EQ(session->interrupts, 1);
    EXPECT_EQ(view.tasks.at(id).activity, ""); // the switch back sets its own line
}

TEST_F(BudgetsTests, RefusedInterruptChangesAgentAtOnce) {
    view.settings.fallback = false;
    TaskRecord task = makeTask(AgentKind::codex, "gpt-5");
    task.budget = UsageBudget{5, 5, view.clock};
    UUID id = put(task);
    auto session = goLive(id, AgentKind::codex);
    // `interrupt` then throws a HostError, as when no turn is in progress. No end of a turn can be
    // waited for in that case, so the pause has to go on to the stop by itself.
    session->refuses = true;
    view.runs.at(id).session->overBudgetSince = view.clock;
    budgets.pauseAtSafePoint(id, view.clock);
    // `poll` does not wait for timers, so the halt checked next has to follow from the refusal
    // directly and not from a time-out.
    settle();
    ASSERT_EQ(view.halts.size(), 1u);
    EXPECT_EQ(view.halts[0].to, TaskState::attention);
    EXPECT_EQ(
        view.halts[0].note,
        "Codex reached this task's usage budget (5% of its weekly allowance). Resume to give it another "
        "5%.");
}

// After a hand-off the two budgets part ways: a usage budget no longer stops the task, while a
// spending budget still does.
TEST_F(BudgetsTests, OverBudgetAndOverSpendOnTheFallbackAgent) {
    available({AgentKind::codex, AgentKind::claude, AgentKind::mock});
    Handoff handoff{AgentKind::codex, "gpt-5", view.clock, Handoff::Reason::limit, std::nullopt};

    TaskRecord overBudget = makeTask(AgentKind::mock, "anthropic:claude-sonnet-4");
    // 9 used of 5 is well past the limit, yet the task is expected to go on, as it already works
    // on the fallback agent.
    overBudget.budget = UsageBudget{5, 9, view.clock};
    overBudget.handoff = handoff;
    UUID a = put(overBudget);
    goLive(a, AgentKind::mock);
    await(budgets.overBudget(a, generationOf(a), true));
    EXPECT_EQ(view.tasks.at(a).state, TaskState::running);

    TaskRecord overSpend = makeTask(AgentKind::mock, "anthropic:claude-sonnet-4");
    overSpend.spend = SpendBudget::make(1);
    overSpend.spend->reachedAt = view.clock;
    overSpend.handoff = handoff;
    UUID b = put(overSpend);
    goLive(b, AgentKind::mock);
    await(budgets.overSpend(b, UUID::random(), false)); // another run's report changes nothing
    EXPECT_EQ(view.tasks.at(b).state, TaskState::running);
    await(budgets.overSpend(b, generationOf(b), false));
    TaskRecord stopped = view.tasks.at(b);
    EXPECT_EQ(stopped.state, TaskState::attention);
    EXPECT_EQ(stopped.note, "Demo agent reached this task's spending budget ($1 on claude-sonnet-4). Resume "
                            "to give it another $1.");
    EXPECT_EQ(stopped.agent, AgentKind::mock);
    // The fallback agent is available, but a task that was handed off once is stopped and not
    // handed on a second time.
    EXPECT_TRUE(view.changes.empty());
}

// Claude Code is available as the fallback, but a spent-out task may go on only with a model on
// this Mac, so the task stops and its note says what to set up.
TEST_F(BudgetsTests, ReachedSpendingBudgetWithoutALocalFallbackStops) {
    available({AgentKind::claude, AgentKind::mock});
    TaskRecord task = makeTask(AgentKind::mock, "openai:gpt-5");
    task.spend = SpendBudget::make(2);
    task.spend->reachedAt = view.clock;
    UUID id = put(task);
    goLive(id, AgentKind::mock);
    await(budgets.overSpend(id, generationOf(id), false));
    EXPECT_EQ(view.tasks.at(id).state, TaskState::attention);
    EXPECT_EQ(view.tasks.at(id).note,
              "Demo agent reached this task's spending budget ($2 on gpt-5). Resume to give it "
              "another $2, or set a model on this Mac for the fallback in Settings so tasks carry "
              "on by themselves.");
    EXPECT_FALSE(view.tasks.at(id).handoff);
}

TEST_F(BudgetsTests, AFinishedTurnsWorkIsSavedBeforeTheTaskWaitsForItsBudget) {
    struct Case {
        std::string name;
        bool fallback;
        // Passed to `overSpend` as its last argument: whether the turn came to its end or was cut
        // off.
        bool finished;
        bool saved;
        TaskState state;
    };
    const Case cases[] = {
        {"finished turn, no fallback", false, true, true, TaskState::attention},
        {"turn cut off, no fallback", false, false, false, TaskState::attention},
        // The fallback agent goes on in the same worktree: nothing is saved yet.
        {"finished turn, handed off", true, true, false, TaskState::running},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one host, so the list has to be emptied or the comparison below would
        // also see the previous case's task.
        view.saved.clear();
        view.settings.fallbackAgent = AgentKind::gcode;
        // Decides whether the hand-off can happen: a local model may take over from a spent-out
        // task, a paid one may not, and the task then waits for the user.
        view.settings.fallbackModel = c.fallback ? "local:/models/qwen" : "openai:gpt-5";
        TaskRecord task = makeTask(AgentKind::mock, "openai:gpt-5");
        task.spend = SpendBudget::make(1);
        task.spend->spent = 6;
        task.spend->reachedAt = view.clock;
        UUID id = put(task);
        goLive(id, AgentKind::mock);
        await(budgets.overSpend(id, generationOf(id), c.finished));
        EXPECT_EQ(view.saved, c.saved ? std::vector<UUID>{id} : std::vector<UUID>{});
        EXPECT_EQ(view.tasks.at(id).state, c.state);
    }
}

// ---- hand-off

TEST_F(BudgetsTests, FallbackTargetIsChosenFromTheSettingsAndTheAgents) {
    // No `target` means that the hand-off has to be refused.
    struct Case {
        const char* name;
        std::function<void()> setUp;
        AgentKind agent;
        std::string model;
        bool spentOut;
        Handoff::Reason reason;
        std::optional<std::pair<AgentKind, std::string>> target;
    };
    // Returns a function that changes the settings later, when the loop reaches its case. It
    // captures `agent` and `model` by copy, as the parameters of this call are gone by then.
    auto fallbackTo = [this](AgentKind agent, std::string model) {
        return [this, agent, model] {
            view.settings.fallbackAgent = agent;
            view.settings.fallbackModel = model;
        };
    };
    // Two sets of rules are covered. Normally the fallback has to be another agent that is
    // available. When the spending budget is the reason, the same agent will do, but the model has
    // to be a `local:` or `ollama:` one. The last case shows that the reason decides: the budget
    // is reached there too, but the task is out of usage, so a paid model is accepted.
    std::vector<Case> cases = {
        {"fallback off", [this] { view.settings.fallback = false; }, AgentKind::codex, "gpt-5", false,
         Handoff::Reason::limit, std::nullopt},
        {"fallback agent without a status", [this] { available({AgentKind::codex}); }, AgentKind::codex,
         "gpt-5", false, Handoff::Reason::limit, std::nullopt},
        {"fallback agent with a problem",
         [this] {
             for (AgentStatus& status : view.agents)
                 if (status.kind == AgentKind::claude) status.problem = "Claude Code is not installed.";
         },
         AgentKind::codex, "gpt-5", false, Handoff::Reason::limit, std::nullopt},
        {"fallback is the task's own agent", fallbackTo(AgentKind::codex, "o3"), AgentKind::codex, "gpt-5",
         false, Handoff::Reason::limit, std::nullopt},
        {"another agent takes over", [] {}, AgentKind::codex, "gpt-5", false, Handoff::Reason::budget,
         std::pair{AgentKind::claude, std::string()}},
        {"the configured model of the fallback agent",
         [this] {
             view.settings.fallbackAgent = AgentKind::gcode;
             // `fallbackModel` is left empty here, so the model has to come from the agent's own
             // configuration, stored under the name "gcode".
             view.settings.agents["gcode"].model = "local:/models/qwen";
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
        // Back to the defaults before each case, as `setUp` changes the shared settings and
        // agents. It has to run after this block, or its changes would be lost.
        view.settings = HostSettings{};
        view.settings.fallback = true;
        view.settings.fallbackAgent = AgentKind::claude;
        available({AgentKind::codex, AgentKind::claude, AgentKind::gcode, AgentKind::mock});
        test.setUp();
        TaskRecord task = makeTask(test.agent, test.model);
        // The old session and the comeback are set so that the checks below can see the first
        // being moved into the hand-off and the second being dropped.
        task.sessionID = "thread-1";
        task.comeback = Comeback{AgentKind::claude, "", false};
        if (test.spentOut) {
            task.spend = SpendBudget::make(4);
            task.spend->reachedAt = view.clock;
        }
        UUID id = put(task);
        // Earlier cases that handed off have raised the count; a refusal is checked against zero.
        view.saves = 0;
        EXPECT_EQ(await(budgets.handOff(id, false, test.reason)), test.target.has_value());
        TaskRecord after = view.tasks.at(id);
        if (!test.target) {
            EXPECT_EQ(view.saves, 0);
            // Compares the whole record, so a refused hand-off may not leave a trace in any field
            // that equality covers.
            EXPECT_EQ(after, task);
            EXPECT_TRUE(notesOf(id).empty());
            continue;
        }
        EXPECT_EQ(after.agent, test.target->first);
        EXPECT_EQ(after.model, test.target->second);
        // The first agent's model and session id are kept in the hand-off, since switching back
        // restores them from there. The new agent starts with an empty session id.
        EXPECT_EQ(after.handoff, (Handoff{test.agent, test.model, view.clock, test.reason,
                                          std::optional<std::string>("thread-1")}));
        EXPECT_EQ(after.sessionID, "");
        EXPECT_FALSE(after.comeback);
        EXPECT_EQ(after.queued, task.queued); // no turn yet: no takeover prompt
    }
}

// The fallback is on and Claude Code is available, so what these tasks are is the sole reason for
// the refusal.
TEST_F(BudgetsTests, IntegrationsAndGroupSeatsNeverHandOff) {
    TaskRecord integration = makeTask(AgentKind::codex, "gpt-5");
    integration.kind = TaskKind::integration;
    TaskRecord seat = makeTask(AgentKind::codex, "gpt-5");
    seat.group = UUID::random();
    for (const TaskRecord& task : {integration, seat}) {
        UUID id = put(task);
        EXPECT_FALSE(await(budgets.handOff(id, false, Handoff::Reason::limit)));
        EXPECT_FALSE(view.tasks.at(id).handoff);
    }
    // An id that belongs to no task is refused like the others and does not throw.
    EXPECT_FALSE(await(budgets.handOff(UUID::random(), false, Handoff::Reason::limit)));
}

// The wording follows the turns: with none, the new agent is "starting"; after one, it is
// "continuing" in the same worktree. A model is named when the fallback has one.
TEST_F(BudgetsTests, HandOffNoteSaysWhyAndWhoGoesOn) {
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
            view.settings.fallbackAgent = AgentKind::gcode;
            view.settings.fallbackModel = "local:/models/qwen";
        } else {
            view.settings.fallbackAgent = AgentKind::claude;
            view.settings.fallbackModel = test.fallbackModel;
        }
        // After a turn, the hand-off also writes a takeover prompt that lists the changed files,
        // so the task needs a real worktree.
        TaskRecord task = inWorktree(makeTask(test.agent, test.model));
        task.turns = test.turns;
        // Every case gets both budgets, so the note has to pick the right one itself: the usage
        // budget for Codex, the spending budget for the demo agent, and neither when usage ran
        // out.
        task.budget = UsageBudget{5, 5, view.clock};
        task.spend = SpendBudget::make(2);
        task.spend->reachedAt = view.clock;
        UUID id = put(task);
        ASSERT_TRUE(await(budgets.handOff(id, false, test.reason)));
        EXPECT_EQ(notesOf(id), std::vector<std::string>{test.note});
        EXPECT_EQ(view.notes.back().kind, ItemKind::system);
        EXPECT_EQ(view.notes.back().status, ItemStatus::info);
    }
}

TEST_F(BudgetsTests, OutOfUsageNoteNamesTheResetTime) {
    UsageLimit limit;
    limit.reached = true;
    limit.resetsAt = view.clock.adding(5400);
    limit.observedAt = view.clock;
    view.limits[AgentKind::codex] = limit;
    UUID id = put(makeTask(AgentKind::codex, "gpt-5"));
    // Says that a turn is in flight, but the task has no finished turns, so the note still has to
    // say "Starting".
    ASSERT_TRUE(await(budgets.handOff(id, true, Handoff::Reason::limit)));
    EXPECT_EQ(notesOf(id),
              std::vector<std::string>{"Codex is out of usage until " + *limit.resetText(view.clock) +
                                       ". Starting with Claude Code instead."});
}

// Covers who gets `defaultSpend` on a hand-off: a task without a spending budget gets the default
// of 3, one that has its own keeps its 7, and a local model brings no budget at all.
TEST_F(BudgetsTests, HandOffToAPaidRodezModelGivesTheDefaultSpendingBudget) {
    view.settings.fallbackAgent = AgentKind::gcode;
    view.settings.fallbackModel = "openai:gpt-5";
    view.settings.defaultSpend = 3;
    UUID fresh = put(makeTask(AgentKind::codex, "gpt-5"));
    TaskRecord budgeted = makeTask(AgentKind::codex, "gpt-5");
    budgeted.spend = SpendBudget::make(7);
    UUID kept = put(budgeted);
    ASSERT_TRUE(await(budgets.handOff(fresh, false, Handoff::Reason::limit)));
    ASSERT_TRUE(await(budgets.handOff(kept, false, Handoff::Reason::limit)));
    EXPECT_EQ(view.tasks.at(fresh).spend, SpendBudget::make(3));
    EXPECT_EQ(view.tasks.at(kept).spend, SpendBudget::make(7));

    view.settings.fallbackModel = "local:/models/qwen";
    UUID local = put(makeTask(AgentKind::codex, "gpt-5"));
    ASSERT_TRUE(await(budgets.handOff(local, false, Handoff::Reason::limit)));
    EXPECT_FALSE(view.tasks.at(local).spend);
}

TEST_F(BudgetsTests, AfterATurnTheTakeoverPromptGoesFirst) {
    // Whether the last request was cut off decides what the new agent does first: finish that
    // request, or take the next one from the queue.
    for (bool inFlight : {false, true}) {
        SCOPED_TRACE(inFlight);
        TaskRecord task = inWorktree(makeTask(AgentKind::codex, "gpt-5"));
        task.turns = 1;
        task.queued = {"second", "third"};
        UUID id = put(task);
        addItem(id, 1, ItemKind::user, "Do the thing");
        ASSERT_TRUE(await(budgets.handOff(id, inFlight, Handoff::Reason::limit)));
        TaskRecord after = view.tasks.at(id);
        // With nothing in flight, "second" moves out of the queue and into the prompt, which
        // leaves the prompt and "third". In flight, both messages stay behind the prompt, so the
        // queue holds three entries.
        std::vector<std::string> rest =
            inFlight ? std::vector<std::string>{"second", "third"} : std::vector<std::string>{"third"};
        // An ASSERT, because the lines below use `begin() + 1` and `front()`, which need an entry
        // in the queue.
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
        EXPECT_EQ(notesOf(id),
                  std::vector<std::string>{
                      "Codex is out of usage. Continuing with Claude Code in the same worktree."});
    }
}

// ---- the takeover prompt

TEST_F(BudgetsTests, TakeoverPromptTellsTheWholeStory) {
    TaskRecord task = inWorktree(makeTask(AgentKind::mock, "anthropic:claude-sonnet-4"));
    task.turns = 2;
    // Items of attempt 1 must stay out of the prompt. With `turns` at 2, the third request of
    // attempt 2 has to stay out as well, since it goes beyond the turns taken.
    task.attempt = 2;
    task.access = AccessMode::askAlways;
    UUID id = put(task);
    write(task, "README", "changed\n");
    write(task, "notes.md", "new\n");
    addItem(id, 1, ItemKind::user, "An earlier attempt's request");
    addItem(id, 1, ItemKind::agent, "An earlier attempt's message");
    addItem(id, 2, ItemKind::user, "Add a notes file");
    // A step in progress is expected as an open box, `- [ ]`, like one that has not been started;
    // just the completed step gets its `x`.
    addItem(id, 2, ItemKind::plan, "",
            {PlanStep{"Write notes", PlanStep::Status::completed},
             PlanStep{"Check", PlanStep::Status::inProgress}});
    addItem(id, 2, ItemKind::agent, "First message");
    addItem(id, 2, ItemKind::user, "Also check it");
    addItem(id, 2, ItemKind::agent, "I wrote the notes.");
    addItem(id, 2, ItemKind::user, "A third request beyond the turns");

    // Compares the entire text, so the order of the parts counts too: opening, changed files,
    // requests, last message, plan, next request and limits.
    std::string prompt = await(budgets.takeover(task, AgentKind::mock, "anthropic:claude-sonnet-4",
                                                "Now tidy up", Budgets::Why::spend));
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

TEST_F(BudgetsTests, TakeoverPromptOpeningsByWhy) {
    TaskRecord task = inWorktree(makeTask(AgentKind::codex, "gpt-5"));
    put(task);
    struct Case {
        Budgets::Why why;
        AgentKind from;
        std::string fromModel;
        std::string opening;
    };
    std::vector<Case> cases = {
        {Budgets::Why::limit, AgentKind::claude, "opus",
         "You are continuing a task that another coding agent (Claude Code) worked on in this folder until "
         "its "
         "subscription ran out of usage. "},
        {Budgets::Why::budget, AgentKind::codex, "gpt-5",
         "You are continuing a task that another coding agent (Codex on gpt-5) worked on in this folder "
         "until it "
         "had used the share of its subscription that the user set aside for this task. "},
        {Budgets::Why::comeback, AgentKind::gcode, "local:/models/qwen",
         "The user has moved this task back to you. In the meantime another coding agent (R-Odez on qwen) "
         "worked "
         "on it in this folder. If you worked on this task before, what you remember of the files may be out "
         "of "
         "date: read a file again before you change it. "},
    };
    // One untouched worktree serves the three reasons, so the part about the files has to be the
    // same behind each opening.
    for (const Case& test : cases) {
        std::string prompt = await(budgets.takeover(task, test.from, test.fromModel, std::nullopt, test.why));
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

TEST_F(BudgetsTests, TakeoverPromptQuotesNothingOfEarlierAttempts) {
    TaskRecord task = inWorktree(makeTask(AgentKind::codex, "gpt-5"));
    // Attempt 2 has a turn, while the stored items all belong to attempt 1. With nothing left to
    // quote, the prompt has to fall back on the task's own text, "Do the thing".
    task.attempt = 2;
    task.turns = 1;
    UUID id = put(task);
    addItem(id, 1, ItemKind::user, "An earlier attempt's request");
    addItem(id, 1, ItemKind::agent, "An earlier attempt's message");
    addItem(id, 1, ItemKind::plan, "", {PlanStep{"Old step", PlanStep::Status::completed}});
    std::string prompt =
        await(budgets.takeover(task, AgentKind::codex, "gpt-5", std::nullopt, Budgets::Why::budget));
    // No next request was passed, so the text goes straight on to the last request, which still
    // has to be finished.
    EXPECT_NE(prompt.find("What the user asked so far, in order:\n\n1. Do the thing\n\nThe last request"),
              std::string::npos)
        << prompt;
    EXPECT_EQ(prompt.find("earlier attempt"), std::string::npos);
    EXPECT_EQ(prompt.find("Old step"), std::string::npos);
}

// A long history must not make the prompt grow without limit. The listing stops at 40 files, a
// request is cut to its start at 20000 and the last message to its end at 4000.
TEST_F(BudgetsTests, TakeoverPromptIsBounded) {
    TaskRecord task = inWorktree(makeTask(AgentKind::codex, "gpt-5"));
    task.turns = 1;
    UUID id = put(task);
    for (int i = 0; i < 45; ++i) {
        char name[16];
        // Two digits keep the order by name the same as the order by number, so the files listed
        // are f00 to f39 and the remaining 5 are counted.
        std::snprintf(name, sizeof name, "f%02d.txt", i);
        write(task, name, "x\n");
    }
    std::string request(30000, 'r');
    // 11 characters and 5000 more make 5011, over the limit of 4000. The end is what is kept, so
    // "first line" falls away.
    std::string message = "first line\n" + std::string(5000, 'm');
    addItem(id, 1, ItemKind::user, request);
    addItem(id, 1, ItemKind::agent, message);
    addItem(id, 1, ItemKind::plan, "", {});

    std::string prompt =
        await(budgets.takeover(task, AgentKind::codex, "gpt-5", std::nullopt, Budgets::Why::limit));
    EXPECT_NE(prompt.find("- f39.txt\n- and 5 more\n\n"), std::string::npos);
    EXPECT_EQ(prompt.find("f40.txt"), std::string::npos);
    EXPECT_NE(prompt.find("\n1. " + TextBound::head(request, 20000) + "\n"), std::string::npos);
    // Makes sure that the request really was cut, with an ellipsis on a line of its own; otherwise
    // the check above would also pass for an uncut text.
    EXPECT_TRUE(TextBound::head(request, 20000).ends_with("\n\u2026"));
    EXPECT_NE(prompt.find("last message was:\n\n" + TextBound::tail(message, 4000) + "\n"),
              std::string::npos);
    EXPECT_EQ(prompt.find("Its plan stood at"), std::string::npos); // an empty last plan adds nothing
}

TEST_F(BudgetsTests, TakeoverPromptWithoutAListingSendsTheAgentToGit) {
    repository();
    TaskRecord task = makeTask(AgentKind::codex, "gpt-5");
    // This folder is never made, so the changed files cannot be listed. The prompt must not claim
    // that nothing changed; it tells the agent to look with Git instead.
    task.worktree = (root.path / "gone").string();
    put(task);
    std::string prompt =
        await(budgets.takeover(task, AgentKind::codex, "gpt-5", std::nullopt, Budgets::Why::limit));
    EXPECT_NE(
        prompt.find("ran out of usage. Everything it changed is in the working tree. Look at what is there "
                    "first: run `git status`, then `git diff`, each as a command of its own. Then continue "
                    "from that state. Do not start over, and do not redo work that is already done.\n\n"),
        std::string::npos);
}

// ---- out of usage

TEST_F(BudgetsTests, OutOfUsageHandsOffOrStopsUntilTheReset) {
    UUID unknown = put(makeTask(AgentKind::codex, "gpt-5"));
    goLive(unknown, AgentKind::codex);
    // The message speaks of a usage limit, but no report backs it up. False means that the call
    // did not take the matter on, and the task goes on running.
    EXPECT_FALSE(await(budgets.outOfUsage(unknown, "You've hit your usage limit.")));
    // A report that is there but not `reached` has to give the same answer as none.
    UsageLimit fine;
    fine.observedAt = view.clock;
    view.limits[AgentKind::codex] = fine;
    EXPECT_FALSE(await(budgets.outOfUsage(unknown, "")));
    EXPECT_EQ(view.tasks.at(unknown).state, TaskState::running);

    UsageLimit out;
    out.reached = true;
    out.observedAt = view.clock;
    view.limits[AgentKind::codex] = out;
    // The fallback stays on but points to the task's own agent, so no hand-off is possible and the
    // task stops. That is also why the note names Codex as the agent to set up.
    view.settings.fallbackAgent = AgentKind::codex; // no other agent to go on with
    EXPECT_TRUE(await(budgets.outOfUsage(unknown, "")));
    TaskRecord stopped = view.tasks.at(unknown);
    EXPECT_EQ(stopped.state, TaskState::attention);
    EXPECT_EQ(stopped.note,
              "Codex is out of usage. Resume the task when it resets, or set up Codex in Settings so "
              "tasks carry on by themselves.");

    view.settings.fallback = false;
    UUID off = put(makeTask(AgentKind::codex, "gpt-5"));
    goLive(off, AgentKind::codex);
    EXPECT_TRUE(await(budgets.outOfUsage(off, "")));
    EXPECT_EQ(view.tasks.at(off).note, "Codex is out of usage. Resume the task when it resets.");

    // On the fallback agent: the live run goes on there.
    view.settings.fallback = true;
    view.settings.fallbackAgent = AgentKind::claude;
    UUID handed = put(makeTask(AgentKind::codex, "gpt-5"));
    goLive(handed, AgentKind::codex);
    EXPECT_TRUE(await(budgets.outOfUsage(handed, "")));
    EXPECT_EQ(view.tasks.at(handed).agent, AgentKind::claude);
    // The task was live, so saving the new agent in its record is not enough: the host also has to
    // be asked to change the agent of the run.
    EXPECT_EQ(view.changes, (std::vector<std::pair<UUID, AgentKind>>{{handed, AgentKind::claude}}));
}

// Listing the changed files suspends the hand-off, and the user can stop the task meanwhile. Once
// the listing is back, the hand-off has to notice that its run is gone and leave the record alone.
TEST_F(BudgetsTests, StopWhileTheChangedFilesAreListedLeavesTheTaskStoppedAsItWas) {
    TaskRecord task = inWorktree(makeTask(AgentKind::codex, "gpt-5"));
    task.turns = 1;
    write(task, "notes.txt", "half done");
    UUID id = put(task);
    goLive(id, AgentKind::codex);
    UsageLimit out;
    out.reached = true;
    out.observedAt = view.clock;
    view.limits[AgentKind::codex] = out;

    // Git's one worker is held until the stop is through, so the hand-off is still waiting for its listing.
    std::promise<void> started;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::thread holder([&] {
        view.git.call([&] {
            started.set_value();
            released.wait();
        });
    });
    // Waits until the worker is really busy. Otherwise the hand-off's listing could get in first
    // and be finished before the stop.
    started.get_future().wait();
    // Spawned by hand, because `await` would loop until the hand-off ends, and that cannot happen
    // while the worker is held.
    auto handing = asio::co_spawn(view.context, budgets.outOfUsage(id, ""), asio::use_future);
    // Runs the hand-off up to the point where it waits for Git.
    settle();
    await(view.haltRun(id, TaskState::stopped, "Stopped by you."));
    // Has to come before the join, as the job that the holder thread handed in ends only after the
    // release.
    release.set_value();
    holder.join();
    while (handing.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        view.context.restart();
        view.context.run_for(std::chrono::milliseconds(5));
    }
    // Rethrows an exception from the hand-off, so a failure there is not mistaken for a quiet
    // return.
    handing.get();

    TaskRecord after = view.tasks.at(id);
    EXPECT_EQ(after.state, TaskState::stopped);
    EXPECT_EQ(after.note, "Stopped by you.");
    EXPECT_EQ(after.agent, AgentKind::codex);
    EXPECT_EQ(after.model, "gpt-5");
    EXPECT_FALSE(after.handoff);
    EXPECT_EQ(after.queued, task.queued);
    // The one halt is the test's own; the resumed call must not add a second and overwrite
    // "Stopped by you."
    EXPECT_EQ(view.halts.size(), 1u);
    EXPECT_TRUE(notesOf(id).empty());
    EXPECT_TRUE(view.changes.empty());
}

// ---- switching back

TEST_F(BudgetsTests, SwitchBackNeedsTheFirstAgentAndItsUsage) {
    TaskRecord task = makeTask(AgentKind::claude, "", TaskState::stopped);
    task.handoff = Handoff{AgentKind::codex, "gpt-5", view.clock, Handoff::Reason::limit, std::nullopt};
    UUID id = put(task);
    // Tries to switch back and returns the reason it was refused, or an empty string when it went
    // through.
    auto refusal = [&]() -> std::string {
        try {
            await(budgets.switchBack(id));
        } catch (const HostError& error) {
            return error.description;
        }
        return "";
    };

    available({AgentKind::claude});
    EXPECT_EQ(refusal(), "Codex is not available.");
    available({AgentKind::codex, AgentKind::claude});

    UsageLimit out;
    out.reached = true;
    out.resetsAt = view.clock.adding(3 * 3600);
    out.observedAt = view.clock;
    view.limits[AgentKind::codex] = out;
    EXPECT_EQ(refusal(),
              "Codex is out of usage until " + *out.resetText(view.clock) + ". Switch back once it resets.");

    // Without a reset time the message cannot name one, but a fresh report still has to block the
    // switch.
    out.resetsAt.reset();
    view.limits[AgentKind::codex] = out;
    EXPECT_EQ(refusal(), "Codex is out of usage. Switch back once it resets.");
    EXPECT_EQ(view.saves, 0);

    view.clock = view.clock.adding(901); // a report without a reset time holds for 900 seconds
    EXPECT_EQ(refusal(), "");
    EXPECT_EQ(view.tasks.at(id).agent, AgentKind::codex);
    EXPECT_EQ(notesOf(id), std::vector<std::string>{"Switched back to Codex by you."});
    // The task has no live run to move over, so it goes back through the scheduler. The refused
    // attempts before this must not have asked for that.
    EXPECT_EQ(view.schedules, 1);
}

// With a command open, the switch is just noted on the session in `returnSince`; the agent stays
// and nothing is interrupted. Once the command is gone, the next `pauseAtSafePoint` sends the
// interrupt.
TEST_F(BudgetsTests, SwitchBackOfALiveTaskWaitsForASafePoint) {
    TaskRecord task = makeTask(AgentKind::claude, "");
    task.handoff = Handoff{AgentKind::codex, "gpt-5", view.clock, Handoff::Reason::limit, std::nullopt};
    UUID id = put(task);
    auto session = goLive(id, AgentKind::claude);
    fb::Run& run = view.runs.at(id);
    run.open["cmd-1"] =
        TimelineItem::make(id, 1, ItemKind::command, ItemStatus::running, "make", "", "cmd-1", view.clock);
    await(budgets.switchBack(id));
    EXPECT_EQ(run.session->returnSince, view.clock);
    EXPECT_EQ(view.tasks.at(id).activity, "Switching back to Codex after this step");
    EXPECT_EQ(view.tasks.at(id).agent, AgentKind::claude); // not yet
    settle();
    EXPECT_EQ(session->interrupts, 0);

    view.clock = view.clock.adding(5);
    await(budgets.switchBack(id)); // already pending: nothing more
    // Still the time of the first request. If a repeated request moved it, clicking again would
    // put off the end of the wait for an open item.
    EXPECT_EQ(run.session->returnSince, view.clock.adding(-5));

    run.open.clear();
    budgets.pauseAtSafePoint(id, view.clock);
    settle();
    EXPECT_EQ(session->interrupts, 1);
    // A live task is moved over within its run, so the scheduler has nothing to do.
    EXPECT_EQ(view.schedules, 0);
}

// Two calls that must do nothing: one for a task that was never handed off, and one with a
// generation that is not the run's. Neither may save, and neither may ask for another agent.
TEST_F(BudgetsTests, ReturnNowOnlyActsOnTheCurrentHandedOffRun) {
    UUID plain = put(makeTask(AgentKind::codex, "gpt-5"));
    goLive(plain, AgentKind::codex);
    await(budgets.returnNow(plain, generationOf(plain)));

    TaskRecord task = makeTask(AgentKind::claude, "");
    task.handoff = Handoff{AgentKind::codex, "gpt-5", view.clock, Handoff::Reason::limit, std::nullopt};
    UUID id = put(task);
    goLive(id, AgentKind::claude);
    await(budgets.returnNow(id, UUID::random()));
    EXPECT_EQ(view.tasks.at(id).agent, AgentKind::claude);
    EXPECT_TRUE(view.changes.empty());
    EXPECT_EQ(view.saves, 0);
}

TEST_F(BudgetsTests, ReturnNowMovesTheRunBackToTheFirstAgent) {
    for (std::int64_t turns : {0, 1}) {
        SCOPED_TRACE(turns);
        TaskRecord task = makeTask(AgentKind::claude, "opus", TaskState::waitingApproval);
        task.handoff =
            Handoff{AgentKind::codex, "gpt-5", view.clock, Handoff::Reason::limit, std::string("thread-3")};
        task.turns = turns;
        task.queued = {"later"};
        UUID id = put(task);
        goLive(id, AgentKind::claude);
        // The changes are listed for the whole host, so those of the previous round have to go.
        // The notes need no clearing, as `notesOf` filters by task.
        view.changes.clear();
        await(budgets.returnNow(id, generationOf(id)));

        TaskRecord after = view.tasks.at(id);
        EXPECT_EQ(after.agent, AgentKind::codex);
        EXPECT_EQ(after.model, "gpt-5");
        EXPECT_EQ(after.sessionID, "thread-3");
        EXPECT_FALSE(after.handoff);
        // The agent being left and its model are remembered here, while the hand-off that brought
        // it in is cleared and its session id is put back on the task.
        EXPECT_EQ(after.comeback, (Comeback{AgentKind::claude, "opus", true}));
        EXPECT_EQ(after.queued, std::vector<std::string>{"later"}); // the prompt is queued when it opens
        EXPECT_EQ(notesOf(id), std::vector<std::string>{"Switched back to Codex by you."});
        EXPECT_EQ(view.changes, (std::vector<std::pair<UUID, AgentKind>>{{id, AgentKind::codex}}));
    }
}

} // namespace
} // namespace fb::test
