// Encoding and decoding task records: one task with a large prompt, and the task list of a busy host.

#include "FBCore/TaskRecord.hpp"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace fb {
namespace {

/// A task with every optional part set, as one that was handed over and checked looks.
TaskRecord fullTask(std::size_t promptBytes) {
    const Date now{700000000.25};
    TaskRecord t(UUID::random(), UUID::random(), TaskKind::agent, "Add dark mode",
                 std::string(promptBytes, 'p'), AgentKind::claude, "opus", AccessMode::supervised, now);
    t.state = TaskState::reviewReady;
    t.revision = 7;
    t.version = 1234;
    t.startedAt = now.adding(5);
    t.endedAt = now.adding(600);
    t.dependsOn = {UUID::random(), UUID::random()};
    t.baseRef = "main";
    t.baseSHA = std::string(40, 'a');
    t.branch = "fern/add-dark-mode";
    t.worktree = "/home/user/.fernbright/worktrees/add-dark-mode";
    t.sessionID = "session-1";
    t.turns = 3;
    t.approval = Approval(ApprovalKind::command, "npm test", t.worktree, "run the tests", {"package.json"},
                          "", now.adding(900), 1, UUID::random(), now);
    t.result = ResultInfo{t.baseSHA, std::string(40, 'b'), 12, 340, 56};
    t.verification = Verification("npm test", t.result->head, "/data/logs/x.log", now.adding(610));
    t.verification->tail = std::string(2000, 't');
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

const TaskRecord& largeTask() {
    static const TaskRecord task = fullTask(200 * 1024);
    return task;
}

const std::vector<TaskRecord>& taskList() {
    static const std::vector<TaskRecord> tasks(1000, fullTask(400));
    return tasks;
}

template <class T, const T& (*value)()> void encode(benchmark::State& state, DateChannel channel) {
    std::size_t bytes = toJsonText(value(), channel).size();
    for (auto _ : state)
        benchmark::DoNotOptimize(toJsonText(value(), channel));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

template <class T, const T& (*value)()> void decode(benchmark::State& state, DateChannel channel) {
    std::string text = toJsonText(value(), channel);
    for (auto _ : state)
        benchmark::DoNotOptimize(fromJsonText<T>(text, channel));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

constexpr auto encodeTask = encode<TaskRecord, largeTask>;
constexpr auto decodeTask = decode<TaskRecord, largeTask>;
constexpr auto encodeTaskList = encode<std::vector<TaskRecord>, taskList>;
constexpr auto decodeTaskList = decode<std::vector<TaskRecord>, taskList>;

BENCHMARK_CAPTURE(encodeTask, store, DateChannel::store)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(encodeTask, wire, DateChannel::wire)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(decodeTask, store, DateChannel::store)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(decodeTask, wire, DateChannel::wire)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(encodeTaskList, store, DateChannel::store)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(encodeTaskList, wire, DateChannel::wire)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decodeTaskList, store, DateChannel::store)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decodeTaskList, wire, DateChannel::wire)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace fb
