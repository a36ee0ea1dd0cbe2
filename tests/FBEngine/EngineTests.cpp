#include "LiveTaskFixture.hpp"

#include <sys/stat.h>

#include "FBCore/ChildLedger.hpp"
#include "FBCore/HostError.hpp"
#include "FBCore/Subprocess.hpp"
#include "FBStore/SQLite.hpp"
#include "FBStore/Store.hpp"
#include "tests/TestRepository.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>

namespace fb::test {

namespace {

CommandOp create(NewTask task) {
    return CommandOp{CommandOp::createTask{std::move(task)}};
}

// Compared word for word in both directions: the controls a seat task refuses must answer exactly
// this, and the ones it still takes must answer something else.
const std::string mineRefusal = "This task belongs to a Mine group. Use the group's controls.";

/// Holds the engine's Git queue until released, so that a test can change the engine while a command
/// waits for Git.
class GitHold {
public:
    // Puts a job into the engine's Git queue that blocks until the gate opens, so Git work queued
    // later waits behind it. The shared future makes the job copyable. Spawning returns at once,
    // and whatever the test does next meets a queue that is already taken.
    explicit GitHold(EngineFront& engine) {
        auto wait = [opened = gate.get_future().share()] { opened.wait(); };
        held = asio::co_spawn(engine.executor(), EngineProbe(engine).gitQueue().run(wait), asio::use_future);
    }
    // A test that leaves early through a failed assertion still opens the gate here; otherwise the
    // queued job would wait forever and keep the engine's Git queue blocked.
    ~GitHold() { release(); }
    void release() {
        // Tests release by hand and the destructor releases again. Setting a promise twice throws,
        // and a future can be asked for its result only once, so the second call has to return
        // here.
        if (released) return;
        released = true;
        gate.set_value();
        // Waits until the holding job has really left the queue, and passes on an exception it may
        // have ended with.
        held.get();
    }

private:
    std::promise<void> gate;
    std::future<void> held;
    bool released = false;
};

/// Agent checks that answer only while the test lets them, counting the ones that wait.
class HeldProbe {
public:
    // Several checks may be in here at once, since waiting on the condition gives up the mutex.
    // While the probe is open the mutex stays held from the count up to the count down, so only
    // checks that are really held can be seen in `waiting`.
    AgentStatus check(AgentKind kind, const AgentConfig& config) {
        std::unique_lock lock(mutex);
        ++waiting;
        changed.notify_all();
        changed.wait(lock, [&] { return open; });
        --waiting;
        AgentStatus status;
        status.kind = kind;
        // Read after the wait, so a held check reports the version in force when it is let go, not
        // the one from when it was asked.
        status.version = version;
        if (!config.path.empty()) status.path = config.path;
        // Codex alone carries a limit with its status, so that a test can tell whether the engine
        // shows a limit from a check or only the one it keeps itself.
        if (kind == AgentKind::codex) status.limit = UsageLimit{};
        return status;
    }
    void hold() { set(false); }
    void answer() { set(true); }
    /// Whether `count` checks wait at the same time before a generous bound passes.
    bool waitingTogether(int count) {
        // Each arriving check notifies, so this returns as soon as exactly `count` of them are
        // held. Checks run one after another would never reach six; the bound then turns a hang
        // into a plain `false`.
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::minutes(1), [&] { return waiting == count; });
    }
    // Written by tests without the mutex, so change it only while no check is running. The `hold`
    // or `answer` that follows takes the mutex and so makes the new value visible to later checks.
    std::string version = "1.0";

private:
    void set(bool value) {
        std::lock_guard lock(mutex);
        open = value;
        // Needed for `answer`, which has to wake every held check. After `hold` a woken check
        // finds the probe closed and goes on waiting.
        changed.notify_all();
    }
    std::mutex mutex;
    std::condition_variable changed;
    int waiting = 0;
    // Open from the start, so the checks made while an engine opens pass straight through unless a
    // test holds them first.
    bool open = true;
};

} // namespace

class EngineTests : public EngineFixture {
protected:
    /// Saves the task under a new change version; the record as saved.
    static TaskRecord save(Store& store, TaskRecord task) {
        // The version has to be taken before the save: sync finds a changed record by a version
        // above the client's cursor, and a record saved under its old one would be missed.
        task.version = store.bump();
        store.save(task);
        return task;
    }
    /// Edits the stored task and saves it again; the record as saved.
    static TaskRecord rewrite(Store& store, const UUID& id, const std::function<void(TaskRecord&)>& edit) {
        // Works on a copy of all stored tasks and saves only the one found. The edit may replace
        // the whole record, as long as it keeps the id.
        std::vector<TaskRecord> all = store.tasks();
        auto found =
            std::find_if(all.begin(), all.end(), [&](const TaskRecord& task) { return task.id == id; });
        // A wrong id stops the test here; going on would leave the record as it was, and later
        // checks could pass for the wrong reason.
        if (found == all.end()) throw std::out_of_range("no stored task " + id.string());
        edit(*found);
        return save(store, *found);
    }
    /// Changes a task that is not working through the store.
    void change(const UUID& id, const std::function<void(TaskRecord&)>& edit) {
        // The engine is started anew on the edited store. A task edited into a working state would
        // thus be recovered as cut off, to attention for example, which is why running tasks are
        // set up through `running`, and why runs of other tasks end here as well.
        storeRecords([&](Store& store) { rewrite(store, id, edit); });
    }
    /// Changes the task through the store when an edit is given, then runs it on a stand-in session: the
    /// task is running. The run's generation.
    UUID running(const UUID& id, const std::function<void(TaskRecord&)>& edit = {}) {
        // The edit comes first because it restarts the engine, which would end a run opened before
        // it. Without an edit there is no restart, so runs of other tasks go on; tests with two
        // working tasks rely on that.
        if (edit) change(id, edit);
        return on([&] { return inside().opened(id, std::make_shared<RecordingSession>()); });
    }
    /// As `running`, then its agent asks to run a command: the task waits for approval.
    void askApproval(const UUID& id, const std::function<void(TaskRecord&)>& edit = {}) {
        // The generation ties the event to this very run. It has to be the one the latest `opened`
        // gave for the task.
        UUID generation = running(id, edit);
        NativeApproval request{"1", ApprovalKind::command, "ls", "/", "look", {}, ""};
        run(inside().deliver(id, generation, AgentEvent{AgentEvent::approval{request}}));
        // A failed ASSERT leaves only this helper, not the test that called it; the test goes on
        // with a task that is not waiting.
        ASSERT_EQ(taskOf(id).state, TaskState::waitingApproval);
    }
    /// Starts a command on the engine without waiting for its receipt.
    std::future<Receipt> later(CommandOp op) {
        // The command starts on the engine's executor and this returns at once. Each call takes a
        // new random command id, so it is never answered as a repeat. A test that holds Git or the
        // agent checks must let them go before calling `get`, or it waits forever.
        return asio::co_spawn(engine->executor(),
                              engine->execute(Command{UUID::random(), std::move(op)}, "local", std::nullopt),
                              asio::use_future);
    }
    // An empty cursor asks for a full reply, which carries the current change version. Two equal
    // results around a step show that the step changed nothing a client would have to fetch.
    std::int64_t version() { return sync(SyncCursor{}).version; }
    UUID integration(const UUID& project, const std::filesystem::path& worktree) {
        auto task = TaskRecord::make(UUID::random(), project, TaskKind::integration, "Combine", "\u2022 a",
                                     AgentKind::mock, "", AccessMode::supervised, clock);
        // Written straight into the store, because the integrate command accepts only finished
        // tasks with results. Stopped is a state from which resume gets as far as looking at the
        // worktree.
        task.state = TaskState::stopped;
        task.worktree = worktree.string();
        storeRecords([&](Store& store) { save(store, task); });
        return task.id;
    }
};

TEST_F(EngineTests, FreshDirectoryHasDefaultsAndPlaceholderAgents) {
    EXPECT_TRUE(std::filesystem::is_directory(data / "logs"));
    EXPECT_TRUE(std::filesystem::exists(data / "fernbright.sqlite"));
    HostInfo info = on([&] { return engine->info(); });
    EXPECT_EQ(info.build, "test");
    EXPECT_EQ(info.dataDirectory, data.string());
    // Until its first agent refresh, a created engine lists every agent as being checked.
    EngineFront created(EngineOptions{root.path / "created", false, "test"});
    // This engine lives in a directory of its own, since the fixture's engine holds the other one.
    // The read runs on the engine's executor and `get` waits for it; no refresh has been asked
    // for, so the placeholders must still be there.
    SyncReply fresh =
        asio::co_spawn(
            created.executor(), [&]() -> asio::awaitable<SyncReply> { co_return created.sync(SyncCursor{}); },
            asio::use_future)
            .get();
    EXPECT_TRUE(fresh.projects.empty());
    EXPECT_EQ(fresh.settings, HostSettings{});
    ASSERT_EQ(fresh.host.agents.size(), 6u);
    for (const AgentStatus& status : fresh.host.agents) {
        if (status.kind == AgentKind::mock) {
            EXPECT_FALSE(status.problem);
        } else {
            EXPECT_EQ(status.problem, "Checking…");
        }
        EXPECT_FALSE(status.version);
    }
}

TEST_F(EngineTests, SecondEngineOnTheSameDirectoryFails) {
    // The fixture's engine already has this directory open, so constructing a second one throws.
    // The sync afterwards shows that the failed attempt took nothing away from the first.
    EXPECT_THROW(EngineFront(EngineOptions{data, false, "test"}), HostError);
    SyncReply reply = sync({});
    EXPECT_TRUE(reply.full);
}

TEST_F(EngineTests, AddingProjectsFindsTheTopFolderOnce) {
    auto repo = makeRepo("Repo One");
    std::filesystem::create_directories(repo / "sub");
    UUID id = addProject(repo / "sub");
    Project project = projectOf(id);
    EXPECT_EQ(project.name, "Repo One");
    // Compared in canonical form, since the temporary folder's own path may lead through a link.
    EXPECT_EQ(project.path, std::filesystem::canonical(repo).string());

    std::int64_t version = sync(SyncCursor{}).version;
    // Blanks and the line end around the path are trimmed, and the top folder is already known, so
    // the existing project's id comes back. The unchanged version shows that adding it again is
    // not sent to clients as a change.
    EXPECT_EQ(made(CommandOp{CommandOp::addProject{"  " + repo.string() + "\n"}}), id);
    EXPECT_EQ(sync(SyncCursor{}).version, version);

    std::filesystem::create_directories(root.path / "plain");
    EXPECT_EQ(command(CommandOp{CommandOp::addProject{(root.path / "plain").string()}}).message,
              "That folder is not inside a Git repository");
}

TEST_F(EngineTests, CreatingTasksChecksEveryRequest) {
    UUID project = addProject(makeRepo("repo"));
    UUID first = made(create(newTask(project, "first task")));
    // An integration with made-up contents is enough here: it exists only to be refused as
    // something to depend on.
    auto combined = TaskRecord::make(UUID::random(), project, TaskKind::integration, "i", "p",
                                     AgentKind::mock, "", AccessMode::supervised, clock);
    storeRecords([&](Store& store) { save(store, combined); });
    UUID integration = combined.id;

    auto refusal = [&](NewTask task) { return command(create(std::move(task))).message; };
    NewTask noProject = newTask(UUID::random(), "x");
    EXPECT_EQ(refusal(noProject), "Choose a project first.");
    EXPECT_EQ(refusal(newTask(project, " \n\t\n")), "Describe what the agent should do.");
    // The limit is inclusive: 200,001 characters are refused and 200,000 are taken two lines
    // below.
    EXPECT_EQ(refusal(newTask(project, std::string(200'001, 'a'))), "That prompt is too long.");
    EXPECT_TRUE(command(create(newTask(project, std::string(200'000, 'a')))).ok);

    NewTask six = newTask(project, "x");
    for (int i = 0; i < 6; ++i)
        six.dependsOn.push_back(UUID::random());
    // None of the six ids exists, yet the answer is about their number, so the count is checked
    // before the tasks are looked up.
    EXPECT_EQ(refusal(six), "A task can depend on at most five others.");
    NewTask onIntegration = newTask(project, "x");
    onIntegration.dependsOn = {first, integration};
    EXPECT_EQ(refusal(onIntegration), "A task can only depend on tasks in the same project.");
    NewTask repeated = newTask(project, "x");
    // Six entries but one task: repeats are dropped before the count is checked, so this passes
    // the limit of five and stores a single dependency.
    repeated.dependsOn = {first, first, first, first, first, first};
    UUID ok = made(create(repeated));
    EXPECT_EQ(taskOf(ok).dependsOn, std::vector<UUID>{first});
}

TEST_F(EngineTests, NewTaskIsQueuedWithItsPromptAndTitle) {
    UUID project = addProject(makeRepo("repo"));
    NewTask request =
        newTask(project, "\n\n  Fix the login page so that it remembers the user between visits  \nmore\n");
    request.baseRef = " \tmain\t ";
    UUID id = made(create(request));
    TaskRecord task = taskOf(id);
    EXPECT_EQ(task.state, TaskState::queued);
    // Only the outer blanks are trimmed; the two spaces at the end of the first line stay, as they
    // are inside the prompt.
    EXPECT_EQ(task.prompt, "Fix the login page so that it remembers the user between visits  \nmore");
    // The title comes from the first line that is not blank. That line has 63 characters; the
    // title keeps the 56 up to "between" and adds the ellipsis, so the cut falls at the end of a
    // word.
    EXPECT_EQ(task.title, "Fix the login page so that it remembers the user between…");
    EXPECT_EQ(task.queued, std::vector<std::string>{task.prompt});
    EXPECT_EQ(task.activity, "Waiting to start");
    EXPECT_EQ(task.baseRef, "main");
    EXPECT_EQ(task.agent, AgentKind::mock);
    auto items = itemsOf(id);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].kind, ItemKind::user);
    EXPECT_EQ(items[0].text, task.prompt);

    NewTask codex = newTask(project, "x");
    // With no agent named, the settings' default is taken, which is Codex here. A title of 150
    // characters is cut to 120, and a budget of 150 points comes down to 100.
    codex.agent.reset();
    codex.title = std::string(150, 't');
    codex.budget = 150;
    TaskRecord byDefault = taskOf(made(create(codex)));
    EXPECT_EQ(byDefault.agent, AgentKind::codex);
    EXPECT_EQ(byDefault.title.size(), 120u);
    ASSERT_TRUE(byDefault.budget);
    EXPECT_EQ(byDefault.budget->points, 100);
    // Zero means no budget at all, not a budget that is used up from the start.
    codex.budget = 0;
    EXPECT_FALSE(taskOf(made(create(codex))).budget);
}

TEST_F(EngineTests, ReceiptsAreKeptPerClientAndOperation) {
    UUID project = addProject(makeRepo("repo"));
    UUID id = UUID::random();
    Receipt first = command(create(newTask(project, "once")), "local", id);
    ASSERT_TRUE(first.ok);
    // A repeat with the same client, id and contents gets the stored receipt and does not run:
    // there is still one task.
    EXPECT_EQ(command(create(newTask(project, "once")), "local", id), first);
    EXPECT_EQ(tasks().size(), 1u);

    // The same id with other contents is refused, and that refusal must not replace the first
    // receipt; the original request still gets its own answer afterwards.
    Receipt other = command(create(newTask(project, "different")), "local", id);
    EXPECT_FALSE(other.ok);
    EXPECT_EQ(other.message, "This command ID was already used for a different request.");
    EXPECT_EQ(command(create(newTask(project, "once")), "local", id), first);

    // The client's name is part of the key, so the same id from another client is a new command
    // and makes a second task.
    EXPECT_TRUE(command(create(newTask(project, "once")), "app", id).ok);
    EXPECT_EQ(tasks().size(), 2u);

    UUID failing = UUID::random();
    Receipt failed = command(create(newTask(project, " ")), "local", failing);
    EXPECT_EQ(command(create(newTask(project, " ")), "local", failing), failed);
}

TEST_F(EngineTests, ACommandWhoseReceiptCannotBeReadOrDigestedFailsInsteadOfRunningAgain) {
    UUID project = addProject(makeRepo("repo"));
    auto count = [&] { return tasks().size(); };
    UUID id = UUID::random();
    ASSERT_TRUE(command(create(newTask(project, "once")), "local", id).ok);
    // Breaks the stored receipt through a connection of the test's own. The engine can then
    // neither repeat the old answer nor know what it was, and running the command again would
    // create a second task, so it has to fail; the count stays at one.
    SQLite(data / "fernbright.sqlite").run("UPDATE receipts SET data='{' WHERE id='" + id.string() + "'");
    Receipt unreadable = command(create(newTask(project, "once")), "local", id);
    EXPECT_FALSE(unreadable.ok);
    EXPECT_NE(unreadable.message, "");
    EXPECT_EQ(count(), 1u);

    // A budget that is no number has no JSON form, so the command has no digest.
    NewTask odd = newTask(project, "odd");
    odd.budget = std::numeric_limits<double>::quiet_NaN();
    Receipt undigested = command(create(odd));
    EXPECT_FALSE(undigested.ok);
    EXPECT_NE(undigested.message, "");
    EXPECT_EQ(count(), 1u);
}

TEST_F(EngineTests, RepeatWhileTheFirstRunsWaitsForItsReceipt) {
    auto repo = makeRepo("repo");
    Command command{UUID::random(), CommandOp{CommandOp::addProject{repo.string()}}};
    auto both = [&]() -> asio::awaitable<std::pair<Receipt, Receipt>> {
        // The same command is sent twice without waiting in between. The later one must neither
        // run nor be refused but wait for the receipt of the one under way. The blocking `get`
        // comes only after the awaited repeat has returned.
        auto first = asio::co_spawn(engine->executor(), engine->execute(command, "local", std::nullopt),
                                    asio::use_future);
        Receipt second = co_await engine->execute(command, "local", std::nullopt);
        co_return std::pair{first.get(), second};
    };
    auto [first, second] = run(both());
    EXPECT_TRUE(first.ok);
    EXPECT_EQ(first, second);
    EXPECT_EQ(sync({}).projects.size(), 1u);
}

TEST_F(EngineTests, SyncGivesChangesSinceTheCursor) {
    UUID project = addProject(makeRepo("repo"));
    UUID a = made(create(newTask(project, "a")));
    SyncReply full = sync({});
    EXPECT_TRUE(full.full);
    EXPECT_EQ(full.projects.size(), 1u);
    EXPECT_EQ(full.tasks.size(), 1u);
    EXPECT_FALSE(full.timeline);

    // Up to date on records but with no items yet for the shown task: item version 0 brings the
    // whole timeline with `reset` set, while the task list stays empty.
    SyncCursor cursor{full.epoch, full.version, a, 0};
    SyncReply same = sync(cursor);
    EXPECT_FALSE(same.full);
    EXPECT_TRUE(same.tasks.empty());
    ASSERT_TRUE(same.timeline);
    EXPECT_TRUE(same.timeline->reset);
    EXPECT_EQ(same.timeline->items.size(), 1u);
    EXPECT_FALSE(same.timeline->hasEarlier);

    // With the item version of that reply the same question brings no items and no reset, so the
    // client keeps what it has.
    cursor.itemVersion = same.timeline->itemVersion;
    SyncReply none = sync(cursor);
    ASSERT_TRUE(none.timeline);
    EXPECT_TRUE(none.timeline->items.empty());
    EXPECT_FALSE(none.timeline->reset);

    EXPECT_TRUE(command(CommandOp{CommandOp::sendMessage{a, "more"}}).ok);
    made(CommandOp{CommandOp::rename{a, "renamed"}});
    made(CommandOp{CommandOp::deleteTask{a, false, false}});
    // The message, the new title and the deletion all lie after the cursor. Only the removal is
    // reported: the record is gone, and so is the timeline, although the cursor still names the
    // task.
    SyncReply after = sync(cursor);
    EXPECT_EQ(after.removed, std::vector<UUID>{a});
    EXPECT_FALSE(after.timeline);
}

TEST_F(EngineTests, FirstTimelineIsTheNewest400) {
    UUID project = addProject(makeRepo("repo"));
    UUID a = made(create(newTask(project, "a")));
    storeRecords([&](Store& store) {
        // Creating the task left one item, so 399 more make exactly 400. A first page that is full
        // reports `hasEarlier`, and the client learns from the empty page before it that nothing
        // is there.
        for (int i = 0; i < 399; ++i)
            store.put(TimelineItem::make(a, 1, ItemKind::system, ItemStatus::info, std::to_string(i), "", "",
                                         clock));
    });
    SyncReply reply = sync({std::nullopt, 0, a, 0});
    ASSERT_TRUE(reply.timeline);
    EXPECT_EQ(reply.timeline->items.size(), 400u);
    EXPECT_TRUE(reply.timeline->hasEarlier);
    auto page = std::get<Response::timeline>(
        send(Request{Request::timeline{a, reply.timeline->items.front().seq, 0}}).value);
    EXPECT_TRUE(page._0.empty());
    // Asks with a limit below one and still gets one item: the limit is raised to at least one.
    // The empty page above was thus empty for lack of items, not because of its limit of 0.
    auto one = std::get<Response::timeline>(
        send(Request{Request::timeline{a, reply.timeline->items.back().seq, -3}}).value);
    EXPECT_EQ(one._0.size(), 1u);
}

TEST_F(EngineTests, RestartGivesFullSyncAndRecoveryNotes) {
    UUID project = addProject(makeRepo("repo"));
    UUID running = made(create(newTask(project, "running")));
    UUID starting = made(create(newTask(project, "starting")));
    UUID verifying = made(create(newTask(project, "verifying")));
    UUID oldEpoch = sync({}).epoch;
    // The engine ended while they were under way.
    storeRecords([&](Store& store) {
        auto set = [&](UUID id, TaskState state) {
            rewrite(store, id, [&](TaskRecord& task) {
                task.state = state;
                // The starting task has no worktree and no turn yet, so nothing is lost by
                // queueing it again. The other two have a path recorded, and the engine need not
                // find a folder there to recover them.
                task.worktree = state == TaskState::starting ? "" : "/nowhere";
            });
        };
        set(running, TaskState::running);
        set(starting, TaskState::starting);
        set(verifying, TaskState::verifying);
    });

    // The version lies far ahead of the engine's, but the epoch is from before the restart, which
    // alone makes the reply full. A full reply lists no removals, because the client replaces
    // everything it has.
    SyncReply reply = sync({oldEpoch, 1'000'000, std::nullopt, 0});
    EXPECT_TRUE(reply.full);
    EXPECT_NE(reply.epoch, oldEpoch);
    EXPECT_TRUE(reply.removed.empty());
    EXPECT_EQ(reply.tasks.size(), 3u);

    TaskRecord r = taskOf(running);
    // Three outcomes of one restart: a cut-off run needs the user, a start that had done nothing
    // goes back to the queue, and cut-off checks return the task to review.
    EXPECT_EQ(r.state, TaskState::attention);
    EXPECT_TRUE(r.unread);
    EXPECT_EQ(r.note, "The Host restarted while this task was in progress. Its worktree is intact. Resume to "
                      "continue the same agent session.");
    EXPECT_EQ(itemsOf(running).back().text, r.note);
    EXPECT_EQ(taskOf(starting).state, TaskState::queued);
    EXPECT_EQ(taskOf(verifying).state, TaskState::reviewReady);
    EXPECT_EQ(itemsOf(verifying).back().text,
              "Checks were cut short because the Host restarted. Run them again when ready.");
}

TEST_F(EngineTests, MessagesAndResume) {
    UUID project = addProject(makeRepo("repo"));
    UUID id = made(create(newTask(project, "work")));
    auto message = [&](const std::string& text) {
        return command(CommandOp{CommandOp::sendMessage{id, text}});
    };
    EXPECT_EQ(message("  ").message, "Type a message first.");
    EXPECT_TRUE(message("\n second \n").ok);
    EXPECT_EQ(taskOf(id).queued.back(), "second");
    EXPECT_EQ(itemsOf(id).back().detail, "");
    // The prompt and "second" already wait, so eighteen more make twenty, the most a task holds;
    // the next message is refused.
    for (int i = 0; i < 18; ++i)
        EXPECT_TRUE(message("m").ok);
    EXPECT_EQ(message("m").message, "Too many queued messages.");

    EXPECT_EQ(command(CommandOp{CommandOp::resume{id}}).message, "This task cannot be resumed right now.");
    auto worktree = root.path / "wt";
    std::filesystem::create_directories(worktree);
    // A stopped task with two turns behind it, nothing queued and a budget fully spent (5 of 5).
    // Resuming has to find something to say to the agent and has to grant the budget again.
    change(id, [&](TaskRecord& task) {
        task.state = TaskState::stopped;
        task.worktree = worktree.string();
        task.queued.clear();
        task.turns = 2;
        task.budget = UsageBudget{5, 5, clock};
    });
    EXPECT_TRUE(command(CommandOp{CommandOp::resume{id}}).ok);
    TaskRecord task = taskOf(id);
    EXPECT_EQ(task.state, TaskState::queued);
    // With turns behind it and no message waiting, the task gets this sentence as its next
    // message. The spent points go back to 0 while the budget itself stays at 5.
    EXPECT_EQ(task.queued, std::vector<std::string>{"Continue from where you left off."});
    EXPECT_EQ(task.budget->spent, 0);
    EXPECT_EQ(itemsOf(id).back().text, "Resumed by you, with another 5% budget.");

    change(id, [&](TaskRecord& t) { t.state = TaskState::failed; });
    // The folder is removed only after `change` has restarted the engine, so it is the resume that
    // finds it missing.
    std::filesystem::remove_all(worktree);
    EXPECT_EQ(command(CommandOp{CommandOp::resume{id}}).message,
              "The worktree is gone. Retry the task to start again.");
}

TEST_F(EngineTests, RetryIntegrateAndDelete) {
    UUID project = addProject(makeRepo("repo"));
    UUID id = made(create(newTask(project, "work")));
    // This task never ran, so there is no earlier branch to name, and the note ends after its
    // first sentence. Item 0 is the first prompt; the note follows it.
    made(CommandOp{CommandOp::retry{id}});
    TaskRecord task = taskOf(id);
    EXPECT_EQ(task.attempt, 2);
    EXPECT_EQ(itemsOf(id)[1].text, "Attempt 2 started in a fresh worktree.");

    EXPECT_EQ(command(CommandOp{CommandOp::integrate{project, {id}, ""}}).message,
              "Choose between two and six finished tasks to combine.");
    UUID other = made(create(newTask(project, "other")));
    EXPECT_EQ(command(CommandOp{CommandOp::integrate{project, {id, other}, ""}}).message,
              "Only finished tasks with saved changes can be combined.");

    running(id);
    EXPECT_EQ(command(CommandOp{CommandOp::deleteTask{id, true, true}}).message,
              "Stop the task before deleting it.");
    // Both flags ask for Git clean-up, but this task never had a worktree or branch; that must not
    // keep the record from going.
    made(CommandOp{CommandOp::deleteTask{other, true, true}});
    EXPECT_FALSE(hasTask(other));
}

TEST_F(EngineTests, RemovingProjectsAndAcceptingTasks) {
    UUID project = addProject(makeRepo("repo"));
    UUID id = made(create(newTask(project, "work")));
    EXPECT_EQ(command(CommandOp{CommandOp::accept{id}}).message,
              "Only a task that is ready for review can be accepted.");
    change(id, [&](TaskRecord& t) { t.state = TaskState::reviewReady; });
    made(CommandOp{CommandOp::accept{id}});
    EXPECT_EQ(taskOf(id).state, TaskState::accepted);
    // No check has passed for this task, so the acceptance is marked as unverified and its note
    // says so.
    EXPECT_TRUE(taskOf(id).acceptedUnverified);
    EXPECT_EQ(itemsOf(id).back().text, "Accepted by you without passing checks.");

    // Removing a project that does not exist succeeds, since the wanted state is already there;
    // the missing entity tells it apart from a real removal.
    Receipt unknown = command(CommandOp{CommandOp::removeProject{UUID::random()}});
    EXPECT_TRUE(unknown.ok);
    EXPECT_FALSE(unknown.entity);
    SyncReply before = sync({});
    made(CommandOp{CommandOp::removeProject{project}});
    SyncReply after = sync({before.epoch, before.version, std::nullopt, 0});
    // The project's task is listed before the project itself.
    EXPECT_EQ(after.removed, (std::vector<UUID>{id, project}));
}

TEST_F(EngineTests, TickDoesNotStopTasksWithoutASession) {
    UUID project = addProject(makeRepo("repo"));
    UUID id = made(create(newTask(project, "work")));
    running(id);
    on([&] {
        // The record still says running, but no session is behind it any more. The tick below
        // comes an hour later, twice the default turn limit, and must leave the timeline at its
        // one item.
        inside().sessionEnded(id);
        return 0;
    });
    run(inside().tick(clock.adding(3600)));
    EXPECT_EQ(itemsOf(id).size(), 1u);
}

TEST_F(EngineTests, TickLeavesTurnsWithinTheLimitAndDecidedCards) {
    UUID project = addProject(makeRepo("repo"));
    UUID working = made(create(newTask(project, "working")));
    UUID asking = made(create(newTask(project, "asking")));
    running(working);
    askApproval(asking);
    TaskRecord waiting = taskOf(asking);
    waiting.approval->state = ApprovalState::approved;
    // No outside step leaves a decided card on a task that still waits for approval.
    on([&] { inside().overwrite(waiting); });
    // Counted after the set-up, so any note a tick writes shows up as a difference.
    std::map<UUID, std::size_t> items{{working, itemsOf(working).size()}, {asking, itemsOf(asking).size()}};
    std::int64_t v = version();
    // Exactly the default 30 minutes is still within the limit.
    run(inside().tick(clock.adding(30 * 60)));
    for (UUID id : {working, asking})
        EXPECT_EQ(itemsOf(id).size(), items[id]);
    EXPECT_EQ(taskOf(working).state, TaskState::running);
    EXPECT_EQ(taskOf(asking).approval->state, ApprovalState::approved);
    EXPECT_EQ(version(), v);

    // A task that waits for the user is never stopped for its turn, however long it waits; its card, decided
    // long past its expiry, stays as it was.
    on([&] {
        // Without its session the working task is out of the tick's reach, so the jump of a day
        // below tests only the task that waits for the user.
        inside().sessionEnded(working);
        return 0;
    });
    run(inside().tick(clock.adding(24 * 3600)));
    EXPECT_EQ(itemsOf(asking).size(), items[asking]);
    EXPECT_EQ(taskOf(asking).state, TaskState::waitingApproval);
    EXPECT_EQ(version(), v);
}

TEST_F(EngineTests, InvalidUTF8IsRepairedBeforeStoring) {
    UUID project = addProject(makeRepo("repo"));
    UUID id = made(create(newTask(project, "work")));
    UUID generation = running(id);
    // Each of the two bad bytes becomes one replacement character, and the rest of the text stays.
    // The sequence number other than 0 shows that the repaired item really went into the store.
    run(inside().deliver(id, generation, AgentEvent{AgentEvent::message{"reply", "bad \xff\xfe text"}}));
    TimelineItem item = itemsOf(id).back();
    EXPECT_NE(item.seq, 0);
    EXPECT_EQ(item.text, "bad \uFFFD\uFFFD text");
}

TEST_F(EngineTests, ReadsDiffCheckLogAndRepository) {
    auto repo = makeRepo("repo");
    UUID project = addProject(repo);
    UUID id = made(CommandOp{CommandOp::createTask{newTask(project, "work")}});
    // The task never started, so there is neither a worktree nor a result: the reply is empty
    // rather than an error. Only an unknown id is an error.
    DiffReply empty = std::get<Response::diff>(send(Request{Request::diff{id}}).value)._0;
    EXPECT_FALSE(empty.live);
    EXPECT_TRUE(empty.files.empty());
    EXPECT_EQ(std::get<Response::error>(send(Request{Request::diff{UUID::random()}}).value)._0,
              "That task no longer exists");
    EXPECT_EQ(std::get<Response::error>(send(Request{Request::repo{UUID::random()}}).value)._0,
              "That project no longer exists");

    std::ofstream(repo / "package.json") << R"({"scripts": {"test": "jest"}})";
    std::ofstream(repo / "yarn.lock") << "";
    std::ofstream(repo / "bun.lockb") << "";
    RepoInfo info = std::get<Response::repo>(send(Request{Request::repo{project}}).value)._0;
    // Both lock files are present and yarn's decides. The three new files are not committed, which
    // is what makes the repository dirty.
    EXPECT_EQ(info.suggestedCheck, "yarn test");
    EXPECT_EQ(info.current, "main");
    EXPECT_TRUE(info.dirty);

    auto logFile = root.path / "check.log";
    // 400,001 bytes, one over the limit: the "x" at the front falls away and the mark of a cut
    // takes its place.
    std::ofstream(logFile) << "x" << std::string(400'000, 'a');
    change(id, [&](TaskRecord& task) {
        task.verification = Verification{};
        task.verification->logPath = logFile.string();
        task.verification->tail = "the tail";
    });
    std::string log = std::get<Response::log>(send(Request{Request::verificationLog{id}}).value)._0;
    EXPECT_EQ(log, "…\n" + std::string(400'000, 'a'));
    // With the file gone, the reply falls back to the tail kept in the task's record.
    std::filesystem::remove(logFile);
    EXPECT_EQ(std::get<Response::log>(send(Request{Request::verificationLog{id}}).value)._0, "the tail");
    // The check's command may leave a FIFO where its log was: the engine does not wait on it.
    ASSERT_EQ(::mkfifo(logFile.c_str(), 0600), 0);
    EXPECT_EQ(std::get<Response::log>(send(Request{Request::verificationLog{id}}).value)._0, "the tail");
}

TEST_F(EngineTests, TheCheckLogIsCutBetweenCharacters) {
    UUID id = made(create(newTask(addProject(makeRepo("repo")), "work")));
    auto repeated = [](std::string_view piece, std::size_t count) {
        std::string text;
        for (std::size_t i = 0; i < count; ++i)
            text += piece;
        return text;
    };
    struct Case {
        std::string file;
        std::string shown; // after the mark of a cut
    };
    // Each file is a few bytes over the limit, so the cut falls inside its first character.
    for (const Case& c :
         {Case{repeated("\u00e9", 200'000) + "x", repeated("\u00e9", 199'999) + "x"},
          Case{repeated("\U0001F600", 100'000) + "ab", repeated("\U0001F600", 99'999) + "ab"}}) {
        // The last 400,000 bytes are shown. The first file has 400,001, so the cut lands on the
        // second byte of its first two-byte character; the second has 400,002 and the cut lands in
        // the middle of a four-byte one. The broken character is dropped whole, which leaves
        // 199,999 and 99,999 of them.
        auto logFile = root.path / "check.log";
        std::ofstream(logFile, std::ios::binary | std::ios::trunc) << c.file;
        change(id, [&](TaskRecord& task) {
            task.verification = Verification{};
            task.verification->logPath = logFile.string();
        });
        std::string log = std::get<Response::log>(send(Request{Request::verificationLog{id}}).value)._0;
        EXPECT_EQ(log, "\u2026\n" + c.shown) << c.file.substr(0, 8);
    }
}

TEST_F(EngineTests, MarkerFilesThatAreNotUTF8SuggestNoCheck) {
    struct Case {
        std::string packageJSON; // absent when empty
        std::string makefile;    // absent when empty
        std::string suggested;
    };
    const std::string script = R"({"scripts": {"test": "jest"}})";
    const std::string target = "all:\n\ttrue\ntest:\n\ttrue\n";
    // The byte 0xE9 followed by a line end is not valid UTF-8. It stands in a comment line, so a
    // reader that looked only for the target below would still find it; the file has to be passed
    // over as a whole.
    const std::string latin1 = "# caf\xe9\n";
    // Hides the fixture's `made` within this test, and gives each case a repository folder of its
    // own.
    int made = 0;
    for (const Case& c : {Case{script, "", "npm test"}, Case{latin1 + script, "", ""},
                          Case{latin1 + script, target, "make test"}, Case{"", target, "make test"},
                          Case{"", latin1 + target, ""}, Case{latin1 + script, latin1 + target, ""}}) {
        auto repo = makeRepo("repo" + std::to_string(++made));
        if (!c.packageJSON.empty()) std::ofstream(repo / "package.json", std::ios::binary) << c.packageJSON;
        if (!c.makefile.empty()) std::ofstream(repo / "Makefile", std::ios::binary) << c.makefile;
        UUID project = addProject(repo);
        RepoInfo info = std::get<Response::repo>(send(Request{Request::repo{project}}).value)._0;
        // A package file that cannot be read does not end the search: with a good Makefile beside
        // it, that one's check is suggested. Only when both are unreadable or absent is there no
        // suggestion.
        EXPECT_EQ(info.suggestedCheck, c.suggested) << c.packageJSON << " / " << c.makefile;
    }
}

TEST_F(EngineTests, StoreFailureWhileCreatingKeepsNothing) {
    UUID project = addProject(makeRepo("repo"));
    // The trigger makes SQLite refuse each new task row with the given text, which the receipt
    // then repeats after its own sentence. It lives in the database file, so it also binds the
    // engine's connection.
    SQLite(data / "fernbright.sqlite")
        .run("CREATE TRIGGER refuse BEFORE INSERT ON tasks BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    Receipt receipt = command(create(newTask(project, "lost")));
    EXPECT_FALSE(receipt.ok);
    EXPECT_EQ(receipt.message, "The task could not be saved: Database: disk full");
    EXPECT_FALSE(receipt.entity);
    EXPECT_TRUE(tasks().empty());

    SQLite(data / "fernbright.sqlite").run("DROP TRIGGER refuse");
    // The first look at the tasks asked the engine's memory; starting it anew asks the store, so a
    // half-written task would show up now.
    engine.reset();
    open();
    EXPECT_TRUE(tasks().empty());
}

TEST_F(EngineTests, AUserCommandTheStoreDoesNotTakeFailsWithItsSentenceAndChangesNothing) {
    auto repo = makeRepo("repo");
    UUID project = addProject(repo);
    Project checked = projectOf(project);
    // Gives the project a check, so that the verify case below has something to run and can fail
    // only at the store.
    checked.testCommand = "true";
    made(CommandOp{CommandOp::updateProject{checked}});
    UUID queued = made(create(newTask(project, "queued")));
    UUID stopped = made(create(newTask(project, "stopped")));
    change(stopped, [&](TaskRecord& task) {
        task.state = TaskState::stopped;
        task.turns = 1;
        // An existing folder and a turn behind it let resume and retry pass their own checks, so
        // that they too fail only at the store.
        task.worktree = repo.string();
    });
    std::vector<UUID> finished;
    for (const char* title : {"first", "second"}) {
        finished.push_back(made(create(newTask(project, title))));
        change(finished.back(), [&](TaskRecord& task) {
            task.state = TaskState::reviewReady;
            // Base and head differ, so the two tasks count as finished with saved changes, which
            // the integrate case needs.
            task.result = ResultInfo{"a", "b", 1, 1, 0};
        });
    }
    Project renamed = checked;
    renamed.name = "renamed";
    HostSettings settings = this->settings();
    settings.maxActive += 1;

    // Everything a failed command could have touched, in one comparable value. The single `before`
    // serves all the cases, so a change left behind by one would also fail those after it.
    struct Memory {
        std::map<UUID, TaskRecord> tasks;
        std::map<UUID, Project> projects;
        HostSettings settings;
        std::size_t removed;
        std::size_t items;
        bool operator==(const Memory&) const = default;
    };
    auto memory = [&] {
        SyncReply full = sync({});
        // Removals are counted with a second sync from version 0 of the same epoch, since a full
        // reply leaves its list of them empty.
        Memory seen{{}, {}, full.settings, sync({full.epoch, 0, std::nullopt, 0}).removed.size(), 0};
        for (const Project& project : full.projects)
            seen.projects[project.id] = project;
        for (const TaskRecord& task : full.tasks) {
            seen.tasks[task.id] = task;
            // Items are counted in the store and summed over the tasks, so a note written for a
            // command that then failed would be noticed.
            seen.items += static_cast<std::size_t>(on([&] { return inside().stored().itemCount(task.id); }));
        }
        return seen;
    };
    auto other = makeRepo("other");
    using Op = CommandOp;
    const std::vector<std::pair<const char*, CommandOp>> cases = {
        {"addProject", Op{Op::addProject{other.string()}}},
        {"updateProject", Op{Op::updateProject{renamed}}},
        {"removeProject", Op{Op::removeProject{project}}},
        {"sendMessage", Op{Op::sendMessage{queued, "more"}}},
        {"resume", Op{Op::resume{stopped}}},
        {"retry", Op{Op::retry{stopped}}},
        {"verify", Op{Op::verify{finished[0]}}},
        {"accept", Op{Op::accept{finished[0]}}},
        {"rename", Op{Op::rename{queued, "renamed"}}},
        {"flag", Op{Op::flag{queued, true, std::nullopt, std::nullopt}}},
        {"archive", Op{Op::flag{queued, std::nullopt, true, std::nullopt}}},
        {"delete", Op{Op::deleteTask{stopped, false, false}}},
        {"integrate", Op{Op::integrate{project, finished, ""}}},
        {"updateSettings", Op{Op::updateSettings{settings}}},
        {"setQueuePaused", Op{Op::setQueuePaused{false}}},
        {"stop", Op{Op::stop{queued}}},
        {"stopAll", Op{Op::stopAll{}}},
    };

    Memory before = memory();
    // One trigger is enough for the whole table: each of these commands inserts into `meta` while
    // it saves, as the common message shows. With that insert refused, nothing else of the command
    // may stay, in the store or in memory.
    SQLite(data / "fernbright.sqlite")
        .run("CREATE TRIGGER refuse BEFORE INSERT ON meta BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    for (const auto& [name, op] : cases) {
        Receipt receipt = command(op);
        EXPECT_FALSE(receipt.ok) << name;
        EXPECT_EQ(receipt.message, "Database: disk full") << name;
        EXPECT_TRUE(memory() == before) << name;
    }
    SQLite(data / "fernbright.sqlite").run("DROP TRIGGER refuse");
    engine.reset();
    open();
    Memory stored = memory();
    // The pause flag is left out of the comparison across the restart; all other settings must be
    // the ones from before the commands.
    stored.settings.queuePaused = before.settings.queuePaused;
    EXPECT_TRUE(stored.tasks == before.tasks);
    EXPECT_TRUE(stored.projects == before.projects);
    EXPECT_TRUE(stored.settings == before.settings);
}

TEST_F(EngineTests, DeleteLeavesATaskThatStartedWhileGitRan) {
    UUID project = addProject(makeRepo("repo"));
    UUID id = made(create(newTask(project, "work")));
    // Its agent session never opens, so that it stays starting.
    launcher = [](AgentLaunch) -> asio::awaitable<std::shared_ptr<AgentSession>> {
        asio::steady_timer never(co_await asio::this_coro::executor, std::chrono::hours(24));
        co_await never.async_wait(asio::use_awaitable);
        co_return nullptr;
    };
    open();
    // Made after `open`, so that it holds the queue of the engine that has the new launcher.
    GitHold hold(*engine);
    // The task is still queued, so the deletion passes its first check and then waits for Git
    // behind the hold. Unpausing the queue starts the task in the meantime. Once released, the
    // deletion must look at the state again, or it would remove a task that is under way.
    std::future<Receipt> deletion = later(CommandOp{CommandOp::deleteTask{id, true, true}});
    made(CommandOp{CommandOp::setQueuePaused{false}});
    EXPECT_EQ(taskOf(id).state, TaskState::starting);
    hold.release();
    EXPECT_EQ(deletion.get().message, "Stop the task before deleting it.");
    EXPECT_EQ(taskOf(id).state, TaskState::starting);
}

TEST_F(EngineTests, DeleteRemovesWorktreesAndOnlyTheEnginesBranches) {
    auto repo = makeRepo("repo");
    UUID project = addProject(repo);
    auto first = root.path / "worktrees" / "first";
    auto second = root.path / "worktrees" / "second";
    // One branch carries the engine's prefix and the other a name the user might have chosen; only
    // the first kind may be deleted with a task.
    git(repo, {"worktree", "add", "-q", "-b", "mine", first.string(), "main"});
    git(repo, {"worktree", "add", "-q", "-b", "fern/work", second.string(), "main"});
    // Git lists branches sorted by name, so the whole text can be compared at the end.
    auto branches = [&] {
        return Subprocess::run("/usr/bin/git", {"branch", "--format=%(refname:short)"}, repo.string(),
                               std::nullopt, std::nullopt, 30)
            .text();
    };

    UUID kept = made(create(newTask(project, "kept")));
    change(kept, [&](TaskRecord& task) {
        task.state = TaskState::stopped;
        task.worktree = second.string();
        task.branch = "fern/work";
    });
    // Its branch is checked out in the worktree that stays: git refuses, and so does the deletion.
    Receipt refused = command(CommandOp{CommandOp::deleteTask{kept, false, true}});
    EXPECT_FALSE(refused.ok);
    // Git's own words come after this prefix and may differ between its releases, so only the
    // start is compared.
    EXPECT_EQ(refused.message.rfind("git branch: ", 0), 0u) << refused.message;
    EXPECT_TRUE(hasTask(kept));
    // With both flags off, the deletion removes just the record and leaves the folder and its
    // branch, which the last task of this test then takes over.
    made(CommandOp{CommandOp::deleteTask{kept, false, false}});
    EXPECT_TRUE(std::filesystem::exists(second));
    EXPECT_NE(branches().find("fern/work"), std::string::npos);

    // A branch of an earlier attempt whose worktree is gone is deleted without the worktree flag.
    git(repo, {"branch", "fern/old"});
    UUID old = made(create(newTask(project, "old")));
    change(old, [&](TaskRecord& task) {
        task.state = TaskState::stopped;
        task.history = {PastAttempt{1, "fern/old", (root.path / "worktrees" / "old").string(), "Stopped"}};
        task.attempt = 2;
    });
    made(CommandOp{CommandOp::deleteTask{old, false, true}});
    EXPECT_EQ(branches().find("fern/old"), std::string::npos);

    UUID id = made(create(newTask(project, "work")));
    change(id, [&](TaskRecord& task) {
        task.state = TaskState::failed;
        // The earlier attempt's worktree is known only from the history. Deleting with both flags
        // clears the folders of both attempts, removes `fern/work`, and leaves the branch `mine`
        // although a past attempt names it.
        task.history = {PastAttempt{1, "mine", first.string(), "Failed"}};
        task.attempt = 2;
        task.worktree = second.string();
        task.branch = "fern/work";
    });
    SyncReply before = sync({});
    made(CommandOp{CommandOp::deleteTask{id, true, true}});
    EXPECT_FALSE(std::filesystem::exists(first));
    EXPECT_FALSE(std::filesystem::exists(second));
    EXPECT_EQ(branches(), "main\nmine\n");
    EXPECT_EQ(sync({before.epoch, before.version, std::nullopt, 0}).removed, std::vector<UUID>{id});
}

TEST_F(EngineTests, DeleteRemovesTheRecordedWorktreeWhenGitNoLongerKnowsIt) {
    using Path = std::filesystem::path;
    struct Case {
        const char* name;
        std::function<void(const Path& repo, const Path& worktree)> loss;
    };
    auto moveAway = [&](const Path& repo, const Path&) {
        // The worktree's `.git` file now points to a folder that is gone, so no git command can
        // remove it; the engine has to delete the recorded folder itself.
        std::filesystem::rename(repo, root.path / "moved-away");
    };
    auto loseRecord = [](const Path& repo, const Path& worktree) {
        // Git names its record of a worktree after the folder, so this removes exactly that record
        // while the repository and the worktree's files stay.
        std::filesystem::remove_all(repo / ".git" / "worktrees" / worktree.filename());
    };
    for (const Case& c : {Case{"repository-gone", moveAway}, Case{"record-lost", loseRecord}}) {
        auto repo = makeRepo(c.name);
        UUID project = addProject(repo);
        auto worktree = root.path / "worktrees" / c.name;
        git(repo, {"worktree", "add", "-q", "-b", std::string("fern/") + c.name, worktree.string(), "main"});
        UUID id = made(create(newTask(project, "work")));
        change(id, [&](TaskRecord& task) {
            task.state = TaskState::stopped;
            task.worktree = worktree.string();
            task.branch = std::string("fern/") + c.name;
        });
        c.loss(repo, worktree);
        Receipt receipt = command(CommandOp{CommandOp::deleteTask{id, true, true}});
        EXPECT_TRUE(receipt.ok) << c.name << ": " << receipt.message;
        EXPECT_FALSE(std::filesystem::exists(worktree)) << c.name;
        EXPECT_FALSE(hasTask(id)) << c.name;
    }
    // Only the second repository is still at its path, so only there can the branch be looked for.
    // It is gone even though Git had lost the worktree.
    auto lost = Subprocess::run("/usr/bin/git", {"branch", "--list", "fern/record-lost"},
                                (root.path / "record-lost").string(), std::nullopt, std::nullopt, 30);
    EXPECT_EQ(lost.text(), "");
}

TEST_F(EngineTests, ResumeOfAnIntegrationReadsTheTaskAgainAfterGit) {
    auto repo = makeRepo("repo");
    UUID project = addProject(repo);
    auto folder = root.path / "combined";
    git(repo, {"worktree", "add", "-q", "-b", "fern/combine", folder.string(), "main"});
    UUID id = integration(project, folder);
    change(id, [&](TaskRecord& task) { task.branch = "fern/combine"; });
    GitHold hold(*engine);
    std::future<Receipt> resumed = later(CommandOp{CommandOp::resume{id}});
    // With both flags off the deletion needs no Git and finishes while the queue is held; with
    // them on it would queue behind the hold, and this call would wait forever.
    made(CommandOp{CommandOp::deleteTask{id, false, false}});
    hold.release();
    EXPECT_EQ(resumed.get().message, "That task no longer exists");
    EXPECT_FALSE(hasTask(id));
    // Looks at the stored rows too: had the resume saved the copy it read before waiting for Git,
    // the deleted task would be back.
    auto rows = on([&] { return inside().stored().tasks(); });
    EXPECT_TRUE(
        std::none_of(rows.begin(), rows.end(), [&](const TaskRecord& task) { return task.id == id; }));
}

TEST_F(EngineTests, ResumeOfAnIntegrationNamesItsConflicts) {
    auto repo = makeRepo("repo");
    UUID project = addProject(repo);
    auto write = [](const std::filesystem::path& dir, const std::string& text) {
        std::ofstream(dir / "a.txt") << text;
        std::ofstream(dir / "b.txt") << text;
    };
    write(repo, "base\n");
    git(repo, {"add", "-A"});
    git(repo, {"commit", "-q", "-m", "base"});
    auto folder = root.path / "combined";
    git(repo, {"worktree", "add", "-q", "-b", "fern/combine", folder.string(), "main"});
    // Both sides now change the same line of both files from a common base, so merging one into
    // the other must conflict in each.
    write(repo, "main\n");
    git(repo, {"commit", "-q", "-am", "main"});
    write(folder, "side\n");
    git(folder, {"commit", "-q", "-am", "side"});
    // Run directly because it is expected to fail: its status is wanted, and 1 is what Git gives
    // for a merge that stopped at conflicts. The name and address are passed along, so the
    // machine's own Git settings do not matter.
    auto merge = Subprocess::run(
        "/usr/bin/git", {"-c", "user.name=Test", "-c", "user.email=test@example.com", "merge", "-q", "main"},
        folder.string(), std::nullopt, std::nullopt, 30);
    ASSERT_EQ(merge.status, 1) << merge.errorText();

    UUID id = integration(project, folder);
    change(id, [&](TaskRecord& task) { task.branch = "fern/combine"; });
    EXPECT_EQ(command(CommandOp{CommandOp::resume{id}}).message,
              "Resolve the conflicts in the worktree first: a.txt, b.txt");
    EXPECT_EQ(taskOf(id).state, TaskState::stopped);

    // Where no git may run, nothing is known to be resolved: the refusal is told.
    auto record = repo / ".git" / "worktrees" / "combined" / "ORIG_HEAD";
    std::filesystem::remove(record);
    // Reading this file would never end, so the engine must refuse before it lets Git near it, and
    // must not take the unanswered question for a clean worktree.
    std::filesystem::create_symlink("/dev/zero", record);
    EXPECT_THAT(command(CommandOp{CommandOp::resume{id}}).message,
                ::testing::StartsWith("A file Git reads in this repository is a link or a special file"));
    EXPECT_EQ(taskOf(id).state, TaskState::stopped);
    std::filesystem::remove(record);

    // The link had to go before Git could run here again. Aborting the merge leaves no conflicts,
    // so the same command now goes through.
    git(folder, {"merge", "--abort"});
    EXPECT_TRUE(command(CommandOp{CommandOp::resume{id}}).ok);
    TaskRecord task = taskOf(id);
    EXPECT_EQ(task.state, TaskState::queued);
    // No message to go on is added, as an agent's task would get: an integration has no agent to
    // read it.
    EXPECT_TRUE(task.queued.empty());
    EXPECT_EQ(itemsOf(id).back().text, "Resumed by you.");
}

TEST_F(EngineTests, AgentRefreshRunsTheSixChecksTogetherOffTheEngine) {
    auto held = std::make_shared<HeldProbe>();
    // The probe is shared with the checks, so it stays alive for as long as any of them may still
    // run. It is set while the engine is closed or about to close, so the next one opened uses it.
    probe = [held](AgentKind kind, const AgentConfig& config) { return held->check(kind, config); };
    close();
    storeSettings([](HostSettings& settings) { settings.agents["claude"].path = "/opt/claude"; });
    open();
    auto kinds = [](const std::vector<AgentStatus>& list) {
        std::vector<AgentKind> found;
        for (const AgentStatus& status : list)
            found.push_back(status.kind);
        return found;
    };
    HostInfo info = on([&] { return engine->info(); });
    EXPECT_EQ(kinds(info.agents),
              (std::vector<AgentKind>{AgentKind::codex, AgentKind::claude, AgentKind::gcode, AgentKind::dsh,
                                      AgentKind::opencode, AgentKind::mock}));
    EXPECT_EQ(info.agents[1].path, "/opt/claude");
    EXPECT_EQ(info.agents[0].version, "1.0");
    // The engine keeps no limit for Codex: the one its check carried is not shown.
    EXPECT_FALSE(info.agents[0].limit);

    // A refresh that finds the same as before must not take a new change version, or each one
    // would make clients fetch the agents again.
    std::int64_t unchanged = version();
    made(CommandOp{CommandOp::refreshAgents{}});
    EXPECT_EQ(version(), unchanged);

    // No check is running at this point, as the last refresh has already answered, so the field
    // can be written without the probe's mutex.
    held->version = "2.0";
    held->hold();
    // Not awaited yet: its checks cannot finish before `answer`.
    std::future<Receipt> refresh = later(CommandOp{CommandOp::refreshAgents{}});
    // All six held at once shows that they run side by side. The sync right after is answered
    // while they wait, which shows that they do not occupy the engine; it still gives the old
    // versions.
    EXPECT_TRUE(held->waitingTogether(6));
    SyncReply meanwhile = sync({});
    EXPECT_EQ(meanwhile.host.agents[0].version, "1.0");
    held->answer();
    EXPECT_TRUE(refresh.get().ok);
    // Six statuses changed under a single change version, so clients get them in one step.
    EXPECT_EQ(version(), unchanged + 1);
    for (const AgentStatus& status : sync({}).host.agents)
        EXPECT_EQ(status.version, "2.0");

    UsageLimit limit;
    limit.usedPercent = 40;
    limit.resetsAt = clock.adding(3600);
    storeRecords([&](Store& store) { store.save(std::map<std::string, UsageLimit>{{"claude", limit}}); });
    // A limit the engine keeps itself is shown with the agent, unlike the one that came with the
    // Codex check above.
    EXPECT_EQ(on([&] { return engine->info(); }).agents[1].limit, limit);
}

TEST_F(EngineTests, CreationKeepsOnlyLimitsStillInForce) {
    auto limit = [](bool reached, std::optional<Date> resetsAt) {
        UsageLimit value;
        value.reached = reached;
        value.resetsAt = resetsAt;
        return value;
    };
    // Codex alone passes: its limit is not yet reached and resets a minute from now. The others
    // fail one condition each: already reached, no reset time, reset a minute ago, reset at this
    // very moment, and a name that belongs to no agent.
    std::map<std::string, UsageLimit> saved{{"codex", limit(false, clock.adding(60))},
                                            {"claude", limit(true, clock.adding(60))},
                                            {"gcode", limit(false, std::nullopt)},
                                            {"dsh", limit(false, clock.adding(-60))},
                                            {"mock", limit(false, clock)},
                                            {"nobody", limit(false, clock.adding(60))}};
    storeRecords([&](Store& store) { store.save(saved); });
    std::vector<AgentKind> held;
    for (AgentKind kind : allCases<AgentKind>())
        if (on([&] { return inside().limit(kind); })) held.push_back(kind);
    EXPECT_EQ(held, std::vector<AgentKind>{AgentKind::codex});
    // The engine only passes over the others; their stored entries stay as they were.
    EXPECT_EQ(on([&] { return inside().stored().limits(); }), saved);
}

TEST_F(EngineTests, RecoveryRepairsApprovalsChecksAndGroups) {
    UUID project = addProject(makeRepo("repo"));
    auto pending = [&] {
        return Approval::make(ApprovalKind::command, "ls", "/", "look", {}, "", clock.adding(900), 1,
                              UUID::random(), clock);
    };
    UUID stopped = made(create(newTask(project, "stopped")));
    UUID asking = made(create(newTask(project, "asking")));
    UUID turned = made(create(newTask(project, "turned")));
    UUID checking = made(create(newTask(project, "checking")));
    auto group = [&](Store& store, MinePhase phase, bool paused) {
        auto record =
            MineGroup::make(UUID::random(), project, "g", "p", {}, 0, AccessMode::supervised, clock);
        record.phase = phase;
        record.paused = paused;
        record.version = store.bump();
        store.save(record);
        return record;
    };
    // The engine ended while they were under way.
    TaskRecord before;
    UUID mining;
    MineGroup restingBefore, reviewingBefore;
    storeRecords([&](Store& store) {
        // A resting task with an approval left over: only the approval may change. The version
        // rises so that clients fetch it, while state, note, activity and revision stay and no
        // item is added.
        before = rewrite(store, stopped, [&](TaskRecord& task) {
            task.state = TaskState::stopped;
            task.note = "kept";
            task.activity = "idle";
            task.approval = pending();
        });
        rewrite(store, asking, [&](TaskRecord& task) {
            task.state = TaskState::waitingApproval;
            task.worktree = "/nowhere";
            task.approval = pending();
        });
        // Also cut off while starting, like the one in the restart test that went back to the
        // queue, but with a turn behind it. That turn decides: there is a session to continue, so
        // the task needs the user.
        rewrite(store, turned, [&](TaskRecord& task) {
            task.state = TaskState::starting;
            task.turns = 1;
        });
        // Cut-off checks clear the activity but keep the note, and leave no verification behind.
        rewrite(store, checking, [&](TaskRecord& task) {
            task.state = TaskState::verifying;
            task.note = "note stays";
            task.activity = "Running checks";
        });
        // Only a group that was mining and not paused was really working; it is paused with a
        // note. The one already paused and the one waiting for the user's review must come back
        // equal in every field, the version included.
        mining = group(store, MinePhase::mining, false).id;
        restingBefore = group(store, MinePhase::mining, true);
        reviewingBefore = group(store, MinePhase::userReview, false);
    });
    auto groupOf = [&](const UUID& id) {
        for (const MineGroup& record : sync({}).groups)
            if (record.id == id) return record;
        throw std::out_of_range("no group " + id.string());
    };

    TaskRecord task = taskOf(stopped);
    EXPECT_EQ(task.state, TaskState::stopped);
    EXPECT_EQ(task.note, "kept");
    EXPECT_EQ(task.activity, "idle");
    EXPECT_EQ(task.revision, before.revision);
    EXPECT_GT(task.version, before.version);
    EXPECT_EQ(task.approval->state, ApprovalState::invalidated);
    EXPECT_EQ(itemsOf(stopped).size(), 1u);

    const std::string cutOff =
        "The Host restarted while this task was in progress. Its worktree is intact. Resume "
        "to continue the same agent session.";
    for (UUID id : {asking, turned}) {
        task = taskOf(id);
        EXPECT_EQ(task.state, TaskState::attention);
        EXPECT_EQ(task.note, cutOff);
        EXPECT_TRUE(task.unread);
        EXPECT_EQ(itemsOf(id).back().status, ItemStatus::failed);
    }
    EXPECT_EQ(taskOf(asking).approval->state, ApprovalState::invalidated);

    task = taskOf(checking);
    EXPECT_EQ(task.state, TaskState::reviewReady);
    EXPECT_EQ(task.note, "note stays");
    EXPECT_EQ(task.activity, "");
    EXPECT_FALSE(task.verification);

    MineGroup paused = groupOf(mining);
    EXPECT_TRUE(paused.paused);
    EXPECT_TRUE(paused.unread);
    EXPECT_EQ(paused.revision, 1);
    EXPECT_EQ(paused.note, "The Host restarted while this group was working. Resume to continue.");
    EXPECT_EQ(groupOf(restingBefore.id), restingBefore);
    EXPECT_EQ(groupOf(reviewingBefore.id), reviewingBefore);
}

TEST_F(EngineTests, MineSeatTasksAreRefusedTheirOwnControls) {
    UUID project = addProject(makeRepo("repo"));
    UUID id = made(create(newTask(project, "seat")));
    change(id, [&](TaskRecord& task) {
        task.state = TaskState::reviewReady;
        // No group with this id exists. The refusal depends only on the task having a group at
        // all.
        task.group = UUID::random();
    });
    using Op = CommandOp;
    std::vector<std::pair<std::string, Op>> refused{
        {"accept", Op{Op::accept{id}}},
        {"rename", Op{Op::rename{id, "new"}}},
        {"resume", Op{Op::resume{id}}},
        {"retry", Op{Op::retry{id}}},
        {"verify", Op{Op::verify{id}}},
        {"delete", Op{Op::deleteTask{id, false, false}}},
        {"message", Op{Op::sendMessage{id, "hi"}}},
        {"archive", Op{Op::flag{id, std::nullopt, true, std::nullopt}}},
        {"unarchive", Op{Op::flag{id, std::nullopt, false, std::nullopt}}},
    };
    for (auto& [name, op] : refused)
        EXPECT_EQ(command(op).message, mineRefusal) << name;
    // Of the flags only the archive one belongs to the group, in either direction; pinning still
    // works on a seat.
    EXPECT_TRUE(command(Op{Op::flag{id, true, std::nullopt, false}}).ok);
    EXPECT_TRUE(taskOf(id).pinned);
    // Both fail here or not for reasons of their own. All that counts is that they are not turned
    // away for belonging to a group, since approvals and switching back are settled on the task
    // itself.
    for (Op op : {Op{Op::decide{id, UUID::random(), true}}, Op{Op::switchBack{id}}})
        EXPECT_NE(command(op).message, mineRefusal);
}

TEST_F(EngineTests, RenameAndFlag) {
    UUID project = addProject(makeRepo("repo"));
    UUID id = made(create(newTask(project, "work")));
    EXPECT_EQ(command(CommandOp{CommandOp::rename{id, " \n "}}).message, "A task needs a title.");
    std::string title;
    // 200 characters of two bytes each. The title keeps 120 characters, which are 240 bytes, so a
    // cut counted in bytes would be noticed.
    for (int i = 0; i < 200; ++i)
        title += "\u00e9";
    made(CommandOp{CommandOp::rename{id, "\n" + title + " "}});
    EXPECT_EQ(taskOf(id).title, title.substr(0, 240));

    std::int64_t before = taskOf(id).version;
    // A flag command that sets nothing still saves the task under a new version.
    made(CommandOp{CommandOp::flag{id, std::nullopt, std::nullopt, std::nullopt}});
    EXPECT_GT(taskOf(id).version, before);

    struct Case {
        TaskState state;
        std::int64_t turns;
        std::optional<TaskState> archived; ///< absent: refused
    };
    // Archiving takes a queued task out of the queue: with no turn yet it ends as cancelled, with
    // turns behind it as stopped. One that has ended keeps its state, and a running one is
    // refused.
    for (const Case& c :
         {Case{TaskState::running, 1, std::nullopt}, Case{TaskState::queued, 0, TaskState::cancelled},
          Case{TaskState::queued, 2, TaskState::stopped}, Case{TaskState::failed, 1, TaskState::failed}}) {
        auto edit = [&](TaskRecord& task) {
            task.state = c.state;
            task.turns = c.turns;
            task.archived = false;
        };
        // The running case needs a session opened after the edit; written only into the store, it
        // would be recovered to attention before the command came.
        if (c.state == TaskState::running)
            running(id, [&](TaskRecord& task) {
                task.turns = c.turns;
                task.archived = false;
            });
        else
            change(id, edit);
        std::int64_t revision = taskOf(id).revision;
        Receipt receipt = command(CommandOp{CommandOp::flag{id, std::nullopt, true, std::nullopt}});
        TaskRecord task = taskOf(id);
        if (!c.archived) {
            EXPECT_EQ(receipt.message, "Stop the task before archiving it.");
            EXPECT_FALSE(task.archived);
            // Taking the archive mark away is allowed while the task runs; only setting it is
            // refused.
            EXPECT_TRUE(command(CommandOp{CommandOp::flag{id, std::nullopt, false, std::nullopt}}).ok);
            continue;
        }
        EXPECT_TRUE(receipt.ok) << receipt.message;
        EXPECT_TRUE(task.archived);
        EXPECT_EQ(task.state, *c.archived);
        // The revision counts changes of state: queued to stopped adds one, while archiving a
        // failed task adds none.
        EXPECT_EQ(task.revision, revision + (c.state == *c.archived ? 0 : 1));
    }
}

TEST_F(EngineTests, NewTasksGetTheBudgetOfTheirAgent) {
    UUID project = addProject(makeRepo("repo"));
    changeSettings([](HostSettings& settings) {
        settings.defaultBudget = 5;
        settings.defaultSpend = 2;
    });
    struct Case {
        AgentKind agent;
        std::string model;
        std::optional<double> budget;
        bool outputLimit;
        std::optional<double> points, answers, dollars;
    };
    // Each agent takes one kind of budget: points, answers or dollars. What is asked for is
    // brought into range: 0.01 points become 0.1, 2000 answers become 1000, and 0.001 dollars
    // become 0.01. A negative figure means none. The output switch governs only the default, since
    // 2000 answers count with it off, and a free model gets no dollars.
    const std::vector<Case> cases{
        {AgentKind::codex, "", std::nullopt, true, 5, std::nullopt, std::nullopt},
        {AgentKind::claude, "", 0.01, true, 0.1, std::nullopt, std::nullopt},
        {AgentKind::mock, "", std::nullopt, true, 5, std::nullopt, std::nullopt},
        {AgentKind::dsh, "", std::nullopt, true, std::nullopt, 5, std::nullopt},
        {AgentKind::dsh, "", std::nullopt, false, std::nullopt, std::nullopt, std::nullopt},
        {AgentKind::dsh, "", 2000, false, std::nullopt, 1000, std::nullopt},
        {AgentKind::opencode, "opencode/big-pickle-free", std::nullopt, true, std::nullopt, std::nullopt,
         std::nullopt},
        {AgentKind::opencode, "anthropic/claude-sonnet", 0.001, true, std::nullopt, std::nullopt, 0.01},
        {AgentKind::opencode, "anthropic/claude-sonnet", std::nullopt, true, std::nullopt, std::nullopt, 2},
        {AgentKind::opencode, "anthropic/claude-sonnet", -1, true, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        changeSettings([&](HostSettings& settings) { settings.defaultOutputLimit = c.outputLimit; });
        NewTask request = newTask(project, "x");
        request.agent = c.agent;
        request.model = c.model;
        request.budget = c.budget;
        TaskRecord task = taskOf(made(create(request)));
        std::string name = std::string(rawValue(c.agent)) + " " + c.model;
        EXPECT_EQ(task.budget ? std::optional(task.budget->points) : std::nullopt, c.points) << name;
        EXPECT_EQ(task.output ? std::optional(task.output->answers) : std::nullopt, c.answers) << name;
        EXPECT_EQ(task.spend ? std::optional(task.spend->limit) : std::nullopt, c.dollars) << name;
        if (task.spend) {
            // The step is what a later resume adds to the limit, so it has to begin as the whole
            // budget.
            EXPECT_EQ(task.spend->step, task.spend->limit);
        }
        if (task.output) {
            EXPECT_EQ(task.output->step, task.output->answers);
        }
    }

    NewTask harness = newTask(project, "x");
    harness.agent = AgentKind::dsh;
    auto offered = settings().models(AgentKind::dsh, {});
    // With no model named, this agent takes the first one the settings offer, or none if they
    // offer none; a model that is named is kept as it stands.
    EXPECT_EQ(taskOf(made(create(harness))).model, offered.empty() ? "" : offered.front());
    harness.model = "chosen";
    EXPECT_EQ(taskOf(made(create(harness))).model, "chosen");
}

TEST_F(EngineTests, MessagesQueueEndedTasksAgainAndWaitInBusyOnes) {
    UUID project = addProject(makeRepo("repo"));
    UUID id = made(create(newTask(project, "work")));
    auto message = [&](const std::string& text) {
        return command(CommandOp{CommandOp::sendMessage{id, text}});
    };
    // The folder need not exist: sending a message asks only whether a worktree is recorded, while
    // resume looks for the folder itself.
    running(id, [&](TaskRecord& task) {
        task.turns = 1;
        task.worktree = "/somewhere";
    });
    EXPECT_TRUE(message("later").ok);
    EXPECT_EQ(taskOf(id).state, TaskState::running);
    // The item is marked because the message has to wait for the turn under way. On a task that is
    // queued again by the message, the detail stays empty.
    EXPECT_EQ(itemsOf(id).back().detail, "Queued");

    change(id, [&](TaskRecord& task) {
        task.state = TaskState::reviewReady;
        task.archived = true;
        task.acceptedUnverified = true;
        task.note = "Review · unverified";
        task.activity = "";
    });
    std::int64_t revision = taskOf(id).revision;
    // A message to an ended task sends it back to work, so everything that described its finished
    // state has to go: the archive mark, the unverified acceptance, the note. All of it counts as
    // one revision.
    EXPECT_TRUE(message("again").ok);
    TaskRecord task = taskOf(id);
    EXPECT_EQ(task.state, TaskState::queued);
    EXPECT_EQ(task.revision, revision + 1);
    EXPECT_EQ(task.activity, "Waiting to start");
    EXPECT_EQ(task.note, "");
    EXPECT_FALSE(task.archived);
    EXPECT_FALSE(task.acceptedUnverified);
    EXPECT_EQ(itemsOf(id).back().detail, "");

    running(id);
    made(CommandOp{CommandOp::stop{id}});
    ASSERT_EQ(taskOf(id).state, TaskState::stopping);
    EXPECT_EQ(message("x").message, "The task is stopping. Try again in a moment.");
    change(id, [&](TaskRecord& task) {
        task.state = TaskState::failed;
        task.worktree.clear();
    });
    EXPECT_EQ(message("x").message, "This task has no worktree. Retry it to start again.");
    UUID combined = integration(project, root.path);
    EXPECT_EQ(command(CommandOp{CommandOp::sendMessage{combined, "x"}}).message,
              "An integration has no agent to message.");
}

TEST_F(EngineTests, ResumeGrantsAUsedUpBudgetOnce) {
    UUID project = addProject(makeRepo("repo"));
    auto folder = root.path / "wt";
    std::filesystem::create_directories(folder);
    UUID id = made(create(newTask(project, "work")));
    // States that resume refuses: work still ahead or under way, and results that are already
    // there.
    for (TaskState state :
         {TaskState::running, TaskState::queued, TaskState::reviewReady, TaskState::accepted}) {
        if (state == TaskState::running)
            running(id);
        else
            change(id, [&](TaskRecord& task) { task.state = state; });
        EXPECT_EQ(command(CommandOp{CommandOp::resume{id}}).message,
                  "This task cannot be resumed right now.");
    }

    struct Case {
        std::string name;
        std::function<void(TaskRecord&)> setUp;
        std::string note;
        std::function<void(const TaskRecord&)> check;
    };
    const std::vector<Case> cases{
        {"never had a turn", [](TaskRecord&) {}, "Resumed by you.",
         [](const TaskRecord& task) { EXPECT_EQ(task.queued, std::vector<std::string>{task.prompt}); }},
        {"messages wait",
         [](TaskRecord& task) {
             task.turns = 3;
             task.queued = {"first", "second"};
         },
         "Resumed by you.",
         [](const TaskRecord& task) {
             EXPECT_EQ(task.queued, (std::vector<std::string>{"first", "second"}));
         }},
        {"handed off",
         [&](TaskRecord& task) {
             task.budget = UsageBudget{5, 5, clock};
             // The budget is spent, but the task has been handed to another agent since, so
             // resuming grants nothing: the spent figure stays at 5 and the note names no budget.
             task.handoff = Handoff{AgentKind::codex, "", clock, Handoff::Reason::budget, std::nullopt};
         },
         "Resumed by you.", [](const TaskRecord& task) { EXPECT_EQ(task.budget->spent, 5); }},
        {"spend reached",
         [&](TaskRecord& task) {
             task.agent = AgentKind::opencode;
             task.model = "anthropic/claude-sonnet";
             task.spend = SpendBudget::make(2.5);
             // The limit grows by its step, 2.5 to 5, and the mark of having reached it is
             // cleared; a mark left in place would count the new budget as used up.
             task.spend->reachedAt = clock;
         },
         "Resumed by you, with another " + SpendBudget::label(2.5) + " budget.",
         [](const TaskRecord& task) {
             EXPECT_EQ(task.spend->limit, 5);
             EXPECT_FALSE(task.spend->reachedAt);
         }},
        {"spent past the limit",
         [&](TaskRecord& task) {
             task.agent = AgentKind::opencode;
             task.model = "anthropic/claude-sonnet";
             task.spend = SpendBudget::make(1);
             // Spending ran past the limit of 1 to 6. Adding the step to the old limit would give
             // 2, used up at once, so it is added to what was spent: 7.
             task.spend->spent = 6;
             task.spend->reachedAt = clock;
         },
         "Resumed by you, with another " + SpendBudget::label(1) + " budget.",
         [](const TaskRecord& task) {
             EXPECT_EQ(task.spend->limit, 7);
             EXPECT_FALSE(task.spend->reachedAt);
         }},
        {"output reached",
         [&](TaskRecord& task) {
             task.agent = AgentKind::dsh;
             task.budget = UsageBudget{5, 5, clock};
             // The output limit of 2 answers grows to 4. The points are renewed as well, though
             // the note speaks only of the output.
             task.output = OutputBudget::make(2);
             task.output->reachedAt = clock;
         },
         "Resumed by you. It may write as much again.",
         [](const TaskRecord& task) {
             EXPECT_EQ(task.output->answers, 4);
             EXPECT_EQ(task.budget->spent, 0);
         }},
    };
    for (const Case& c : cases) {
        change(id, [&](TaskRecord& task) {
            // Each case starts from a new record under the same id, so nothing carries over from
            // the one before; only the timeline goes on growing.
            task = TaskRecord::make(id, project, TaskKind::agent, "t", "the prompt", AgentKind::mock, "",
                                    AccessMode::supervised, clock);
            task.state = TaskState::attention;
            task.note = "needs you";
            task.worktree = folder.string();
            c.setUp(task);
        });
        ASSERT_TRUE(command(CommandOp{CommandOp::resume{id}}).ok) << c.name;
        TaskRecord task = taskOf(id);
        EXPECT_EQ(task.state, TaskState::queued) << c.name;
        EXPECT_EQ(task.note, "") << c.name;
        EXPECT_EQ(task.activity, "Waiting to start") << c.name;
        EXPECT_EQ(itemsOf(id).back().text, c.note) << c.name;
        c.check(task);
    }
}

TEST_F(EngineTests, EditingAndRemovingProjects) {
    UUID project = addProject(makeRepo("repo"));
    Project edit = projectOf(project);
    edit.name = "  ";
    edit.testCommand = " make test \n";
    edit.setupCommand = "";
    edit.path = "/elsewhere";
    storeRecords([&](Store& store) {
        Project record = store.projects().at(0);
        // Put into the store first, so that the empty setup command in the edit has something to
        // clear; otherwise its check would pass even if the field were ignored.
        record.setupCommand = "npm ci";
        record.version = store.bump();
        store.save(record);
    });
    made(CommandOp{CommandOp::updateProject{edit}});
    Project stored = projectOf(project);
    // The blank name from the edit is not taken over, and the path in the edit is ignored too: a
    // project stays where it was added.
    EXPECT_EQ(stored.name, "repo");
    EXPECT_EQ(stored.testCommand, "make test");
    EXPECT_EQ(stored.setupCommand, "");
    EXPECT_NE(stored.path, "/elsewhere");

    // A name is cut to as many characters as a title keeps.
    std::string name;
    for (int i = 0; i < 1'000'000 / 2; ++i)
        name += "\u00e9";
    edit.name = name;
    made(CommandOp{CommandOp::updateProject{edit}});
    // Compared inside EXPECT_TRUE with the size as its message, so that a failure does not print
    // up to a million bytes. The 120 characters kept are 240 bytes.
    EXPECT_TRUE(projectOf(project).name == name.substr(0, 240)) << projectOf(project).name.size() << " bytes";

    UUID id = made(create(newTask(project, "asking")));
    // A task that waits for an approval counts as running when its project is to be removed.
    askApproval(id);
    EXPECT_EQ(command(CommandOp{CommandOp::removeProject{project}}).message,
              "Stop this project's running tasks first.");
    change(id, [&](TaskRecord& task) { task.state = TaskState::stopped; });
    made(CommandOp{CommandOp::removeProject{project}});
    EXPECT_EQ(command(CommandOp{CommandOp::updateProject{edit}}).message, "That project no longer exists");
    EXPECT_TRUE(tasks().empty());
}

TEST_F(EngineTests, IntegrationCombinesFinishedTasksOldestFirst) {
    UUID project = addProject(makeRepo("repo"));
    auto finished = [&](const std::string& title, double age, std::string head) {
        UUID id = made(create(newTask(project, title)));
        change(id, [&](TaskRecord& task) {
            task.title = title;
            task.createdAt = clock.adding(-age);
            task.state = TaskState::reviewReady;
            // The head decides whether there is anything to combine: "Empty" below gets its base
            // as head and so has no saved changes.
            task.result = ResultInfo{"base", head, 1, 1, 0};
        });
        return id;
    };
    UUID newer = finished("Newer", 10, "n");
    UUID older = finished("Older", 20, "o");
    UUID empty = finished("Empty", 30, "base");
    std::vector<UUID> seven;
    // Seven ids that do not exist are refused for their number, so the count comes before the
    // lookup.
    for (int i = 0; i < 7; ++i)
        seven.push_back(UUID::random());
    EXPECT_EQ(command(CommandOp{CommandOp::integrate{project, seven, ""}}).message,
              "Choose between two and six finished tasks to combine.");
    EXPECT_EQ(command(CommandOp{CommandOp::integrate{project, {newer, empty}, ""}}).message,
              "Only finished tasks with saved changes can be combined.");
    EXPECT_EQ(command(CommandOp{CommandOp::integrate{UUID::random(), {newer, older}, ""}}).message,
              "That project no longer exists");

    // Four entries name two tasks; repeats are dropped, and the title made for the blank one
    // counts what is left. The sources are ordered by creation, the task made 20 seconds ago
    // before the one made 10 seconds ago, not as they were given.
    UUID id = made(CommandOp{CommandOp::integrate{project, {newer, older, newer, newer}, " \n"}});
    TaskRecord task = taskOf(id);
    EXPECT_EQ(task.kind, TaskKind::integration);
    EXPECT_EQ(task.title, "Combine 2 results");
    EXPECT_EQ(task.prompt, "\u2022 Older\n\u2022 Newer");
    EXPECT_EQ(task.sources, (std::vector<UUID>{older, newer}));
    EXPECT_EQ(task.state, TaskState::queued);
    EXPECT_EQ(task.activity, "Waiting to start");
    auto items = itemsOf(id);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].text, "Combining:\n\u2022 Older\n\u2022 Newer");
    EXPECT_EQ(command(CommandOp{CommandOp::retry{id}}).message,
              "Create a new integration instead of retrying this one.");
}

TEST_F(EngineTests, RetryGoesBackToTheFirstAgentWithFreshBudgets) {
    UUID project = addProject(makeRepo("repo"));
    UUID id = made(create(newTask(project, "the prompt")));
    // A task that was handed over and used up every kind of budget, with a message, a result and a
    // worktree left behind; each field here is checked below for whether it is dropped, reset or
    // moved into the history.
    change(id, [&](TaskRecord& task) {
        task.state = TaskState::attention;
        task.agent = AgentKind::gcode;
        task.model = "fallback";
        task.handoff = Handoff{AgentKind::codex, "gpt-5", clock, Handoff::Reason::limit, std::nullopt};
        task.budget = UsageBudget{10, 10, clock};
        task.spend = SpendBudget::make(3);
        task.output = OutputBudget::make(2);
        task.worktree = "/worktrees/one";
        task.branch = "fern/one";
        task.turns = 4;
        task.queued = {"left"};
        task.result = ResultInfo{"a", "b", 1, 1, 1};
    });
    made(CommandOp{CommandOp::retry{id}});
    TaskRecord task = taskOf(id);
    // The handoff holds the agent and model the task began with, and retry goes back to them.
    // Codex counts in points, so the 10 points return unspent and the other two budgets disappear.
    EXPECT_EQ(task.agent, AgentKind::codex);
    EXPECT_EQ(task.model, "gpt-5");
    EXPECT_FALSE(task.handoff);
    EXPECT_EQ(task.budget, (UsageBudget{10, 0, std::nullopt}));
    EXPECT_FALSE(task.spend);
    EXPECT_FALSE(task.output);
    EXPECT_EQ(task.attempt, 2);
    // The message left in the queue is dropped: the new attempt begins from the prompt alone.
    EXPECT_EQ(task.queued, std::vector<std::string>{"the prompt"});
    EXPECT_TRUE(task.worktree.empty());
    EXPECT_FALSE(task.result);
    EXPECT_EQ(task.turns, 0);
    ASSERT_EQ(task.history.size(), 1u);
    EXPECT_EQ(task.history[0], (PastAttempt{1, "fern/one", "/worktrees/one", "Needs attention"}));
    auto items = itemsOf(id);
    ASSERT_GE(items.size(), 2u);
    // The note comes before the prompt of the new attempt, so it is second from the end.
    EXPECT_EQ(items[items.size() - 2].text,
              "Attempt 2 started in a fresh worktree. The earlier branch fern/one was kept.");
    EXPECT_EQ(items.back().kind, ItemKind::user);
    EXPECT_EQ(items.back().attempt, 2);

    // Its turn ends while Git is busy: it waits in finalizing to save its result.
    UUID generation = running(id);
    GitHold hold(*engine);
    // Spawned rather than run, as it cannot finish before the hold is released: handling the end
    // of a turn includes saving the result with Git.
    std::future<void> ended = asio::co_spawn(
        engine->executor(),
        inside().deliver(id, generation, AgentEvent{AgentEvent::turnEnded{TurnOutcome::completed, ""}}),
        asio::use_future);
    waitFor(id, [](const TaskRecord& task) { return task.state == TaskState::finalizing; });
    EXPECT_EQ(command(CommandOp{CommandOp::retry{id}}).message, "Stop the task before retrying it.");
    hold.release();
    ended.get();
}

TEST_F(EngineTests, SettingsKeepTheirQueueAndPhoneFields) {
    HostSettings before = this->settings();
    HostSettings next = before;
    next.maxActive = 3;
    // The pause and the remote fields are sent with other values than the ones in force. This
    // command must leave them alone, so they come back as before, while the fields it does own
    // change.
    next.queuePaused = !before.queuePaused;
    next.remoteAccess = true;
    next.remotePort = 5555;
    next.remoteRelay = !before.remoteRelay;
    // Below the shortest turn limit, so it is raised to 5.
    next.turnTimeoutMinutes = 1;
    std::int64_t v = version();
    made(CommandOp{CommandOp::updateSettings{next}});
    HostSettings after = this->settings();
    EXPECT_EQ(after.maxActive, 3);
    EXPECT_EQ(after.turnTimeoutMinutes, 5);
    EXPECT_EQ(after.queuePaused, before.queuePaused);
    EXPECT_EQ(after.remoteAccess, before.remoteAccess);
    EXPECT_EQ(after.remotePort, before.remotePort);
    EXPECT_EQ(after.remoteRelay, before.remoteRelay);
    EXPECT_GT(version(), v);
    EXPECT_EQ(on([&] { return inside().stored().settings(); }), after);
}

TEST_F(EngineTests, SettingsWithARelativeWorktreeRootAreRefused) {
    HostSettings before = this->settings();
    for (const char* root : {"wt", "-x", "../.."}) {
        HostSettings next = before;
        next.worktreeRoot = root;
        // A field that is fine on its own goes along, so that settings taken over in part would be
        // noticed.
        next.maxActive = 3;
        Receipt receipt = command(CommandOp{CommandOp::updateSettings{next}});
        EXPECT_FALSE(receipt.ok) << root;
        EXPECT_EQ(receipt.message, HostSettings::relativeRoot) << root;
        EXPECT_EQ(this->settings(), before) << root;
    }
}

TEST_F(EngineTests, AStartClearsTheIndexLockAGitOfTheDeadHostLeftInATasksWorktreeButNeverTheUsers) {
    auto repo = makeRepo("repo");
    UUID project = addProject(repo);
    auto folder = root.path / "worktrees" / "work";
    git(repo, {"worktree", "add", "-q", "-b", "fern/work", folder.string(), "main"});
    UUID id = made(create(newTask(project, "work")));
    change(id, [&](TaskRecord& task) {
        task.state = TaskState::reviewReady;
        task.worktree = folder.string();
        task.branch = "fern/work";
    });
    // Gives the id of a process that really ran and has been waited for, so the ledger below names
    // processes that have ended.
    auto exitedPid = [] {
        SpawnRequest request;
        request.executable = "/bin/true";
        request.output = SpawnRequest::Output::null;
        request.errors = SpawnRequest::Errors::null;
        ChildProcess exited(std::move(request));
        exited.wait();
        return exited.pid();
    };
    pid_t inRepo = exitedPid(), inWorktree = exitedPid();
    // The ledger and the locks are laid down while no engine is open; it is the next start that
    // reads them and clears up.
    close();
    // The ledger of a Host killed while its gits ran: one in the user's checkout ("worktree add"), one in
    // the task's worktree; the user's own commit holds the checkout's lock meanwhile.
    auto started = std::chrono::duration_cast<std::chrono::microseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count() -
                   60'000'000;
    std::vector<ChildLedger::Entry> left{{inRepo, started, inRepo, 1, "git", repo.string()},
                                         {inWorktree, started, inWorktree, 1, "git", folder.string()}};
    std::ofstream(data / "children.json") << toJsonText(left, DateChannel::store);
    auto usersLock = repo / ".git" / "index.lock";
    // A linked worktree keeps its index, and the lock on it, under the main repository's
    // `.git/worktrees`, not in its own folder. The two locks thus lie close together, and only the
    // second may go.
    auto tasksLock = repo / ".git" / "worktrees" / "work" / "index.lock";
    std::ofstream(usersLock) << "";
    std::ofstream(tasksLock) << "";
    open();
    EXPECT_TRUE(std::filesystem::exists(usersLock));
    EXPECT_FALSE(std::filesystem::exists(tasksLock));
}

TEST_F(EngineTests, DiffFollowsTheTaskState) {
    auto repo = makeRepo("repo");
    UUID project = addProject(repo);
    auto folder = root.path / "worktrees" / "work";
    git(repo, {"worktree", "add", "-q", "-b", "fern/work", folder.string(), "main"});
    std::string base = support::gitText(repo, {"rev-parse", "HEAD"});
    UUID id = made(create(newTask(project, "work")));
    running(id, [&](TaskRecord& task) {
        task.baseSHA = base;
        task.worktree = folder.string();
        task.branch = "fern/work";
    });
    auto diff = [&] { return std::get<Response::diff>(send(Request{Request::diff{id}}).value)._0; };
    auto paths = [](const DiffReply& reply) {
        std::vector<std::string> list;
        for (const FileDiff& file : reply.files)
            list.push_back(file.path);
        return list;
    };

    // Not committed and not even added: while the task runs, the diff shows the worktree as it is.
    std::ofstream(folder / "saved.txt") << "saved\n";
    DiffReply live = diff();
    EXPECT_TRUE(live.live);
    EXPECT_EQ(live.base, base);
    EXPECT_EQ(paths(live), std::vector<std::string>{"saved.txt"});

    git(folder, {"add", "-A"});
    git(folder, {"commit", "-q", "-m", "result"});
    std::string head = support::gitText(folder, {"rev-parse", "HEAD"});
    // Written after the commit, so it tells the two kinds of diff apart: a saved one ends at the
    // result's head and must not list it.
    std::ofstream(folder / "later.txt") << "later\n";
    running(id, [&](TaskRecord& task) { task.result = ResultInfo{base, head, 1, 1, 0}; });
    // A result from an earlier turn does not matter while the task is running; the worktree is
    // still what is shown.
    EXPECT_TRUE(diff().live);
    // Once the agent is not working, the saved result is shown instead, and a task waiting for an
    // approval counts as not working here.
    for (TaskState state : {TaskState::waitingApproval, TaskState::reviewReady}) {
        if (state == TaskState::waitingApproval)
            askApproval(id);
        else
            change(id, [&](TaskRecord& task) { task.state = state; });
        DiffReply saved = diff();
        EXPECT_FALSE(saved.live);
        EXPECT_EQ(saved.head, head);
        EXPECT_EQ(paths(saved), std::vector<std::string>{"saved.txt"});
    }

    // With neither a result nor a folder there is nothing to compare, so the reply names the base
    // and lists no files rather than failing.
    change(id, [&](TaskRecord& task) {
        task.state = TaskState::failed;
        task.result.reset();
        task.worktree = (root.path / "gone").string();
    });
    DiffReply gone = diff();
    EXPECT_FALSE(gone.live);
    EXPECT_EQ(gone.base, base);
    EXPECT_TRUE(gone.files.empty());

    // When the task's project is unknown, not even the base is given, and the request is still
    // answered with an empty reply.
    change(id, [&](TaskRecord& task) { task.projectID = UUID::random(); });
    DiffReply orphan = diff();
    EXPECT_EQ(orphan.base, "");
    EXPECT_FALSE(orphan.live);
}

} // namespace fb::test
