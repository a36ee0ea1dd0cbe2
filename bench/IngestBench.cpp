// Agent events of one running task, through the engine's event pump as a session hands them over: stored
// events (commands started and finished, plan, usage) and live-only ones (message deltas, command output)
// per second, and the latency of the syncs a polling client takes meanwhile. Floor of stored events: one
// raw SQLite transaction per event (item insert and version bump) with the item written by nlohmann.

#include "BenchSupport.hpp"

#include "FBCore/AsyncQueue.hpp"
#include "FBEngine/Engine.hpp"
#include "tests/FBEngine/EngineProbe.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace fb::bench {
namespace {

constexpr int batch = 1000;

/// A session whose events the benchmark pushes.
class IdleSession : public AgentSession {
public:
    AsyncQueue<AgentEvent>& events() override { return queue; }
    std::optional<std::int32_t> processID() const override { return std::nullopt; }
    asio::awaitable<void> send(std::string) override { co_return; }
    asio::awaitable<void> decide(std::string, bool) override { co_return; }
    asio::awaitable<void> interrupt() override { co_return; }
    asio::awaitable<void> shutdown() override {
        queue.finish();
        co_return;
    }

private:
    AsyncQueue<AgentEvent> queue;
};

/// The n-th stored event: a command starts, the same command finishes with its output, the plan moves
/// on, the token count rises.
AgentEvent storedEvent(std::int64_t n) {
    using E = AgentEvent;
    std::string item = "call_" + std::to_string(n / 4);
    switch (n % 4) {
    case 0:
        return {E::commandStarted{item, "npm test -- --grep \"settings " + std::to_string(n) + "\"", ""}};
    case 1:
        return {E::commandFinished{item, "npm test", 0, prose(2000, static_cast<unsigned>(n)), 1200,
                                   ItemStatus::ok}};
    case 2: {
        auto step = [&](int k) {
            return n / 4 % 3 > k ? PlanStep::Status::completed : PlanStep::Status::inProgress;
        };
        return {E::plan{{{"Read the settings page", step(0)},
                         {"Add the appearance section", step(1)},
                         {"Run the tests", step(2)}}}};
    }
    default:
        return {E::usage{Usage{1000 * n, 100 * n, 50 * n, 1150 * n, 200'000}}};
    }
}

/// The n-th live-only event: the agent's message streams in, a command writes output.
AgentEvent liveEvent(std::int64_t n) {
    using E = AgentEvent;
    if (n % 2 == 0) return {E::messageDelta{"msg_1", "Adding the appearance section to the settings page. "}};
    return {E::commandOutput{"call_live", "  ✓ renders the café menu (12 ms)\n"}};
}

/// An engine on a data directory of 1,000 tasks, one of them running with a live session.
struct RunningTask {
    fs::path dir = scratch("ingest");
    std::unique_ptr<EngineFront> engine;
    UUID task;
    UUID generation;
    std::shared_ptr<IdleSession> session = std::make_shared<IdleSession>();
    std::int64_t next = 0;
    /// Where the benchmark's own syncs got to, and the task's activity as they last showed it.
    SyncCursor seen;
    std::string shown;

    RunningTask() {
        UUID project = UUID::random();
        TaskRecord record = fullTask(project, 2 * 1024);
        record.state = TaskState::running;
        record.handoff.reset();
        record.budget.reset();
        record.comeback.reset();
        record.approval.reset();
        task = record.id;
        {
            Store store(dir);
            store.transaction([&] {
                for (unsigned n = 0; n < 1000; ++n) {
                    TaskRecord other = fullTask(project, 2 * 1024, n);
                    other.version = store.bump();
                    store.save(other);
                }
                record.version = store.bump();
                store.save(record);
            });
        }
        engine = std::make_unique<EngineFront>(engineOptions(dir));
        generation = runOn(engine->executor(), [&] {
            return EngineProbe(*engine).opened(task, session, std::nullopt, EngineProbe::Events::pumped);
        });
        // The first sync is a full one; the waits for the engine take the later, small ones.
        activity();
    }
    static RunningTask& shared() {
        static RunningTask running;
        return running;
    }

    /// Hands `count` events made by `make` from the running count to the session's pump.
    template <class Make> void push(int count, Make make) {
        for (int k = 0; k < count; ++k)
            session->events().push(make(next++));
    }
    /// Pushes `count` events and waits until the engine has taken in the last of them.
    template <class Make> void feed(int count, Make make) {
        push(count, make);
        std::string mark = "Batch " + std::to_string(next);
        session->events().push(AgentEvent{AgentEvent::activity{mark}});
        while (activity() != mark)
            std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    /// The task's activity as a client's sync since the last one shows it.
    std::string activity() {
        return runOn(engine->executor(), [&] {
            SyncReply reply = engine->sync(seen);
            seen.epoch = reply.epoch;
            seen.version = reply.version;
            for (const TaskRecord& record : reply.tasks)
                if (record.id == task) shown = record.activity;
            return shown;
        });
    }
};

void ingest(benchmark::State& state, AgentEvent (*make)(std::int64_t)) {
    RunningTask& running = RunningTask::shared();
    for (auto _ : state)
        running.feed(batch, make);
    state.SetItemsProcessed(state.iterations() * batch);
}

/// One transaction per event: the item inserted with its JSON and the change version bumped.
void ingestFloor(benchmark::State& state) {
    fs::path dir = scratch("ingest-floor");
    { Store store(dir); }
    Raw raw(dir / "fernbright.sqlite");
    exec(raw.db, "PRAGMA journal_mode=WAL");
    exec(raw.db, "PRAGMA synchronous=NORMAL");
    sqlite3_stmt* insert = prepare(raw.db, "INSERT INTO items(task, version, data) VALUES(?,?,?)");
    sqlite3_stmt* bump = prepare(raw.db, "UPDATE meta SET value=? WHERE key='version'");
    std::string task = UUID::random().string();
    Json dom = toJson(sampleItem(UUID::random(), 2), DateChannel::store);
    std::int64_t version = 0;
    for (auto _ : state)
        for (int k = 0; k < batch; ++k) {
            ++version;
            std::string data = dom.dump();
            std::string versionText = std::to_string(version);
            exec(raw.db, "BEGIN IMMEDIATE");
            sqlite3_bind_text(insert, 1, task.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int64(insert, 2, version);
            sqlite3_bind_text(insert, 3, data.c_str(), static_cast<int>(data.size()), SQLITE_TRANSIENT);
            sqlite3_step(insert);
            sqlite3_reset(insert);
            sqlite3_bind_text(bump, 1, versionText.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(bump);
            sqlite3_reset(bump);
            exec(raw.db, "COMMIT");
        }
    sqlite3_finalize(insert);
    sqlite3_finalize(bump);
    state.SetItemsProcessed(state.iterations() * batch);
}

/// A client polls with the cursor of its last reply while events stream in; the figure is the 99th
/// percentile of the sync's time.
void syncWhileIngesting(benchmark::State& state) {
    RunningTask& running = RunningTask::shared();
    std::atomic<bool> done = false;
    // Bursts as an agent writes them: a command or two, a plan, usage, and streaming text.
    std::thread feeder([&] {
        while (!done) {
            running.push(20, storedEvent);
            running.push(80, liveEvent);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    SyncCursor cursor;
    cursor.task = running.task;
    std::vector<double> times;
    for (auto _ : state) {
        times.clear();
        for (int k = 0; k < 2000; ++k) {
            auto begin = std::chrono::steady_clock::now();
            Response response =
                asio::co_spawn(running.engine->executor(),
                               running.engine->send(Request{Request::sync{cursor}}), asio::use_future)
                    .get();
            std::string text = toJsonText(response, DateChannel::wire);
            times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
            if (auto* reply = std::get_if<Response::sync>(&response.value)) {
                cursor.epoch = reply->_0.epoch;
                cursor.version = reply->_0.version;
                if (reply->_0.timeline) cursor.itemVersion = reply->_0.timeline->itemVersion;
            }
        }
        std::sort(times.begin(), times.end());
        state.SetIterationTime(times[times.size() * 99 / 100]);
    }
    done = true;
    feeder.join();
    state.counters["median"] = times[times.size() / 2];
}

BENCHMARK_CAPTURE(ingest, stored, storedEvent)
    ->Name("ingest/stored/events:1000")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(ingestFloor)->Name("ingest/stored/events:1000/floor")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ingest, live, liveEvent)
    ->Name("ingest/live/events:1000")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(syncWhileIngesting)
    ->Name("ingest/sync-p99")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
} // namespace fb::bench
