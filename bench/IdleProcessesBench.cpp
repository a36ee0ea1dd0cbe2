// What the engine's git costs on a desktop that holds thousands of processes: a demo task from its creation
// until its result is ready for review, and the review diff of that result, each beside 3,000 and 10,000
// idle processes of the user and alone (the floor). The engine adopts orphans as the service does, so
// ending what a git left reads only the service's own tree, never every process of the machine.

#include "AppBenchSupport.hpp"

#include "FBCore/TaskStates.hpp"

#include "FBCore/ChildStart.hpp"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <thread>

namespace fb::bench {
namespace {

constexpr int idleCount = 3000;
constexpr int manyIdle = 10000;

/// `count` processes of the user that sleep, as a desktop's browsers, editors and language servers mostly
/// do; not this process's children, as a desktop's are not the service's. Ended with the set.
class IdleProcesses {
public:
    explicit IdleProcesses(int count) {
        int ids[2];
        if (::pipe2(ids, O_CLOEXEC) != 0) std::abort();
        // A go-between starts them and exits, so they are left to the system: for that moment this process
        // adopts no orphans, or they would be its children after all.
        int adopting = 0;
        ::prctl(PR_GET_CHILD_SUBREAPER, &adopting);
        ::prctl(PR_SET_CHILD_SUBREAPER, 0);
        pid_t starter = ::fork();
        if (starter == 0) {
            char program[] = "/bin/sleep";
            char forever[] = "3600";
            char* arguments[] = {program, forever, nullptr};
            for (int n = 0; n < count; ++n) {
                pid_t pid = 0;
                if (::posix_spawn(&pid, program, nullptr, nullptr, arguments, environ) != 0) ::_exit(1);
                if (::write(ids[1], &pid, sizeof pid) != sizeof pid) ::_exit(1);
            }
            ::_exit(0);
        }
        ::close(ids[1]);
        for (pid_t pid = 0; ::read(ids[0], &pid, sizeof pid) == sizeof pid;)
            pids.push_back(pid);
        ::close(ids[0]);
        int status = 0;
        ::waitpid(starter, &status, 0);
        ::prctl(PR_SET_CHILD_SUBREAPER, adopting);
        if (status != 0 || pids.size() != static_cast<std::size_t>(count)) std::abort();
    }
    ~IdleProcesses() {
        for (pid_t pid : pids)
            ::kill(pid, SIGKILL);
    }
    IdleProcesses(const IdleProcesses&) = delete;
    IdleProcesses& operator=(const IdleProcesses&) = delete;

private:
    std::vector<pid_t> pids;
};

/// An engine on a fresh repository with one project, driven as a client drives it.
class Front {
public:
    Front() : root(scratch("idle-processes")), engine(engineOptions(root / "data")) {
        // As the service: what a task starts stays in its tree.
        adoptOrphans();
        project = command(CommandOp{CommandOp::addProject{makeRepository(root).string()}});
    }

    Response send(Request request) {
        return asio::co_spawn(engine.executor(), engine.send(std::move(request)), asio::use_future).get();
    }

    UUID command(CommandOp op) {
        auto receipt = std::get<Response::receipt>(
                           send(Request{Request::command{Command{UUID::random(), std::move(op)}}}).value)
                           ._0;
        if (!receipt.ok) std::abort();
        return receipt.entity.value_or(UUID{});
    }

    /// A demo task that writes a file and ends its turn, followed until its result is ready for review.
    UUID taskToReview() {
        NewTask task;
        task.projectID = project;
        task.prompt = "@write notes.txt=Hello\n@say Done.";
        task.agent = AgentKind::mock;
        task.access = AccessMode::supervised;
        UUID id = command(CommandOp{CommandOp::createTask{task}});
        for (;;) {
            auto reply = std::get<Response::sync>(send(Request{Request::sync{cursor}}).value)._0;
            cursor.epoch = reply.epoch;
            cursor.version = reply.version;
            for (const TaskRecord& record : reply.tasks) {
                if (record.id != id) continue;
                if (record.state == TaskState::reviewReady) return id;
                if (finished(record.state) || record.state == TaskState::failed) std::abort();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    void reviewDiff(const UUID& task) {
        auto reply = std::get<Response::diff>(send(Request{Request::diff{task}}).value)._0;
        if (reply.files.size() != 1) std::abort();
    }

private:
    fs::path root;
    EngineFront engine;
    UUID project;
    SyncCursor cursor;
};

/// The mean time of `runs` steps, as the time of the one iteration.
template <class Step> void meanOf(benchmark::State& state, int runs, Step step) {
    for (auto _ : state) {
        auto begin = std::chrono::steady_clock::now();
        for (int run = 0; run < runs; ++run)
            step();
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count() / runs);
    }
    state.counters["runs"] = runs;
}

void taskToReview(benchmark::State& state, int idleCount) {
    Front front;
    IdleProcesses idle(idleCount);
    front.taskToReview(); // the first task pays for what is done once
    meanOf(state, 10, [&] { front.taskToReview(); });
}

void reviewDiff(benchmark::State& state, int idleCount) {
    Front front;
    UUID task = front.taskToReview();
    IdleProcesses idle(idleCount);
    front.reviewDiff(task);
    meanOf(state, 20, [&] { front.reviewDiff(task); });
}

BENCHMARK_CAPTURE(taskToReview, beside, idleCount)
    ->Name("processes/task-create-to-review")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(taskToReview, besideMany, manyIdle)
    ->Name("processes/task-create-to-review/idle:10000")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(taskToReview, alone, 0)
    ->Name("processes/task-create-to-review/floor")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(reviewDiff, beside, idleCount)
    ->Name("processes/review-diff")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(reviewDiff, besideMany, manyIdle)
    ->Name("processes/review-diff/idle:10000")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(reviewDiff, alone, 0)
    ->Name("processes/review-diff/floor")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
} // namespace fb::bench
