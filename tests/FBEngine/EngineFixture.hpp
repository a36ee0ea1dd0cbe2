#pragma once
// An engine on a temporary data directory, with a real repository and a clock the test moves.

#include "EngineProbe.hpp"

#include "tests/TempFolder.hpp"

#include <gtest/gtest.h>

#include <asio.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace fb::test {

class EngineFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    /// Creates (or re-creates) the engine on the data directory and starts it.
    void open();
    void close();
    /// Changes the stored settings while the engine is closed, as an earlier run of it left them.
    void storeSettings(const std::function<void(HostSettings&)>& change);
    /// Closes the engine, changes the stored records as an earlier run of it left them, and opens it again
    /// on them: it repairs what was in progress, as after a quit.
    void storeRecords(const std::function<void(Store&)>& change);

    /// Runs `op` on the engine and waits for it.
    template <class T> T run(asio::awaitable<T> op) {
        return asio::co_spawn(engine->executor(), std::move(op), asio::use_future).get();
    }
    void run(asio::awaitable<void> op) {
        asio::co_spawn(engine->executor(), std::move(op), asio::use_future).get();
    }
    /// Runs a plain function on the engine and waits for it.
    template <class F> auto on(F body) {
        return run([&]() -> asio::awaitable<decltype(body())> { co_return body(); }());
    }

    /// The engine's private state and run pipeline, for use on the engine's thread.
    EngineProbe inside() { return EngineProbe(*engine); }

    Response send(Request request) { return run(engine->send(std::move(request))); }
    Receipt command(CommandOp op, const std::string& client = "local", std::optional<UUID> id = {});
    /// A receipt that must be ok; its entity.
    UUID made(CommandOp op);
    SyncReply sync(SyncCursor cursor);

    /// A repository with one commit on "main".
    std::filesystem::path makeRepo(const std::string& name);
    void git(const std::filesystem::path& dir, std::vector<std::string> arguments);
    UUID addProject(const std::filesystem::path& repo);
    NewTask newTask(const UUID& project, const std::string& prompt);
    /// The task as a full sync shows it.
    TaskRecord taskOf(const UUID& id);
    /// Every task, as a full sync shows them.
    std::vector<TaskRecord> tasks() { return sync(SyncCursor{}).tasks; }
    bool hasTask(const UUID& id);
    /// The project as a full sync shows it.
    Project projectOf(const UUID& id);
    /// The settings as a sync shows them.
    HostSettings settings() { return sync(SyncCursor{}).settings; }
    /// Changes the settings as the app's settings panes do (`updateSettings`).
    void changeSettings(const std::function<void(HostSettings&)>& change);
    /// Changes the project as the app's project sheet does (`updateProject`).
    void changeProject(const UUID& id, const std::function<void(Project&)>& change);
    /// Polls the task on the engine until `done` holds for it; the task as last seen. Gives up (and fails the
    /// test) only after a minute, so that a slow machine never fails it.
    TaskRecord waitFor(const UUID& id, const std::function<bool(const TaskRecord&)>& done);
    std::vector<TimelineItem> itemsOf(const UUID& id) {
        return on([&] { return inside().stored().items(id, std::numeric_limits<std::int64_t>::max(), 500); });
    }
    /// Makes `session` the task's current run on `agent` under a new generation, as a launch that opened it
    /// does (`EngineProbe::opened`); without an event pump: the test hands events over itself.
    void goLive(const UUID& id, std::shared_ptr<AgentSession> session, AgentKind agent);
    UUID generationOf(const UUID& id) {
        return on([&] { return inside().run(id).value().generation; });
    }
    /// From now on the store refuses every change with "Database: disk full", as on a full disk; with
    /// false, it takes them again.
    void storeRefuses(bool refuses);
    /// What of the engine's per-task state outlives its run; empty when nothing does.
    std::string strayState() {
        return on([&] { return inside().inconsistency(); });
    }

    TempFolder root;
    std::filesystem::path data;
    Date clock = Date::fromUnixSeconds(1'800'000'000);
    std::unique_ptr<EngineFront> engine;
    /// The agents' checks of the engines that `open()` makes; the real discovery when empty.
    AgentProbe probe;
    /// What starts the agent sessions of the engines that `open()` makes; the real adapters when empty.
    SessionLauncher launcher;
    /// The relay's mailbox of the engines that `open()` makes; none when empty.
    std::shared_ptr<Mailbox> mailbox;
    /// How long the engines that `open()` makes give a stopped agent to confirm.
    BootClock::duration stopGrace = EngineOptions{}.stopGrace;
    /// Whether the engine starts queued tasks; otherwise its queue is paused (in memory) before it starts,
    /// so that a test sees its tasks as it made them.
    bool runsTasks = false;
};

} // namespace fb::test
