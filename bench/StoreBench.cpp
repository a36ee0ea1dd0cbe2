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

// ---- appending a timeline item

void appendStore(benchmark::State& state) {
    auto dir = scratch("append");
    Store store(dir);
    UUID task = UUID::random();
    {
        SQLite(dir / "fernbright.sqlite")
            .run("INSERT INTO tasks VALUES(?,'p','{}')", {Bind::text(task.string())});
    }
    int n = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(store.put(sampleItem(task, n++)));
}

void appendRaw(benchmark::State& state) {
    auto dir = scratch("append-raw");
    { Store store(dir); }
    Raw raw(dir / "fernbright.sqlite");
    exec(raw.db, "PRAGMA foreign_keys=ON");
    exec(raw.db, "PRAGMA synchronous=NORMAL");
    UUID task = UUID::random();
    std::string taskText = task.string();
    exec(raw.db, ("INSERT INTO tasks VALUES('" + taskText + "','p','{}')").c_str());
    std::string json = Store::json(sampleItem(task, 0));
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

/// The raw statement's rows; with `decode`, each also read by the store's coder.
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
        { Store store(dir); }
        SQLite db(dir / "fernbright.sqlite");
        std::string data = "{\"prompt\":\"" + std::string(1500, 'p') + "\"}";
        db.transaction([&] {
            for (int t = 0; t < 10'000; ++t)
                db.run("INSERT INTO tasks VALUES(?,'p',?)",
                       {Bind::text(UUID::random().string()), Bind::text(data)});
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

BENCHMARK(fb::appendStore);
BENCHMARK(fb::appendRaw);
BENCHMARK(fb::latestStore);
BENCHMARK(fb::latestRaw)->ArgName("decoded")->Arg(0)->Arg(1);
BENCHMARK(fb::openStore);
BENCHMARK(fb::openRaw);
