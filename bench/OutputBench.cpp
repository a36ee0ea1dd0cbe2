// Output that a child writes without bound, read as a stream and cut at its limit: how far the review
// diff of four 300 MB files raises the peak resident size above idle, and the longest wait of a client's
// sync while the demo agent's command prints 200 MB.

#include "AppBenchSupport.hpp"

#include "FBCore/TaskStates.hpp"
#include "FBGit/GitDiff.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

namespace fb::bench {
namespace {

/// The engine's review diff of a commit that adds four files of 300 MB of text, with its own limits.
void reviewDiffGrowth(benchmark::State& state) {
    fs::path root = scratch("output-diff");
    fs::path repo = makeRepository(root);
    // Named copies, not bindings: clang 14 cannot capture a structured binding in a lambda.
    const auto commits = commitLargeFiles(repo);
    const std::string base = commits.first, result = commits.second;
    settle();
    inChild(state, [&] {
        auto files = Git::diff(GitPlace(repo.string()), base, result, 300, 160'000, 2'400'000);
        if (files.size() != 4) std::abort();
    });
}
BENCHMARK(reviewDiffGrowth)->Name("output/diff-rss-growth")->Iterations(1)->Unit(benchmark::kMillisecond);

/// A client polls while the demo agent runs a command that prints 200 MB; the figure is the longest sync,
/// from the task's start until its result is saved.
void syncWhileReadingOutput(benchmark::State& state) {
    fs::path root = scratch("output-run");
    fs::path repo = makeRepository(root);
    EngineFront engine(engineOptions(root / "data"));
    auto send = [&](Request request) {
        return asio::co_spawn(engine.executor(), engine.send(std::move(request)), asio::use_future).get();
    };
    auto command = [&](CommandOp op) {
        auto receipt = std::get<Response::receipt>(
                           send(Request{Request::command{Command{UUID::random(), std::move(op)}}}).value)
                           ._0;
        if (!receipt.ok) std::abort();
        return receipt.entity.value_or(UUID{});
    };
    UUID project = command(CommandOp{CommandOp::addProject{repo.string()}});
    for (auto _ : state) {
        NewTask task;
        task.projectID = project;
        task.prompt = "@run head -c 200000000 /dev/zero | tr '\\0' x";
        task.agent = AgentKind::mock;
        task.access = AccessMode::supervised;
        UUID id = command(CommandOp{CommandOp::createTask{task}});
        SyncCursor cursor;
        double longest = 0;
        int syncs = 0;
        for (bool done = false; !done;) {
            auto begin = std::chrono::steady_clock::now();
            Response response = send(Request{Request::sync{cursor}});
            longest = std::max(
                longest, std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
            ++syncs;
            auto& reply = std::get<Response::sync>(response.value)._0;
            cursor.epoch = reply.epoch;
            cursor.version = reply.version;
            for (const TaskRecord& record : reply.tasks)
                if (record.id == id && (finished(record.state) || record.state == TaskState::failed))
                    done = true;
        }
        state.SetIterationTime(longest);
        state.counters["syncs"] = syncs;
    }
}
BENCHMARK(syncWhileReadingOutput)
    ->Name("output/run-longest-sync")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
} // namespace fb::bench
