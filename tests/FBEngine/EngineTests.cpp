#include "EngineFixture.hpp"

#include "FBCore/HostError.hpp"

#include <fstream>

namespace fb::test {

namespace {

CommandOp create(NewTask task) {
    return CommandOp{CommandOp::createTask{std::move(task)}};
}

} // namespace

using EngineTests = EngineFixture;

TEST_F(EngineTests, FreshDirectoryHasDefaultsAndPlaceholderAgents) {
    EXPECT_TRUE(std::filesystem::is_directory(data / "logs"));
    EXPECT_TRUE(std::filesystem::exists(data / "fernbright.sqlite"));
    HostInfo info = on([&] { return engine->info(); });
    ASSERT_EQ(info.agents.size(), 6u);
    for (const AgentStatus& status : info.agents) {
        if (status.kind == AgentKind::mock) {
            EXPECT_FALSE(status.problem);
        } else {
            EXPECT_EQ(status.problem, "Checking…");
        }
    }
    EXPECT_EQ(info.build, "test");
    EXPECT_EQ(info.dataDirectory, data.string());
}

TEST_F(EngineTests, SecondEngineOnTheSameDirectoryFails) {
    EXPECT_THROW(Engine(Engine::Options{data, false, "test"}), HostError);
    SyncReply reply = sync({});
    EXPECT_TRUE(reply.full);
}

TEST_F(EngineTests, AddingProjectsFindsTheTopFolderOnce) {
    auto repo = makeRepo("Repo One");
    std::filesystem::create_directories(repo / "sub");
    UUID id = addProject(repo / "sub");
    Project project = on([&] { return engine->projects.at(id); });
    EXPECT_EQ(project.name, "Repo One");
    EXPECT_EQ(project.path, std::filesystem::canonical(repo).string());

    std::int64_t version = on([&] { return engine->store.version(); });
    EXPECT_EQ(made(CommandOp{CommandOp::addProject{"  " + repo.string() + "\n"}}), id);
    EXPECT_EQ(on([&] { return engine->store.version(); }), version);

    std::filesystem::create_directories(root / "plain");
    EXPECT_EQ(command(CommandOp{CommandOp::addProject{(root / "plain").string()}}).message,
              "That folder is not inside a Git repository");
}

TEST_F(EngineTests, CreatingTasksChecksEveryRequest) {
    UUID project = addProject(makeRepo("repo"));
    UUID first = made(create(newTask(project, "first task")));
    UUID integration = on([&] {
        TaskRecord task(UUID::random(), project, TaskKind::integration, "i", "p", AgentKind::mock, "",
                        AccessMode::supervised, clock);
        engine->save(task);
        return task.id;
    });

    auto refusal = [&](NewTask task) { return command(create(std::move(task))).message; };
    NewTask noProject = newTask(UUID::random(), "x");
    EXPECT_EQ(refusal(noProject), "Choose a project first.");
    EXPECT_EQ(refusal(newTask(project, " \n\t\n")), "Describe what the agent should do.");
    EXPECT_EQ(refusal(newTask(project, std::string(200'001, 'a'))), "That prompt is too long.");
    EXPECT_TRUE(command(create(newTask(project, std::string(200'000, 'a')))).ok);

    NewTask six = newTask(project, "x");
    for (int i = 0; i < 6; ++i)
        six.dependsOn.push_back(UUID::random());
    EXPECT_EQ(refusal(six), "A task can depend on at most five others.");
    NewTask onIntegration = newTask(project, "x");
    onIntegration.dependsOn = {first, integration};
    EXPECT_EQ(refusal(onIntegration), "A task can only depend on tasks in the same project.");
    NewTask repeated = newTask(project, "x");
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
    EXPECT_EQ(task.prompt, "Fix the login page so that it remembers the user between visits  \nmore");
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
    codex.agent.reset();
    codex.title = std::string(150, 't');
    codex.budget = 150;
    TaskRecord byDefault = taskOf(made(create(codex)));
    EXPECT_EQ(byDefault.agent, AgentKind::codex);
    EXPECT_EQ(byDefault.title.size(), 120u);
    ASSERT_TRUE(byDefault.budget);
    EXPECT_EQ(byDefault.budget->points, 100);
    codex.budget = 0;
    EXPECT_FALSE(taskOf(made(create(codex))).budget);
}

TEST_F(EngineTests, ReceiptsAreKeptPerClientAndOperation) {
    UUID project = addProject(makeRepo("repo"));
    UUID id = UUID::random();
    Receipt first = command(create(newTask(project, "once")), "local", id);
    ASSERT_TRUE(first.ok);
    EXPECT_EQ(command(create(newTask(project, "once")), "local", id), first);
    EXPECT_EQ(on([&] { return engine->tasks.size(); }), 1u);

    Receipt other = command(create(newTask(project, "different")), "local", id);
    EXPECT_FALSE(other.ok);
    EXPECT_EQ(other.message, "This command ID was already used for a different request.");
    EXPECT_EQ(command(create(newTask(project, "once")), "local", id), first);

    EXPECT_TRUE(command(create(newTask(project, "once")), "app", id).ok);
    EXPECT_EQ(on([&] { return engine->tasks.size(); }), 2u);

    UUID failing = UUID::random();
    Receipt failed = command(create(newTask(project, " ")), "local", failing);
    EXPECT_EQ(command(create(newTask(project, " ")), "local", failing), failed);
}

TEST_F(EngineTests, RepeatWhileTheFirstRunsWaitsForItsReceipt) {
    auto repo = makeRepo("repo");
    Command command{UUID::random(), CommandOp{CommandOp::addProject{repo.string()}}};
    auto both = [&]() -> asio::awaitable<std::pair<Receipt, Receipt>> {
        auto first = asio::co_spawn(engine->executor(), engine->execute(command, "local", std::nullopt),
                                    asio::use_future);
        Receipt second = co_await engine->execute(command, "local", std::nullopt);
        co_return std::pair{first.get(), second};
    };
    auto [first, second] = run(both());
    EXPECT_TRUE(first.ok);
    EXPECT_EQ(first, second);
    EXPECT_EQ(on([&] { return engine->projects.size(); }), 1u);
}

TEST_F(EngineTests, SyncGivesChangesSinceTheCursor) {
    UUID project = addProject(makeRepo("repo"));
    UUID a = made(create(newTask(project, "a")));
    SyncReply full = sync({});
    EXPECT_TRUE(full.full);
    EXPECT_EQ(full.projects.size(), 1u);
    EXPECT_EQ(full.tasks.size(), 1u);
    EXPECT_FALSE(full.timeline);

    SyncCursor cursor{full.epoch, full.version, a, 0};
    SyncReply same = sync(cursor);
    EXPECT_FALSE(same.full);
    EXPECT_TRUE(same.tasks.empty());
    ASSERT_TRUE(same.timeline);
    EXPECT_TRUE(same.timeline->reset);
    EXPECT_EQ(same.timeline->items.size(), 1u);
    EXPECT_FALSE(same.timeline->hasEarlier);

    cursor.itemVersion = same.timeline->itemVersion;
    SyncReply none = sync(cursor);
    ASSERT_TRUE(none.timeline);
    EXPECT_TRUE(none.timeline->items.empty());
    EXPECT_FALSE(none.timeline->reset);

    EXPECT_TRUE(command(CommandOp{CommandOp::sendMessage{a, "more"}}).ok);
    made(CommandOp{CommandOp::rename{a, "renamed"}});
    made(CommandOp{CommandOp::deleteTask{a, false, false}});
    SyncReply after = sync(cursor);
    EXPECT_EQ(after.removed, std::vector<UUID>{a});
    EXPECT_FALSE(after.timeline);
}

TEST_F(EngineTests, FirstTimelineIsTheNewest400) {
    UUID project = addProject(makeRepo("repo"));
    UUID a = made(create(newTask(project, "a")));
    on([&] {
        for (int i = 0; i < 399; ++i)
            engine->note(a, std::to_string(i), ItemKind::system, ItemStatus::info);
        return 0;
    });
    SyncReply reply = sync({std::nullopt, 0, a, 0});
    ASSERT_TRUE(reply.timeline);
    EXPECT_EQ(reply.timeline->items.size(), 400u);
    EXPECT_TRUE(reply.timeline->hasEarlier);
    auto page = std::get<Response::timeline>(
        send(Request{Request::timeline{a, reply.timeline->items.front().seq, 0}}).value);
    EXPECT_TRUE(page._0.empty());
    auto one = std::get<Response::timeline>(
        send(Request{Request::timeline{a, reply.timeline->items.back().seq, -3}}).value);
    EXPECT_EQ(one._0.size(), 1u);
}

TEST_F(EngineTests, RestartGivesFullSyncAndRecoveryNotes) {
    UUID project = addProject(makeRepo("repo"));
    UUID running = made(create(newTask(project, "running")));
    UUID starting = made(create(newTask(project, "starting")));
    UUID verifying = made(create(newTask(project, "verifying")));
    on([&] {
        auto set = [&](UUID id, TaskState state) {
            TaskRecord task = engine->tasks.at(id);
            task.state = state;
            task.worktree = state == TaskState::starting ? "" : "/nowhere";
            engine->save(task);
        };
        set(running, TaskState::running);
        set(starting, TaskState::starting);
        set(verifying, TaskState::verifying);
        return 0;
    });
    UUID oldEpoch = sync({}).epoch;
    engine.reset();
    open();

    SyncReply reply = sync({oldEpoch, 1'000'000, std::nullopt, 0});
    EXPECT_TRUE(reply.full);
    EXPECT_NE(reply.epoch, oldEpoch);
    EXPECT_TRUE(reply.removed.empty());
    EXPECT_EQ(reply.tasks.size(), 3u);

    TaskRecord r = taskOf(running);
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
    for (int i = 0; i < 18; ++i)
        EXPECT_TRUE(message("m").ok);
    EXPECT_EQ(message("m").message, "Too many queued messages.");

    EXPECT_EQ(command(CommandOp{CommandOp::resume{id}}).message, "This task cannot be resumed right now.");
    auto worktree = root / "wt";
    std::filesystem::create_directories(worktree);
    on([&] {
        TaskRecord task = engine->tasks.at(id);
        task.state = TaskState::stopped;
        task.worktree = worktree.string();
        task.queued.clear();
        task.turns = 2;
        task.budget = UsageBudget{5, 5, clock};
        engine->save(task);
        return 0;
    });
    EXPECT_TRUE(command(CommandOp{CommandOp::resume{id}}).ok);
    TaskRecord task = taskOf(id);
    EXPECT_EQ(task.state, TaskState::queued);
    EXPECT_EQ(task.queued, std::vector<std::string>{"Continue from where you left off."});
    EXPECT_EQ(task.budget->spent, 0);
    EXPECT_EQ(itemsOf(id).back().text, "Resumed by you, with another 5% budget.");

    on([&] {
        TaskRecord t = engine->tasks.at(id);
        t.state = TaskState::failed;
        engine->save(t);
        return 0;
    });
    std::filesystem::remove_all(worktree);
    EXPECT_EQ(command(CommandOp{CommandOp::resume{id}}).message,
              "The worktree is gone. Retry the task to start again.");
}

TEST_F(EngineTests, RetryIntegrateAndDelete) {
    UUID project = addProject(makeRepo("repo"));
    UUID id = made(create(newTask(project, "work")));
    made(CommandOp{CommandOp::retry{id}});
    TaskRecord task = taskOf(id);
    EXPECT_EQ(task.attempt, 2);
    EXPECT_EQ(itemsOf(id)[1].text, "Attempt 2 started in a fresh worktree.");

    EXPECT_EQ(command(CommandOp{CommandOp::integrate{project, {id}, ""}}).message,
              "Choose between two and six finished tasks to combine.");
    UUID other = made(create(newTask(project, "other")));
    EXPECT_EQ(command(CommandOp{CommandOp::integrate{project, {id, other}, ""}}).message,
              "Only finished tasks with saved changes can be combined.");

    on([&] {
        TaskRecord t = engine->tasks.at(id);
        t.state = TaskState::running;
        engine->save(t);
        return 0;
    });
    EXPECT_EQ(command(CommandOp{CommandOp::deleteTask{id, true, true}}).message,
              "Stop the task before deleting it.");
    made(CommandOp{CommandOp::deleteTask{other, true, true}});
    EXPECT_FALSE(on([&] { return engine->tasks.contains(other); }));
}

TEST_F(EngineTests, RemovingProjectsAndAcceptingTasks) {
    UUID project = addProject(makeRepo("repo"));
    UUID id = made(create(newTask(project, "work")));
    EXPECT_EQ(command(CommandOp{CommandOp::accept{id}}).message,
              "Only a task that is ready for review can be accepted.");
    on([&] {
        TaskRecord t = engine->tasks.at(id);
        t.state = TaskState::reviewReady;
        engine->save(t);
        return 0;
    });
    made(CommandOp{CommandOp::accept{id}});
    EXPECT_EQ(taskOf(id).state, TaskState::accepted);
    EXPECT_TRUE(taskOf(id).acceptedUnverified);
    EXPECT_EQ(itemsOf(id).back().text, "Accepted by you without passing checks.");

    Receipt unknown = command(CommandOp{CommandOp::removeProject{UUID::random()}});
    EXPECT_TRUE(unknown.ok);
    EXPECT_FALSE(unknown.entity);
    SyncReply before = sync({});
    made(CommandOp{CommandOp::removeProject{project}});
    SyncReply after = sync({before.epoch, before.version, std::nullopt, 0});
    EXPECT_EQ(after.removed, (std::vector<UUID>{id, project}));
}

TEST_F(EngineTests, TickDoesNotStopTasksWithoutASession) {
    UUID project = addProject(makeRepo("repo"));
    UUID id = made(create(newTask(project, "work")));
    on([&] {
        TaskRecord t = engine->tasks.at(id);
        t.state = TaskState::running;
        engine->save(t);
        return 0;
    });
    run(engine->tick(clock.adding(3600)));
    EXPECT_EQ(itemsOf(id).size(), 1u);
}

TEST_F(EngineTests, InvalidUTF8IsRepairedBeforeStoring) {
    UUID project = addProject(makeRepo("repo"));
    UUID id = made(create(newTask(project, "work")));
    TimelineItem item =
        on([&] { return engine->note(id, "bad \xff\xfe text", ItemKind::system, ItemStatus::info); });
    EXPECT_NE(item.seq, 0);
    EXPECT_EQ(item.text, "bad \uFFFD\uFFFD text");
}

} // namespace fb::test

namespace fb::test {

TEST_F(EngineTests, ReadsDiffCheckLogAndRepository) {
    auto repo = makeRepo("repo");
    UUID project = addProject(repo);
    UUID id = made(CommandOp{CommandOp::createTask{newTask(project, "work")}});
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
    EXPECT_EQ(info.suggestedCheck, "yarn test");
    EXPECT_EQ(info.current, "main");
    EXPECT_TRUE(info.dirty);

    auto logFile = root / "check.log";
    std::ofstream(logFile) << "x" << std::string(400'000, 'a');
    on([&] {
        TaskRecord task = engine->tasks.at(id);
        task.verification = Verification{};
        task.verification->logPath = logFile.string();
        task.verification->tail = "the tail";
        engine->save(task);
        return 0;
    });
    std::string log = std::get<Response::log>(send(Request{Request::verificationLog{id}}).value)._0;
    EXPECT_EQ(log, "…\n" + std::string(400'000, 'a'));
    std::filesystem::remove(logFile);
    EXPECT_EQ(std::get<Response::log>(send(Request{Request::verificationLog{id}}).value)._0, "the tail");
}

} // namespace fb::test
