/*
 * Drives an in-process engine on a temporary data directory from the test's own thread, blocking
 * on each call until the engine has finished it. Most helpers send a command or read a full sync,
 * so they see what a client sees, while `goLive` reaches the engine's inner state. `storeSettings`
 * and `storeRecords` open the same store directly, and do so only while no engine object exists.
 * `open` copies the probe, launcher and other options into a new engine, so a test that changes
 * them must call it again.
 */
#include "EngineFixture.hpp"

#include "FBCore/Subprocess.hpp"
#include "FBStore/SQLite.hpp"
#include "FBStore/Store.hpp"
#include "tests/Eventually.hpp"
#include "tests/TestRepository.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace fb::test {

void EngineFixture::SetUp() {
    isolateHome(root.path);
    data = root.path / "data";
    open();
}

void EngineFixture::TearDown() {
    close();
}

void EngineFixture::open() {
    close();
    // The clock is passed as a function that reads the member, so moving `clock` reaches a running
    // engine at once, unlike the other options.
    EngineOptions options{data, false, "test", [this] { return clock; }};
    if (probe) options.probe = probe;
    if (launcher) options.launch = launcher;
    options.mailbox = mailbox;
    options.stopGrace = stopGrace;
    // Paused in the store before the engine reads it, so that starting it starts no task.
    if (!runsTasks) storeSettings([](HostSettings& settings) { settings.queuePaused = true; });
    engine = std::make_unique<EngineFront>(options);
    run(engine->start());
}

void EngineFixture::storeSettings(const std::function<void(HostSettings&)>& change) {
    // The assertion returns from this helper only: with an engine open, nothing is changed and the
    // test goes on, marked as failed.
    ASSERT_FALSE(engine) << "the engine holds the store";
    Store store(data, [this] { return clock; });
    HostSettings settings = store.settings();
    change(settings);
    store.save(settings);
}

void EngineFixture::storeRecords(const std::function<void(Store&)>& change) {
    close();
    {
        // The inner scope destroys this store before `open()` starts an engine on the same data.
        Store store(data, [this] { return clock; });
        change(store);
    }
    open();
}

void EngineFixture::close() {
    // The shutdown needs the engine's executor, so it runs to its end before the object goes.
    // Without an engine this does nothing, which lets `open()` and `storeRecords` close freely.
    if (engine) run(engine->shutdown());
    engine.reset();
}

Receipt EngineFixture::command(CommandOp op, const std::string& client, std::optional<UUID> id) {
    Command command{id.value_or(UUID::random()), std::move(op)};
    Response response = run(engine->handle(Request{Request::command{command}}, client, std::nullopt));
    return std::get<Response::receipt>(response.value)._0;
}

UUID EngineFixture::made(CommandOp op) {
    Receipt receipt = command(std::move(op));
    // An ASSERT cannot be used in a function that returns a value. After a refusal the test goes
    // on with the receipt's entity, or a default UUID.
    EXPECT_TRUE(receipt.ok) << receipt.message;
    return receipt.entity.value_or(UUID{});
}

SyncReply EngineFixture::sync(SyncCursor cursor) {
    Response response = send(Request{Request::sync{cursor}});
    return std::get<Response::sync>(response.value)._0;
}

TaskRecord EngineFixture::taskOf(const UUID& id) {
    SyncReply reply = sync(SyncCursor{});
    auto found = std::find_if(reply.tasks.begin(), reply.tasks.end(),
                              [&](const TaskRecord& task) { return task.id == id; });
    if (found == reply.tasks.end()) throw std::out_of_range("no task " + id.string());
    return *found;
}

bool EngineFixture::hasTask(const UUID& id) {
    std::vector<TaskRecord> all = tasks();
    return std::any_of(all.begin(), all.end(), [&](const TaskRecord& task) { return task.id == id; });
}

Project EngineFixture::projectOf(const UUID& id) {
    SyncReply reply = sync(SyncCursor{});
    auto found = std::find_if(reply.projects.begin(), reply.projects.end(),
                              [&](const Project& project) { return project.id == id; });
    if (found == reply.projects.end()) throw std::out_of_range("no project " + id.string());
    return *found;
}

void EngineFixture::changeSettings(const std::function<void(HostSettings&)>& change) {
    // The command carries the whole settings, so they are read first: what `change` leaves alone
    // is sent back as it was.
    HostSettings next = settings();
    change(next);
    Receipt receipt = command(CommandOp{CommandOp::updateSettings{next}});
    ASSERT_TRUE(receipt.ok) << receipt.message;
}

void EngineFixture::changeProject(const UUID& id, const std::function<void(Project&)>& change) {
    Project next = projectOf(id);
    change(next);
    Receipt receipt = command(CommandOp{CommandOp::updateProject{next}});
    ASSERT_TRUE(receipt.ok) << receipt.message;
}

void EngineFixture::storeRefuses(bool refuses) {
    // Every change raises the change version first.
    SQLite(data / "fernbright.sqlite")
        .run(refuses
                 ? "CREATE TRIGGER refuse BEFORE INSERT ON meta BEGIN SELECT RAISE(ABORT, 'disk full'); END"
                 : "DROP TRIGGER refuse");
}

void EngineFixture::goLive(const UUID& id, std::shared_ptr<AgentSession> session, AgentKind agent) {
    // `agent` is only compared with the record; it is not handed to `opened`.
    EXPECT_EQ(taskOf(id).agent, agent);
    on([&] { return inside().opened(id, std::move(session)); });
}

TaskRecord EngineFixture::waitFor(const UUID& id, const std::function<bool(const TaskRecord&)>& done) {
    TaskRecord task;
    // Each poll stores what it saw in `task`, so after a timeout the message and the returned
    // record show the last state.
    if (!test::eventually([&] { return done(task = taskOf(id)); }, std::chrono::minutes(1),
                          std::chrono::milliseconds(5)))
        ADD_FAILURE() << "task " << task.shortID() << " stayed " << rawValue(task.state) << " ("
                      << task.activity << ", " << task.note << ")";
    return task;
}

void EngineFixture::git(const std::filesystem::path& dir, std::vector<std::string> arguments) {
    support::git(dir, std::move(arguments));
}

std::filesystem::path EngineFixture::makeRepo(const std::string& name) {
    return support::makeRepository(root.path, name);
}

UUID EngineFixture::addProject(const std::filesystem::path& repo) {
    return made(CommandOp{CommandOp::addProject{repo.string()}});
}

NewTask EngineFixture::newTask(const UUID& project, const std::string& prompt) {
    NewTask task;
    task.projectID = project;
    task.prompt = prompt;
    task.agent = AgentKind::mock;
    return task;
}

} // namespace fb::test
