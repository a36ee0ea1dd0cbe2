// Opening a task's timeline (its latest 400 items) and paging earlier, among 1,000,000 items of other
// tasks. Floors: the same statement through raw SQLite with each row parsed by nlohmann alone, and the
// statement alone.

#include "BenchSupport.hpp"

#include "FBStore/Store.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <limits>

namespace fb::bench {
namespace {

// With the three shown tasks added, the items table holds 1,111,000 rows.
constexpr std::int64_t otherTasks = 1000, otherItems = 1'000'000, pageSize = 400;
constexpr std::int64_t shownSizes[] = {1000, 10'000, 100'000};
// Used both for the printed plan and by pageRaw, so the plan shown is that of the statement
// measured. The latest page binds the largest 64-bit integer as the seq bound, which leaves the
// newest rows in.
constexpr const char* pageSQL =
    "SELECT seq, data FROM items WHERE task=? AND seq<? ORDER BY seq DESC LIMIT ?";

/// One data directory: 1,000 tasks with 1,000 items each, and three tasks with 1,000, 10,000 and
/// 100,000 items, all written side by side as tasks run.
struct Timeline {
    fs::path dir = scratch("timeline");
    // Runs parallel to shownSizes: shown[i] is the task with shownSizes[i] items, and sizeIndex
    // depends on that order.
    std::vector<UUID> shown;

    Timeline() {
        std::vector<UUID> others;
        {
            Store store(dir);
            UUID project = UUID::random();
            store.transaction([&] {
                for (std::int64_t n = 0; n < otherTasks; ++n)
                    store.save(fullTask(project, 600, static_cast<unsigned>(n)));
                for (std::size_t s = 0; s < std::size(shownSizes); ++s) {
                    TaskRecord task = fullTask(project, 600);
                    store.save(task);
                    shown.push_back(task.id);
                }
            });
            // The ids of the other tasks were not kept while saving, so they are read back here,
            // leaving out the three shown ones.
            for (const TaskRecord& task : store.tasks())
                if (std::find(shown.begin(), shown.end(), task.id) == shown.end()) others.push_back(task.id);
        }
        Raw raw(dir / "fernbright.sqlite");
        // One transaction for all the inserts; without it each row would be a commit of its own.
        exec(raw.db, "BEGIN");
        sqlite3_stmt* insert = prepare(raw.db, "INSERT INTO items(seq, task, version, data) VALUES(?,?,?,?)");
        std::int64_t total = otherItems;
        for (std::int64_t size : shownSizes)
            total += size;
        // Each shown task's items are spread evenly over the whole sequence.
        std::vector<std::int64_t> written(std::size(shownSizes), 0);
        std::int64_t other = 0;
        for (std::int64_t seq = 1; seq <= total; ++seq) {
            UUID task;
            std::size_t s = 0;
            // A shown task gets this seq when its share so far lags behind seq/total; the first
            // such task wins. Seq 1, 2 and 3 go to the three shown tasks in turn, and seq 4 to
            // another task. The 100,000-item task is next due at seq 12, as 1 * 1,111,000 < 12 *
            // 100,000, while 11 * 100,000 falls short. The products pass 32 bits, hence the 64-bit
            // counts.
            for (; s < std::size(shownSizes); ++s)
                if (written[s] * total < seq * shownSizes[s] && written[s] < shownSizes[s]) break;
            if (s < std::size(shownSizes)) {
                task = shown[s];
                ++written[s];
            } else {
                // Round robin over the other tasks: the 1,000,000 seqs left to them give each of
                // the 1,000 tasks exactly 1,000 items.
                task = others[static_cast<std::size_t>(other++ % otherTasks)];
            }
            TimelineItem item = sampleItem(task, seq);
            item.seq = seq;
            item.version = seq;
            std::string taskText = task.string(), json = Store::json(item);
            sqlite3_bind_int64(insert, 1, seq);
            sqlite3_bind_text(insert, 2, taskText.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int64(insert, 3, seq);
            sqlite3_bind_text(insert, 4, json.c_str(), static_cast<int>(json.size()), SQLITE_TRANSIENT);
            if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
            // A statement that has been stepped must be reset before new values can be bound to
            // it.
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        // The rows above went in without the Store's version counter, so it is moved up to the
        // highest version among them, which equals the highest seq.
        exec(raw.db, "UPDATE meta SET value=(SELECT max(seq) FROM items) WHERE key='version'");
        exec(raw.db, "COMMIT");
        // Say which index serves the page, so that a plan change shows in the output.
        sqlite3_stmt* plan = prepare(raw.db, (std::string("EXPLAIN QUERY PLAN ") + pageSQL).c_str());
        // Column 3 of a query plan row is its readable description. The parameters can stay
        // unbound, as the page itself is not run.
        while (sqlite3_step(plan) == SQLITE_ROW)
            std::fprintf(stderr, "page plan: %s\n", sqlite3_column_text(plan, 3));
        sqlite3_finalize(plan);
        settle();
    }
    static Timeline& shared() {
        // Built on first use, so a run that filters these benchmarks out does not pay for it;
        // afterwards all of them read the same directory.
        static Timeline timeline;
        return timeline;
    }
};

std::size_t sizeIndex(std::int64_t size) {
    // The size must be one of shownSizes; any other gives 3, one past the last shown task.
    return static_cast<std::size_t>(std::find(std::begin(shownSizes), std::end(shownSizes), size) -
                                    std::begin(shownSizes));
}

/// The seq below which the earlier page starts: the middle of the task's items.
std::int64_t middleSeq(Store& store, const UUID& task, std::int64_t size) {
    // Relies on the page coming oldest first. For 1,000 items it asks for the newest 500 and
    // returns the seq of the oldest of those, so 500 items lie below it, enough for a full page of
    // 400.
    auto page = store.items(task, std::numeric_limits<std::int64_t>::max(), size / 2);
    return page.front().seq;
}

enum class Page { latest, earlier };

void pageStore(benchmark::State& state, std::int64_t size, Page which) {
    auto& timeline = Timeline::shared();
    Store store(timeline.dir);
    const UUID& task = timeline.shown[sizeIndex(size)];
    // Looked up before the loop, so finding the middle is not timed.
    std::int64_t before =
        which == Page::latest ? std::numeric_limits<std::int64_t>::max() : middleSeq(store, task, size);
    for (auto _ : state) {
        auto page = store.items(task, before, pageSize);
        // A short page would make the figure look better than it is, so the run stops instead.
        if (static_cast<std::int64_t>(page.size()) != pageSize) std::abort();
        benchmark::DoNotOptimize(page);
    }
}

/// The statement prepared once; with `parse`, each row parsed by nlohmann into its DOM.
void pageRaw(benchmark::State& state, std::int64_t size, Page which, bool parse) {
    auto& timeline = Timeline::shared();
    std::int64_t before = std::numeric_limits<std::int64_t>::max();
    if (which == Page::earlier) {
        // Opened only to find the bound, and closed before the raw connection is made.
        Store store(timeline.dir);
        before = middleSeq(store, timeline.shown[sizeIndex(size)], size);
    }
    Raw raw(timeline.dir / "fernbright.sqlite");
    std::string task = timeline.shown[sizeIndex(size)].string();
    sqlite3_stmt* stmt = prepare(raw.db, pageSQL);
    for (auto _ : state) {
        sqlite3_bind_text(stmt, 1, task.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(stmt, 2, before);
        sqlite3_bind_int64(stmt, 3, pageSize);
        std::vector<std::string> rows;
        std::vector<Json> items;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            // SQLite owns this text and may drop it at the next step, so both branches parse or
            // copy it right away.
            auto data = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
            if (parse)
                items.push_back(Json::parse(data));
            else
                rows.emplace_back(data);
        }
        // Ends the read and makes the statement ready for the next round's bindings.
        sqlite3_reset(stmt);
        // Only one of the two vectors is filled, depending on parse, so the sum is the number of
        // rows read.
        if (static_cast<std::int64_t>(rows.size() + items.size()) != pageSize) std::abort();
        benchmark::DoNotOptimize(rows);
        benchmark::DoNotOptimize(items);
    }
    sqlite3_finalize(stmt);
}

// The value itself is of no interest: initializing it runs the registration before main starts.
// Two pages, three sizes and three variants make 18 figures.
const bool registered = [] {
    const std::pair<const char*, Page> pages[] = {{"latest", Page::latest}, {"earlier", Page::earlier}};
    for (auto [name, which] : pages)
        for (std::int64_t size : shownSizes) {
            std::string figure = std::string("timeline/") + name + "/items:" + std::to_string(size);
            benchmark::RegisterBenchmark(figure.c_str(), pageStore, size, which)
                ->Unit(benchmark::kMicrosecond);
            // Differs from the /sql figure below only in parsing each row instead of copying its
            // text.
            benchmark::RegisterBenchmark((figure + "/floor").c_str(), pageRaw, size, which, true)
                ->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark((figure + "/sql").c_str(), pageRaw, size, which, false)
                ->Unit(benchmark::kMicrosecond);
        }
    return true;
}();

} // namespace
} // namespace fb::bench
