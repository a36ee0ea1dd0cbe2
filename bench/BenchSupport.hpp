#pragma once
// What the benchmark programs share: scratch folders, realistic records, raw SQLite next to our layer,
// running work on the engine's executor, and the process's peak resident size.

#include "FBCore/TaskRecord.hpp"
#include "FBCore/Timeline.hpp"
#include "FBEngine/Engine.hpp"

#include <asio.hpp>
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

namespace fb::bench {

namespace fs = std::filesystem;

/// A fresh folder under the temporary directory, removed at exit.
inline fs::path scratch(const char* name) {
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

/// Writes out what a set-up left in the page cache, so that the kernel's write-back of a large data
/// set does not run beside the figures measured on it.
inline void settle() {
    ::sync();
}

/// `bytes` of prose as people and agents write it: lines, quotes, a path, a few non-ASCII letters, so
/// that encoders meet escapes and multi-byte characters as they do in real records.
inline std::string prose(std::size_t bytes, unsigned seed = 0) {
    static const char* const lines[] = {
        "Add a dark mode to the settings page and keep the user's choice.\n",
        "The \"Appearance\" section should offer Light, Dark and System.\n",
        "Use the colours in src/theme/palette.ts; don't hard-code them.\t(see #412)\n",
        "Make sure the café menu still renders – the tests in tests/ui/menu.spec.ts cover it.\n",
        "Naïve approach first, then measure: 表示が遅い場合はキャッシュを使う.\n",
        "Run `npm test` and fix what fails; report anything you could not fix.\n",
    };
    std::string text;
    text.reserve(bytes + 128);
    for (unsigned n = seed; text.size() < bytes; ++n)
        text += lines[n % std::size(lines)];
    // Cut on a character boundary.
    std::size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    text.resize(end);
    return text;
}

/// A task with every optional part set, as one that was handed over and checked looks.
inline TaskRecord fullTask(const UUID& project, std::size_t promptBytes, unsigned seed = 0) {
    const Date now{700000000.25 + seed};
    auto t =
        TaskRecord::make(UUID::random(), project, TaskKind::agent, "Add dark mode to the settings page",
                         prose(promptBytes, seed), AgentKind::claude, "opus", AccessMode::supervised, now);
    t.state = TaskState::reviewReady;
    t.revision = 7;
    t.startedAt = now.adding(5);
    t.endedAt = now.adding(600.125);
    t.dependsOn = {UUID::random(), UUID::random()};
    t.baseRef = "main";
    t.baseSHA = std::string(40, 'a');
    t.branch = "fern/add-dark-mode";
    t.worktree = "/home/user/.fernbright/worktrees/add-dark-mode";
    t.sessionID = "session-1";
    t.turns = 3;
    t.approval = Approval::make(ApprovalKind::command, "npm test", t.worktree, "run the tests",
                                {"package.json"}, "", now.adding(900), 1, UUID::random(), now);
    t.result = ResultInfo{t.baseSHA, std::string(40, 'b'), 12, 340, 56};
    t.verification = Verification::make("npm test", t.result->head, "/data/logs/x.log", now.adding(610));
    t.verification->tail = prose(2000, seed + 1);
    t.usage = Usage{};
    t.activity = "Working";
    t.note = "The result was saved.";
    t.queued = {"And the settings page too."};
    t.history = {PastAttempt{1, "fern/add-dark-mode-1", "/wt/1", "Stopped"}};
    t.handoff = Handoff{AgentKind::codex, "gpt-5", now.adding(100), Handoff::Reason::limit, "thread-9"};
    t.budget = UsageBudget{10, 2.5, std::nullopt};
    t.comeback = Comeback{AgentKind::gcode, "ollama:qwen3", false};
    t.effort = "high";
    return t;
}

/// The n-th item of a running task: mostly commands with their output, some messages, a plan.
inline TimelineItem sampleItem(const UUID& task, std::int64_t n) {
    auto item =
        TimelineItem::make(task, 1, ItemKind::command, ItemStatus::ok, "git status --short", prose(300, n),
                           "", Date::fromUnixSeconds(1'700'000'000 + static_cast<double>(n) / 8));
    switch (n % 8) {
    case 0:
        item.kind = ItemKind::agent;
        item.text = prose(400, n);
        item.detail.clear();
        break;
    case 1:
        item.kind = ItemKind::plan;
        item.status = ItemStatus::running;
        item.text = "Plan";
        item.detail.clear();
        item.plan = {{"Read the settings page", PlanStep::Status::completed},
                     {"Add the appearance section", PlanStep::Status::inProgress},
                     {"Run the tests", PlanStep::Status::pending}};
        item.nativeID = "plan-" + std::to_string(n);
        break;
    default:
        item.exitCode = 0;
        item.durationMs = 42 + n % 1000;
        item.nativeID = "call_" + std::to_string(n);
    }
    return item;
}

// ---- raw SQLite, statement by statement

/// A connection opened as the store opens its own.
struct Raw {
    sqlite3* db = nullptr;
    explicit Raw(const fs::path& file) {
        sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr);
        sqlite3_busy_timeout(db, 3000);
    }
    ~Raw() { sqlite3_close(db); }
    Raw(const Raw&) = delete;
    Raw& operator=(const Raw&) = delete;
};

inline sqlite3_stmt* prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) std::abort();
    return stmt;
}

inline void exec(sqlite3* db, const char* sql) {
    sqlite3_stmt* stmt = prepare(db, sql);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
    }
    sqlite3_finalize(stmt);
}

inline std::string text(sqlite3* db, const char* sql) {
    sqlite3_stmt* stmt = prepare(db, sql);
    std::string value;
    if (sqlite3_step(stmt) == SQLITE_ROW) value = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    sqlite3_finalize(stmt);
    return value;
}

// ---- the engine

/// An engine on `directory`, as the host service makes it.
inline EngineOptions engineOptions(const fs::path& directory) {
    EngineOptions options;
    options.directory = directory;
    options.build = "bench";
    return options;
}

/// Runs `body` on `executor` and waits for its result, as a client on another thread does.
template <class Executor, class Body> auto runOn(Executor executor, Body body) -> decltype(body()) {
    using T = decltype(body());
    std::packaged_task<T()> task(std::move(body));
    auto result = task.get_future();
    asio::post(executor, [&task] { task(); });
    return result.get();
}

/// The process's peak resident size so far, in bytes.
inline double peakResident() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) * 1024;
}

/// Runs `body` in a child process and reports the child's peak resident size, and how far `body` raised it
/// above what the child held before it (`growthRSS`).
template <class Body> void inChild(benchmark::State& state, Body body) {
    double sizes[2] = {0, 0};
    for (auto _ : state) {
        int pipe[2];
        if (::pipe(pipe) != 0) std::abort();
        pid_t child = ::fork();
        if (child == 0) {
            double before = peakResident();
            body();
            double own[2] = {peakResident(), 0};
            own[1] = own[0] - before;
            [[maybe_unused]] auto written = ::write(pipe[1], own, sizeof own);
            ::_exit(0);
        }
        ::close(pipe[1]);
        if (::read(pipe[0], sizes, sizeof sizes) != sizeof sizes) std::abort();
        ::close(pipe[0]);
        ::waitpid(child, nullptr, 0);
    }
    state.counters["peakRSS"] = sizes[0];
    state.counters["growthRSS"] = sizes[1];
}

} // namespace fb::bench
