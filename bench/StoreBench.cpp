// Store operations next to raw SQLite running the same statements without our layer.

#include "BenchSupport.hpp"

#include "FBStore/Store.hpp"

#include <benchmark/benchmark.h>

namespace fb::bench {
namespace {

// ---- saving a task record (with the version bump the engine stamps it with)

void saveTaskStore(benchmark::State& state) {
    Store store(scratch("task"));
    TaskRecord task = fullTask(UUID::random(), 2 * 1024);
    for (auto _ : state) {
        // The record keeps its id through the loop, so each round writes the same task again under
        // the next version.
        task.version = store.bump();
        store.save(task);
    }
}

/// The same statements; with `encoded`, the record is also encoded in each round, as the store does.
void saveTaskRaw(benchmark::State& state) {
    auto dir = scratch("task-raw");
    { Store store(dir); }
    // The tables exist by now because the scoped Store above has opened and closed this directory;
    // the raw statements below only fill them.
    Raw raw(dir / "fernbright.sqlite");
    // SQLite keeps this setting per connection and not in the file, so it has to be set here
    // again.
    exec(raw.db, "PRAGMA synchronous=NORMAL");
    TaskRecord task = fullTask(UUID::random(), 2 * 1024);
    // Built before timing starts. With encoded:0 the loop binds this same text each round, and
    // only the version in meta moves.
    std::string id = task.id.string(), project = task.projectID.string(), json = Store::json(task);
    bool encode = state.range(0) != 0;
    std::int64_t version = 0;
    // No BEGIN surrounds the two statements, so each commits by itself: two commits a round.
    for (auto _ : state) {
        std::string versionText = std::to_string(++version);
        if (encode) {
            task.version = version;
            json = Store::json(task);
        }
        // Prepared and finalized inside the loop, so the figure includes compiling the SQL each
        // round.
        sqlite3_stmt* meta = prepare(
            raw.db, "INSERT INTO meta VALUES(?,?) ON CONFLICT(key) DO UPDATE SET value=excluded.value");
        sqlite3_bind_text(meta, 1, "version", -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(meta, 2, versionText.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(meta);
        sqlite3_finalize(meta);
        // The id never changes, so after the first insert each round takes the conflict branch,
        // which replaces data and leaves the project column alone.
        sqlite3_stmt* save = prepare(
            raw.db, "INSERT INTO tasks VALUES(?,?,?) ON CONFLICT(id) DO UPDATE SET data=excluded.data");
        sqlite3_bind_text(save, 1, id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(save, 2, project.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(save, 3, json.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(save);
        sqlite3_finalize(save);
    }
}

// ---- appending a timeline item

void appendStore(benchmark::State& state) {
    auto dir = scratch("append");
    Store store(dir);
    TaskRecord record = fullTask(UUID::random(), 2 * 1024);
    store.save(record);
    // A reference into record, which therefore has to outlive the loop.
    const UUID& task = record.id;
    // Numbers the sample items. Each round adds a row, so the timeline grows for as long as the
    // loop runs.
    int n = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(store.put(sampleItem(task, n++)));
}

/// The same statements; with `encoded`, the item is also encoded in each round, as the store does.
void appendRaw(benchmark::State& state) {
    auto dir = scratch("append-raw");
    TaskRecord record = fullTask(UUID::random(), 2 * 1024);
    {
        Store store(dir);
        // The task's row goes in before any item that names it, as the connection below turns
        // foreign key checks on.
        store.save(record);
    }
    Raw raw(dir / "fernbright.sqlite");
    // Off by default and set per connection; SQLite ignores a change to it inside a transaction,
    // so it comes before the first BEGIN.
    exec(raw.db, "PRAGMA foreign_keys=ON");
    exec(raw.db, "PRAGMA synchronous=NORMAL");
    const UUID& task = record.id;
    std::string taskText = task.string();
    TimelineItem item = sampleItem(task, 0);
    std::string json = Store::json(item);
    bool encode = state.range(0) != 0;
    std::int64_t version = 0;
    for (auto _ : state) {
        // Takes the write lock at once and joins the three statements below into one commit.
        exec(raw.db, "BEGIN IMMEDIATE");
        ++version;
        std::string versionText = std::to_string(version);
        sqlite3_stmt* meta = prepare(
            raw.db, "INSERT INTO meta VALUES(?,?) ON CONFLICT(key) DO UPDATE SET value=excluded.value");
        sqlite3_bind_text(meta, 1, "version", -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(meta, 2, versionText.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(meta);
        sqlite3_finalize(meta);
        // The item's own text includes its seq, which is unknown until the row exists, so the row
        // starts with empty data and is filled in by the update below.
        sqlite3_stmt* insert = prepare(raw.db, "INSERT INTO items(task, version, data) VALUES(?,?,'')");
        sqlite3_bind_text(insert, 1, taskText.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 2, version);
        sqlite3_step(insert);
        sqlite3_finalize(insert);
        // Has to be read before another insert on this connection replaces it.
        std::int64_t seq = sqlite3_last_insert_rowid(raw.db);
        if (encode) {
            item.seq = seq;
            item.version = version;
            // With encoded:0 this is skipped, and each row gets the text of item 0 made before the
            // loop.
            json = Store::json(item);
        }
        sqlite3_stmt* update = prepare(raw.db, "UPDATE items SET version=?, data=? WHERE seq=?");
        sqlite3_bind_int64(update, 1, version);
        sqlite3_bind_text(update, 2, json.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(update, 3, seq);
        sqlite3_step(update);
        sqlite3_finalize(update);
        exec(raw.db, "COMMIT");
    }
}

} // namespace
} // namespace fb::bench

BENCHMARK(fb::bench::saveTaskStore);
// The gap between encoded:0 and encoded:1 is the cost of turning the record into JSON.
BENCHMARK(fb::bench::saveTaskRaw)->ArgName("encoded")->Arg(0)->Arg(1);
BENCHMARK(fb::bench::appendStore);
BENCHMARK(fb::bench::appendRaw)->ArgName("encoded")->Arg(0)->Arg(1);
