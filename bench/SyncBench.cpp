// Sync replies as a polling client gets them: the protocol's JSON text of the engine's answer, as the
// service's entry gives it. Each figure has a floor: nlohmann's dump() of the same reply's DOM, built
// beforehand; the no-change reply is also set against the hand-off to the engine's thread and back. A change
// of three tasks is also held to twice the no-change reply plus the writing of those three records.

#include "BenchSupport.hpp"

#include "FBEngine/Engine.hpp"
#include "tests/FBEngine/EngineProbe.hpp"

#include <benchmark/benchmark.h>

#include <map>
#include <memory>

namespace fb::bench {
namespace {

/// A data directory with one project and `count` tasks, and 40 items in the timeline of the task a
/// client shows; three tasks changed after the client's last poll.
struct Host {
    fs::path dir = scratch("sync");
    UUID shown;
    std::int64_t versionBeforeChanges = 0;

    ~Host() { fs::remove_all(dir); }
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    Host(std::int64_t count, std::size_t promptBytes) {
        Store store(dir);
        auto project = Project::make(UUID::random(), "app", "/home/user/app", "npm test", "",
                                     Date::fromUnixSeconds(1e9));
        project.version = store.bump();
        store.save(project);
        std::vector<TaskRecord> first;
        store.transaction([&] {
            for (std::int64_t n = 0; n < count; ++n) {
                TaskRecord task = fullTask(project.id, promptBytes, static_cast<unsigned>(n));
                task.version = store.bump();
                store.save(task);
                if (n == count / 2) shown = task.id;
                if (n < 3) first.push_back(std::move(task));
            }
            for (std::int64_t n = 0; n < 40; ++n)
                store.put(sampleItem(shown, n));
        });
        versionBeforeChanges = store.version();
        store.transaction([&] {
            for (TaskRecord& task : first) {
                task.activity = "Running tests";
                task.version = store.bump();
                store.save(task);
            }
        });
        settle();
    }
};

/// The one engine alive, on the data directory of the benchmark that runs now: a large host leaves
/// room for the next one only when it goes.
struct Loaded {
    std::int64_t count = 0;
    std::size_t promptBytes = 0;
    std::unique_ptr<Host> host;
    std::unique_ptr<EngineFront> engine;

    static Loaded& get(std::int64_t count, std::size_t promptBytes) {
        static Loaded loaded;
        if (loaded.count != count || loaded.promptBytes != promptBytes) {
            loaded.engine.reset();
            loaded.host.reset();
            loaded.count = count;
            loaded.promptBytes = promptBytes;
            loaded.host = std::make_unique<Host>(count, promptBytes);
            loaded.engine = std::make_unique<EngineFront>(engineOptions(loaded.host->dir));
        }
        return loaded;
    }
};

enum class Kind { none, changed, full };

SyncCursor cursorFor(Kind kind, EngineFront& engine, std::int64_t versionBeforeChanges, const UUID& shown) {
    return runOn(engine.executor(), [&] {
        auto store = EngineProbe(engine).stored();
        SyncCursor cursor;
        cursor.task = shown;
        if (kind == Kind::full) return cursor;
        cursor.epoch = store.epoch();
        cursor.version = kind == Kind::none ? store.version() : versionBeforeChanges;
        cursor.itemVersion = store.version();
        return cursor;
    });
}

Response ask(EngineFront& engine, const SyncCursor& cursor) {
    return asio::co_spawn(engine.executor(), engine.send(Request{Request::sync{cursor}}), asio::use_future)
        .get();
}

std::string answer(EngineFront& engine, const SyncCursor& cursor) {
    return asio::co_spawn(engine.executor(),
                          engine.answer(Request{Request::sync{cursor}}, "app", std::nullopt),
                          asio::use_future)
        .get();
}

void syncReply(benchmark::State& state, std::int64_t count, std::int64_t promptKB, Kind kind) {
    auto& loaded = Loaded::get(count, static_cast<std::size_t>(promptKB) * 1024);
    EngineFront& engine = *loaded.engine;
    SyncCursor cursor = cursorFor(kind, engine, loaded.host->versionBeforeChanges, loaded.host->shown);
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string text = answer(engine, cursor);
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}

/// The hand-off alone: an empty answer from the engine's thread, to set the no-change reply against.
void syncTrip(benchmark::State& state) {
    EngineFront& engine = *Loaded::get(10000, 2 * 1024).engine;
    for (auto _ : state) {
        std::string text =
            asio::co_spawn(
                engine.executor(), []() -> asio::awaitable<std::string> { co_return ""; }, asio::use_future)
                .get();
        benchmark::DoNotOptimize(text);
    }
}

/// The text of the three changed tasks alone, as the reply writes them.
void syncWrites(benchmark::State& state, std::int64_t count, std::int64_t promptKB) {
    auto& loaded = Loaded::get(count, static_cast<std::size_t>(promptKB) * 1024);
    EngineFront& engine = *loaded.engine;
    SyncCursor since =
        cursorFor(Kind::changed, engine, loaded.host->versionBeforeChanges, loaded.host->shown);
    std::vector<TaskRecord> changed = runOn(engine.executor(), [&] { return engine.sync(since).tasks; });
    for (auto _ : state) {
        std::string text;
        JsonWriter writer(text);
        for (const TaskRecord& task : changed)
            writeJson(writer, task, DateChannel::wire);
        benchmark::DoNotOptimize(text);
    }
}

void syncFloor(benchmark::State& state, std::int64_t count, std::int64_t promptKB, Kind kind) {
    auto& loaded = Loaded::get(count, static_cast<std::size_t>(promptKB) * 1024);
    EngineFront& engine = *loaded.engine;
    Json dom =
        toJson(ask(engine, cursorFor(kind, engine, loaded.host->versionBeforeChanges, loaded.host->shown)),
               DateChannel::wire);
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string text = dom.dump(-1, ' ', false, Json::error_handler_t::replace);
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}

/// Shape by shape, so that each data directory is made and loaded once. 10,000 tasks with 200 KB
/// prompts (2 GB of records, some 10 GB of memory for the floor's DOM) only with FB_BENCH_LARGE=1.
const bool registered = [] {
    const std::pair<const char*, Kind> kinds[] = {
        {"none", Kind::none}, {"changed3", Kind::changed}, {"full", Kind::full}};
    bool large = std::getenv("FB_BENCH_LARGE") && std::string(std::getenv("FB_BENCH_LARGE")) == "1";
    for (std::int64_t promptKB : {2, 200})
        for (std::int64_t count : {100, 1000, 10000})
            for (auto [name, kind] : kinds) {
                if (count * promptKB > 200'000 && !large) continue;
                std::string figure = std::string("sync/") + name + "/tasks:" + std::to_string(count) +
                                     "/promptKB:" + std::to_string(promptKB);
                benchmark::RegisterBenchmark(figure.c_str(), syncReply, count, promptKB, kind)
                    ->Unit(benchmark::kMillisecond);
                benchmark::RegisterBenchmark((figure + "/floor").c_str(), syncFloor, count, promptKB, kind)
                    ->Unit(benchmark::kMillisecond);
                if (kind == Kind::none && count == 10000 && promptKB == 2)
                    benchmark::RegisterBenchmark("sync/trip", syncTrip)->Unit(benchmark::kMillisecond);
                if (kind == Kind::changed)
                    benchmark::RegisterBenchmark(("sync/writes3/tasks:" + std::to_string(count) +
                                                  "/promptKB:" + std::to_string(promptKB))
                                                     .c_str(),
                                                 syncWrites, count, promptKB)
                        ->Unit(benchmark::kMillisecond);
            }
    return true;
}();

// ---- peak resident size with 10,000 tasks after a full sync, in a child process of its own

const Host& memoryHost() {
    static Host host(10000, 2 * 1024);
    return host;
}

void memorySync(benchmark::State& state) {
    const Host& host = memoryHost();
    inChild(state, [&] {
        EngineFront engine(engineOptions(host.dir));
        SyncCursor cursor;
        cursor.task = host.shown;
        benchmark::DoNotOptimize(answer(engine, cursor));
    });
}

/// The stored records' text held in memory, and a reply of their size: what any host must hold.
void memorySyncFloor(benchmark::State& state) {
    const Host& host = memoryHost();
    inChild(state, [&] {
        Raw raw(host.dir / "fernbright.sqlite");
        std::vector<std::string> rows;
        sqlite3_stmt* stmt = prepare(raw.db, "SELECT data FROM tasks");
        while (sqlite3_step(stmt) == SQLITE_ROW)
            rows.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
        sqlite3_finalize(stmt);
        std::string reply;
        for (const std::string& row : rows)
            reply += row;
        benchmark::DoNotOptimize(reply);
    });
}

BENCHMARK(memorySync)
    ->Name("memory/sync/tasks:10000/promptKB:2")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(memorySyncFloor)
    ->Name("memory/sync/tasks:10000/promptKB:2/floor")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace
} // namespace fb::bench
