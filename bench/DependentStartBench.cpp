// The start of a dependent Claude Code task: from the command that makes it to its agent's launch, with
// its worktree made from the dependency's result. On the user's own work, and on work a confined agent
// wrote (the launch then keeps the worktree's configuration out and writes a line in the timeline). The
// harness is an in-process stand-in that opens at once, so the figure is the engine's part.

#include "BenchSupport.hpp"

#include "FBAgents/AgentLaunch.hpp"
#include "FBAgents/AgentSession.hpp"
#include "FBCore/AsyncQueue.hpp"
#include "FBCore/Subprocess.hpp"
#include "FBEngine/Engine.hpp"
#include "FBStore/Store.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace fb::bench {
namespace {

class IdleSession : public AgentSession {
public:
    AsyncQueue<AgentEvent>& events() override { return queue; }
    std::optional<std::int32_t> processID() const override { return std::nullopt; }
    asio::awaitable<void> send(std::string) override { co_return; }
    asio::awaitable<void> decide(std::string, bool) override { co_return; }
    /// A stop ends the turn at once.
    asio::awaitable<void> interrupt() override {
        queue.push(AgentEvent{AgentEvent::turnEnded{TurnOutcome::interrupted, ""}});
        co_return;
    }
    asio::awaitable<void> shutdown() override {
        queue.finish();
        co_return;
    }

private:
    AsyncQueue<AgentEvent> queue;
};

std::string git(const fs::path& repo, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"-C", repo.string()});
    return Subprocess::run("/usr/bin/git", arguments, std::nullopt, std::nullopt, std::nullopt, 60).text();
}

void dependentStart(benchmark::State& state) {
    const bool caged = state.range(0) != 0;
    fs::path dir = scratch("dependent");
    fs::path repo = dir / "repo";
    fs::create_directories(repo);
    git(repo, {"init", "-q", "-b", "main"});
    git(repo, {"-c", "user.name=Bench", "-c", "user.email=bench@example.com", "commit", "-q", "--allow-empty",
               "-m", "First"});
    std::string head = git(repo, {"rev-parse", "HEAD"});
    head.erase(head.find_last_not_of('\n') + 1);

    fs::path data = dir / "data";
    Date now = Date::now();
    auto project = Project::make(UUID::random(), "repo", repo.string(), "make test", "", now);
    TaskRecord dependency = TaskRecord::make(UUID::random(), project.id, TaskKind::agent, "Caged", "Do it",
                                             AgentKind::opencode, "", AccessMode::supervised, now);
    dependency.state = TaskState::reviewReady;
    dependency.result = ResultInfo{head, head};
    {
        Store store(data);
        HostSettings settings = store.settings();
        settings.worktreeRoot = (dir / "worktrees").string();
        store.save(settings);
        store.save(project);
        store.save(dependency);
        if (caged) store.saveCagedWork(dependency.id, {AgentKind::opencode});
    }

    std::atomic<int> launched = 0;
    EngineOptions options = engineOptions(data);
    options.stopGrace = std::chrono::seconds(0);
    options.probe = [](AgentKind kind, const AgentConfig&) {
        AgentStatus status;
        status.kind = kind;
        return status;
    };
    options.launch = [&launched](AgentLaunch) -> asio::awaitable<std::shared_ptr<AgentSession>> {
        ++launched;
        co_return std::make_shared<IdleSession>();
    };
    EngineFront engine(options);
    asio::co_spawn(engine.executor(), engine.start(), asio::use_future).get();

    auto send = [&](CommandOp op) {
        Request request{Request::command{Command{UUID::random(), std::move(op)}}};
        Response response =
            asio::co_spawn(engine.executor(), engine.handle(std::move(request), "bench", std::nullopt),
                           asio::use_future)
                .get();
        return std::get<Response::receipt>(response.value)._0;
    };
    auto stateOf = [&](const UUID& id) {
        return runOn(engine.executor(), [&]() -> TaskState {
            for (const TaskRecord& task : engine.sync(SyncCursor{}).tasks)
                if (task.id == id) return task.state;
            return TaskState::queued;
        });
    };
    for (auto _ : state) {
        int before = launched;
        NewTask request;
        request.projectID = project.id;
        request.prompt = "Go on from there.";
        request.agent = AgentKind::claude;
        request.dependsOn = {dependency.id};
        Receipt receipt = send(CommandOp{CommandOp::createTask{request}});
        if (!receipt.ok) {
            state.SkipWithError(receipt.message.c_str());
            break;
        }
        while (launched == before)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        // Its slot is freed for the next one, untimed.
        state.PauseTiming();
        UUID id = receipt.entity.value_or(UUID{});
        send(CommandOp{CommandOp::stop{id}});
        while (stateOf(id) != TaskState::stopped)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        state.ResumeTiming();
    }
    asio::co_spawn(engine.executor(), engine.shutdown(), asio::use_future).get();
}

BENCHMARK(dependentStart)
    ->ArgName("caged")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(40)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
} // namespace fb::bench
