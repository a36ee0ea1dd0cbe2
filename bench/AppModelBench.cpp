// The app model's merge of sync replies: a full sync of 1,000 tasks into an empty model, a change of 3
// tasks, and a reply that changes nothing, each merged through a poll. The floor of the first two is
// decoding the same reply from its protocol text alone.

#include "AppModelMirror.hpp"
#include "BenchSupport.hpp"

#include "FernbrightMac/Core/AppModel.hpp"

#include "FBCore/Coding.hpp"

#include <benchmark/benchmark.h>

#include <map>
#include <memory>

namespace fb::bench {
namespace {

// Builds a full reply of one project and `count` tasks with 2000-byte prompts; `n` seeds the
// records so their dates and prose differ. Ids are random per call, so replies about the same
// tasks must be copies of one result, not two calls.
SyncReply tasksReply(std::int64_t count, std::int64_t version) {
    SyncReply reply;
    reply.epoch = UUID::random();
    reply.version = version;
    reply.full = true;
    reply.host.build = "1.2.1";
    reply.host.embedded = true;
    auto project =
        Project::make(UUID::random(), "app", "/home/user/app", "npm test", "", Date::fromUnixSeconds(1e9));
    reply.projects = {project};
    for (std::int64_t n = 0; n < count; ++n)
        reply.tasks.push_back(fullTask(project.id, 2000, static_cast<unsigned>(n)));
    return reply;
}

// Wraps the reply in a `Response` before encoding, because that is the type the benchmarks decode
// the text back into.
std::string text(const SyncReply& reply) {
    return toJsonText(Response{Response::sync{reply}}, DateChannel::wire);
}

void mergeFull(benchmark::State& state) {
    const auto wire = text(tasksReply(1000, 1));
    for (auto _ : state) {
        // A second merge into the same model would no longer meet an empty one, so a pass makes
        // its own mirror, and that set-up and the decoding stay off the clock.
        state.PauseTiming();
        auto mirror = std::make_unique<Mirror>();
        auto reply = fromJsonText<Response>(wire, DateChannel::wire);
        state.ResumeTiming();
        mirror->merge(std::move(reply));
        state.PauseTiming();
        if (mirror->model->tasks->size() != 1000) state.SkipWithError("not merged");
        // Destroyed while the clock is paused, so tearing down a model of 1,000 tasks is not
        // counted as merging.
        mirror.reset();
        state.ResumeTiming();
    }
}

/// The full reply, then a delta in which 3 tasks change state, alternately back and forth.
struct Changing {
    // Both deltas are copied from this reply, so their epoch and task ids match what the model
    // holds once it has merged `full`.
    SyncReply full = tasksReply(1000, 1);
    std::array<std::string, 2> wire;
    Changing() {
        for (int turn = 0; turn < 2; ++turn) {
            SyncReply delta = full;
            delta.full = false;
            delta.tasks.resize(3);
            // Turn 0 sets running; turn 1 sets reviewReady, the state `fullTask` gives.
            for (auto& task : delta.tasks)
                task.state = turn == 0 ? TaskState::running : TaskState::reviewReady;
            wire[turn] = text(delta);
        }
    }
};

void mergeChanged(benchmark::State& state) {
    Changing changing;
    Mirror mirror;
    mirror.merge(Response{Response::sync{changing.full}});
    std::int64_t version = 1;
    for (auto _ : state) {
        state.PauseTiming();
        auto reply = fromJsonText<Response>(changing.wire[version % 2], DateChannel::wire);
        // The stored texts all carry version 1, so the number is overwritten to keep rising:
        // version 1 picks `wire[1]` and sends it as 2, then 2 picks `wire[0]` and sends it as 3.
        std::get<Response::sync>(reply.value)._0.version = ++version;
        state.ResumeTiming();
        mirror.merge(std::move(reply));
    }
}

void mergeNone(benchmark::State& state) {
    SyncReply full = tasksReply(1000, 1);
    Mirror mirror;
    mirror.merge(Response{Response::sync{full}});
    // Keeps the epoch and version already merged and empties both lists, leaving no record to
    // apply.
    SyncReply none = full;
    none.full = false;
    none.tasks.clear();
    none.projects.clear();
    for (auto _ : state) {
        state.PauseTiming();
        // `merge` consumes its reply, so a new copy is made off the clock.
        Response reply{Response::sync{none}};
        state.ResumeTiming();
        mirror.merge(std::move(reply));
    }
}

// Both texts are built before the loop, leaving only decoding timed; `DoNotOptimize` keeps the
// unused result from being optimised away.
void decodeFloor(benchmark::State& state, bool full) {
    Changing changing;
    const auto wire = full ? text(changing.full) : changing.wire[0];
    for (auto _ : state)
        benchmark::DoNotOptimize(fromJsonText<Response>(wire, DateChannel::wire));
}

// A floor shares its benchmark's name, plus `/floor`, and its unit, so the two figures compare
// directly.
BENCHMARK(mergeFull)->Name("app/merge/full/tasks:1000")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decodeFloor, full, true)
    ->Name("app/merge/full/tasks:1000/floor")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(mergeChanged)->Name("app/merge/changed3/tasks:1000")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(decodeFloor, changed, false)
    ->Name("app/merge/changed3/tasks:1000/floor")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(mergeNone)->Name("app/merge/none/tasks:1000")->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace fb::bench
