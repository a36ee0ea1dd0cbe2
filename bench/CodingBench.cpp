// Encoding and decoding task records: one task with a large prompt, and the task list of a busy host;
// reading a timeline page's rows, straight from their text and through their DOM.

#include "BenchSupport.hpp"

#include "FBStore/Store.hpp"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace fb::bench {
namespace {

// Times JSON encoding and decoding of three fixtures: one large task, a list of tasks and a page
// of timeline rows. Each fixture is a function-local static, built at its first call and then
// shared by the later benchmarks in the process. The templates take the fixture as a template
// argument and the date channel at registration, and report throughput from the size of the JSON
// text.
const TaskRecord& largeTask() {
    static const TaskRecord task = fullTask(UUID::random(), 200 * 1024);
    return task;
}

const std::vector<TaskRecord>& taskList() {
    // The fill constructor copies one record, so all 1000 tasks are equal, their ids included.
    static const std::vector<TaskRecord> tasks(1000, fullTask(UUID::random(), 400));
    return tasks;
}

template <class T, const T& (*value)()> void encode(benchmark::State& state, DateChannel channel) {
    // This call also builds the fixture, which keeps its cost out of the timed loop.
    std::size_t bytes = toJsonText(value(), channel).size();
    for (auto _ : state)
        benchmark::DoNotOptimize(toJsonText(value(), channel));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

template <class T, const T& (*value)()> void decode(benchmark::State& state, DateChannel channel) {
    // Written with the same channel that the loop reads it back with.
    std::string text = toJsonText(value(), channel);
    for (auto _ : state)
        benchmark::DoNotOptimize(fromJsonText<T>(text, channel));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// Plain names for the instantiations: the comma in a template argument list would split the
// arguments of BENCHMARK_CAPTURE.
constexpr auto encodeTask = encode<TaskRecord, largeTask>;
constexpr auto decodeTask = decode<TaskRecord, largeTask>;
constexpr auto encodeTaskList = encode<std::vector<TaskRecord>, taskList>;
constexpr auto decodeTaskList = decode<std::vector<TaskRecord>, taskList>;

/// The stored text of a page of items.
const std::vector<std::string>& itemRows() {
    static const std::vector<std::string> rows = [] {
        std::vector<std::string> out;
        UUID task = UUID::random();
        for (std::int64_t n = 1; n <= 400; ++n)
            out.push_back(Store::json(sampleItem(task, n)));
        return out;
    }();
    return rows;
}

// One iteration reads all 400 rows, so the time is per page, and `bytes` is the sum of the rows'
// lengths. Summing them first also builds the rows before timing starts.
void readItems(benchmark::State& state, bool direct) {
    std::size_t bytes = 0;
    for (const std::string& row : itemRows())
        bytes += row.size();
    for (auto _ : state)
        for (const std::string& row : itemRows()) {
            // Both branches end in a TimelineItem from the same row; only the second builds a DOM
            // on the way.
            if (direct)
                benchmark::DoNotOptimize(Store::decode<TimelineItem>(row));
            else
                benchmark::DoNotOptimize(fromJson<TimelineItem>(parseJson(row), DateChannel::store));
        }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

BENCHMARK_CAPTURE(readItems, text, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(readItems, dom, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(encodeTask, store, DateChannel::store)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(encodeTask, wire, DateChannel::wire)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(decodeTask, store, DateChannel::store)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(decodeTask, wire, DateChannel::wire)->Unit(benchmark::kMicrosecond);
// Milliseconds here, since one iteration handles 1000 records.
BENCHMARK_CAPTURE(encodeTaskList, store, DateChannel::store)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(encodeTaskList, wire, DateChannel::wire)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decodeTaskList, store, DateChannel::store)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decodeTaskList, wire, DateChannel::wire)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace fb::bench
