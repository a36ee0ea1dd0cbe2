// Start-up after a restart: creating the engine on a data directory with 10,000 tasks and 100,000
// receipts, and the peak resident size that leaves. Floor: the statements the store runs when it
// opens and loads, through raw SQLite, with each record parsed by nlohmann alone.

#include "BenchSupport.hpp"

#include "FBEngine/Engine.hpp"
#include "FBStore/Store.hpp"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/file.h>

#include <chrono>

namespace fb::bench {
namespace {

// The benchmark names at the end of the file spell these counts out as text, so a change here must
// be made there too.
constexpr std::int64_t taskCount = 10'000, receiptCount = 100'000;

/// The data directory, made once.
const fs::path& dataDirectory() {
    // The static's initialiser runs on the first call only, and later benchmarks reuse the folder.
    // The Store is local to it, so it is destroyed before a caller gets the path and opens the
    // same directory.
    static fs::path dir = [] {
        auto dir = scratch("startup");
        Store store(dir);
        auto project = Project::make(UUID::random(), "app", "/home/user/app", "npm test", "",
                                     Date::fromUnixSeconds(1e9));
        store.save(project);
        // One transaction spans all 110,000 saves; SQLite would otherwise commit each statement by
        // itself.
        store.transaction([&] {
            for (std::int64_t n = 0; n < taskCount; ++n) {
                TaskRecord task = fullTask(project.id, 2 * 1024, static_cast<unsigned>(n));
                // The version is set before the save so that the stored record carries it.
                task.version = store.bump();
                store.save(task);
            }
            std::string hash(16, 'f');
            for (std::int64_t n = 0; n < receiptCount; ++n)
                store.save(Receipt{UUID::random(), true, "", UUID::random()}, "local", hash);
        });
        return dir;
    }();
    return dir;
}

// The clock stops once the engine is constructed. Its teardown comes after the time is reported,
// and it ends before the next iteration opens the directory again.
void startEngine(benchmark::State& state) {
    const fs::path& dir = dataDirectory();
    for (auto _ : state) {
        auto begin = std::chrono::steady_clock::now();
        auto engine = std::make_unique<EngineFront>(engineOptions(dir));
        auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
        engine.reset();
    }
}

// Returns the first column of each row. SQLite's text pointer is valid only until the next step,
// so each value is copied into a string at once. The query must not yield NULL there.
std::vector<std::string> column(sqlite3* db, const char* sql) {
    std::vector<std::string> values;
    sqlite3_stmt* stmt = prepare(db, sql);
    while (sqlite3_step(stmt) == SQLITE_ROW)
        values.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    sqlite3_finalize(stmt);
    return values;
}

/// What the store runs when it opens, then the records it loads, as text.
std::vector<std::string> openRaw(const fs::path& dir, int& lock) {
    // The descriptor goes back through `lock`, because an flock lasts only while its descriptor is
    // open and the caller decides when to close it.
    lock = ::open((dir / "host.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ::flock(lock, LOCK_EX | LOCK_NB);
    Raw raw(dir / "fernbright.sqlite");
    text(raw.db, "PRAGMA user_version");
    exec(raw.db, "PRAGMA foreign_keys=ON");
    text(raw.db, "PRAGMA journal_mode=WAL");
    exec(raw.db, "PRAGMA synchronous=NORMAL");
    exec(raw.db, "BEGIN IMMEDIATE");
    exec(raw.db, "CREATE INDEX IF NOT EXISTS items_task_seq ON items(task, seq)");
    // Walks the whole database, so its cost grows with all stored rows, including those that no
    // statement below selects.
    text(raw.db, "PRAGMA quick_check");
    exec(raw.db, "COMMIT");
    text(raw.db, "SELECT value FROM meta WHERE key='hostID'");
    text(raw.db, "SELECT value FROM meta WHERE key='version'");
    // Writes on each open: the first run inserts the row, later ones overwrite it.
    exec(raw.db, "INSERT INTO meta VALUES('epoch','x') ON CONFLICT(key) DO UPDATE SET value=excluded.value");
    text(raw.db, "SELECT value FROM meta WHERE key='settings'");
    // The result is dropped, but stepping and copying the rows still counts towards the floor.
    // Only the task texts are returned for parsing.
    column(raw.db, "SELECT data FROM projects");
    auto tasks = column(raw.db, "SELECT data FROM tasks");
    column(raw.db, "SELECT data FROM groups");
    column(raw.db, "SELECT data FROM devices");
    text(raw.db, "SELECT value FROM meta WHERE key='limits'");
    return tasks;
}

// Without manual time the whole loop body is measured, including closing the lock and freeing the
// parsed records.
void startRaw(benchmark::State& state) {
    const fs::path& dir = dataDirectory();
    for (auto _ : state) {
        int lock = -1;
        std::vector<Json> tasks;
        for (const std::string& data : openRaw(dir, lock))
            tasks.push_back(Json::parse(data));
        benchmark::DoNotOptimize(tasks);
        ::close(lock);
    }
}

// The directory is prepared before inChild is called, so filling it is not part of the measured
// body.
void memoryStart(benchmark::State& state) {
    const fs::path& dir = dataDirectory();
    inChild(state, [&] { EngineFront engine(engineOptions(dir)); });
}

/// The stored task records' text held in memory.
void memoryStartFloor(benchmark::State& state) {
    const fs::path& dir = dataDirectory();
    inChild(state, [&] {
        int lock = -1;
        benchmark::DoNotOptimize(openRaw(dir, lock));
    });
}

// UseManualTime makes the benchmark report what startEngine passes to SetIterationTime.
BENCHMARK(startEngine)
    ->Name("startup/tasks:10000/receipts:100000")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(startRaw)->Name("startup/tasks:10000/receipts:100000/floor")->Unit(benchmark::kMillisecond);
BENCHMARK(memoryStart)->Name("memory/startup/tasks:10000")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(memoryStartFloor)
    ->Name("memory/startup/tasks:10000/floor")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace
} // namespace fb::bench
