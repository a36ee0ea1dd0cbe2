// Store operations next to raw SQLite running the same statements without our layer.

#include "FBStore/Store.hpp"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace fb {
namespace {

namespace fs = std::filesystem;

/// A fresh folder under the temporary directory, removed at exit.
fs::path scratch(const char* name) {
    std::string pattern =
        (fs::temp_directory_path() / (std::string("fb-bench-") + name + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) std::abort();
    static std::vector<fs::path> made;
    if (made.empty())
        std::atexit([] {
            for (const auto& path : made)
                fs::remove_all(path);
        });
    made.push_back(pattern);
    return pattern;
}

TimelineItem sampleItem(const UUID& task, int n) {
    TimelineItem item;
    item.taskID = task;
    item.attempt = 1;
    item.kind = ItemKind::command;
    item.status = ItemStatus::ok;
    item.at = Date::fromUnixSeconds(1'700'000'000 + n);
    item.text = "git status --short";
    item.detail = std::string(160, 'x');
    item.exitCode = 0;
    item.durationMs = 42;
    return item;
}

TaskRecord sampleTask(const UUID& project) {
    TaskRecord task(UUID::random(), project, TaskKind::agent, "Add a settings page", std::string(600, 'p'),
                    AgentKind::codex, "gpt-5", AccessMode::supervised, Date::fromUnixSeconds(1'700'000'000));
    task.branch = "fern/add-a-settings-page";
    task.worktree = "/home/user/.fernbright/worktrees/add-a-settings-page";
    task.activity = "Running tests";
    task.turns = 3;
    return task;
}

// ---- raw SQLite, statement by statement

struct Raw {
    sqlite3* db = nullptr;
    explicit Raw(const fs::path& file) {
        sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr);
        sqlite3_busy_timeout(db, 3000);
    }
    ~Raw() { sqlite3_close(db); }
};

sqlite3_stmt* prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) std::abort();
    return stmt;
}

void exec(sqlite3* db, const char* sql) {
    sqlite3_stmt* stmt = prepare(db, sql);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
    }
    sqlite3_finalize(stmt);
}

std::string text(sqlite3* db, const char* sql) {
    sqlite3_stmt* stmt = prepare(db, sql);
    std::string value;
    if (sqlite3_step(stmt) == SQLITE_ROW) value = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    sqlite3_finalize(stmt);
    return value;
}

// ---- saving a task record (with the version bump the engine stamps it with)

void saveTaskStore(benchmark::State& state) {
    Store store(scratch("task"));
    TaskRecord task = sampleTask(UUID::random());
    for (auto _ : state) {
        task.version = store.bump();
        store.save(task);
    }
}

/// The same statements; with `encoded`, the record is also encoded in each round, as the store does.
void saveTaskRaw(benchmark::State& state) {
    auto dir = scratch("task-raw");
    { Store store(dir); }
    Raw raw(dir / "fernbright.sqlite");
    exec(raw.db, "PRAGMA synchronous=NORMAL");
    TaskRecord task = sampleTask(UUID::random());
    std::string id = task.id.string(), project = task.projectID.string(), json = Store::json(task);
    bool encode = state.range(0) != 0;
    std::int64_t version = 0;
    for (auto _ : state) {
        std::string versionText = std::to_string(++version);
        if (encode) {
            task.version = version;
            json = Store::json(task);
        }
        sqlite3_stmt* meta = prepare(
            raw.db, "INSERT INTO meta VALUES(?,?) ON CONFLICT(key) DO UPDATE SET value=excluded.value");
        sqlite3_bind_text(meta, 1, "version", -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(meta, 2, versionText.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(meta);
        sqlite3_finalize(meta);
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
    TaskRecord record = sampleTask(UUID::random());
    store.save(record);
    const UUID& task = record.id;
    int n = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(store.put(sampleItem(task, n++)));
}

/// The same statements; with `encoded`, the item is also encoded in each round, as the store does.
void appendRaw(benchmark::State& state) {
    auto dir = scratch("append-raw");
    TaskRecord record = sampleTask(UUID::random());
    {
        Store store(dir);
        store.save(record);
    }
    Raw raw(dir / "fernbright.sqlite");
    exec(raw.db, "PRAGMA foreign_keys=ON");
    exec(raw.db, "PRAGMA synchronous=NORMAL");
    const UUID& task = record.id;
    std::string taskText = task.string();
    TimelineItem item = sampleItem(task, 0);
    std::string json = Store::json(item);
    bool encode = state.range(0) != 0;
    std::int64_t version = 0;
    for (auto _ : state) {
        exec(raw.db, "BEGIN IMMEDIATE");
        ++version;
        std::string versionText = std::to_string(version);
        sqlite3_stmt* meta = prepare(
            raw.db, "INSERT INTO meta VALUES(?,?) ON CONFLICT(key) DO UPDATE SET value=excluded.value");
        sqlite3_bind_text(meta, 1, "version", -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(meta, 2, versionText.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(meta);
        sqlite3_finalize(meta);
        sqlite3_stmt* insert = prepare(raw.db, "INSERT INTO items(task, version, data) VALUES(?,?,'')");
        sqlite3_bind_text(insert, 1, taskText.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 2, version);
        sqlite3_step(insert);
        sqlite3_finalize(insert);
        std::int64_t seq = sqlite3_last_insert_rowid(raw.db);
        if (encode) {
            item.seq = seq;
            item.version = version;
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

// ---- the latest 400 items of one task among 1,000,000 items of 1,000 tasks

constexpr int taskCount = 1000, itemsPerTask = 1000, pageSize = 400;

/// The data directory of the large timeline, made once; its tasks in order.
struct Timeline {
    fs::path dir = scratch("timeline");
    std::vector<UUID> tasks;

    Timeline() {
        { Store store(dir); }
        SQLite db(dir / "fernbright.sqlite");
        for (int t = 0; t < taskCount; ++t)
            tasks.push_back(UUID::random());
        db.transaction([&] {
            for (const UUID& task : tasks)
                db.run("INSERT INTO tasks VALUES(?,'p','{}')", {Bind::text(task.string())});
            // Interleaved, as tasks run side by side.
            for (int n = 0; n < itemsPerTask; ++n)
                for (const UUID& task : tasks) {
                    TimelineItem item = sampleItem(task, n);
                    item.seq = static_cast<std::int64_t>(n) * taskCount + (&task - tasks.data()) + 1;
                    item.version = item.seq;
                    db.run("INSERT INTO items VALUES(?,?,?,?)",
                           {Bind::integer(item.seq), Bind::text(task.string()), Bind::integer(item.version),
                            Bind::text(Store::json(item))});
                }
        });
        if (std::getenv("FB_BENCH_INDEX")) db.run("CREATE INDEX items_task_seq ON items(task, seq)");
    }
    static Timeline& shared() {
        static Timeline timeline;
        return timeline;
    }
};

void latestStore(benchmark::State& state) {
    auto& timeline = Timeline::shared();
    Store store(timeline.dir);
    const UUID& task = timeline.tasks[timeline.tasks.size() / 2];
    for (auto _ : state) {
        auto page = store.items(task, INT64_MAX, pageSize);
        if (page.size() != pageSize) std::abort();
    }
}

/// The raw statement's rows; with `decoded`, each also read by the store's coder.
void latestRaw(benchmark::State& state) {
    auto& timeline = Timeline::shared();
    Raw raw(timeline.dir / "fernbright.sqlite");
    std::string task = timeline.tasks[timeline.tasks.size() / 2].string();
    bool decode = state.range(0) != 0;
    for (auto _ : state) {
        sqlite3_stmt* stmt =
            prepare(raw.db, "SELECT data FROM items WHERE task=? AND seq<? ORDER BY seq DESC LIMIT ?");
        sqlite3_bind_text(stmt, 1, task.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(stmt, 2, INT64_MAX);
        sqlite3_bind_int64(stmt, 3, pageSize);
        std::vector<std::string> rows;
        std::vector<TimelineItem> items;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            auto data = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
            if (decode)
                items.push_back(Store::decode<TimelineItem>(data));
            else
                rows.emplace_back(data);
        }
        sqlite3_finalize(stmt);
        if (rows.size() + items.size() != pageSize) std::abort();
    }
}

// ---- opening a store with 10,000 tasks

fs::path storeWithTasks() {
    static fs::path dir = [] {
        auto dir = scratch("open");
        Store store(dir);
        UUID project = UUID::random();
        store.transaction([&] {
            for (int t = 0; t < 10'000; ++t)
                store.save(sampleTask(project));
        });
        return dir;
    }();
    return dir;
}

void openStore(benchmark::State& state) {
    auto dir = storeWithTasks();
    for (auto _ : state)
        Store store(dir);
}

void openRaw(benchmark::State& state) {
    auto dir = storeWithTasks();
    for (auto _ : state) {
        int lock = ::open((dir / "host.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ::flock(lock, LOCK_EX | LOCK_NB);
        {
            Raw raw(dir / "fernbright.sqlite");
            text(raw.db, "PRAGMA user_version");
            exec(raw.db, "PRAGMA foreign_keys=ON");
            text(raw.db, "PRAGMA journal_mode=WAL");
            exec(raw.db, "PRAGMA synchronous=NORMAL");
            exec(raw.db, "BEGIN IMMEDIATE");
            exec(raw.db, "CREATE INDEX IF NOT EXISTS items_task_seq ON items(task, seq)");
            text(raw.db, "PRAGMA quick_check");
            exec(raw.db, "COMMIT");
            text(raw.db, "SELECT value FROM meta WHERE key='hostID'");
            text(raw.db, "SELECT value FROM meta WHERE key='version'");
            sqlite3_stmt* meta = prepare(
                raw.db, "INSERT INTO meta VALUES(?,?) ON CONFLICT(key) DO UPDATE SET value=excluded.value");
            std::string epoch = UUID::random().string();
            sqlite3_bind_text(meta, 1, "epoch", -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(meta, 2, epoch.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(meta);
            sqlite3_finalize(meta);
        }
        ::close(lock);
    }
}

} // namespace
} // namespace fb

BENCHMARK(fb::saveTaskStore);
BENCHMARK(fb::saveTaskRaw)->ArgName("encoded")->Arg(0)->Arg(1);
BENCHMARK(fb::appendStore);
BENCHMARK(fb::appendRaw)->ArgName("encoded")->Arg(0)->Arg(1);
BENCHMARK(fb::latestStore);
BENCHMARK(fb::latestRaw)->ArgName("decoded")->Arg(0)->Arg(1);
BENCHMARK(fb::openStore);
BENCHMARK(fb::openRaw);
