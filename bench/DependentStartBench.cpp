// The start of a Claude Code task: from the command that makes it to its agent's launch. A task of its own
// from the main branch, and a dependent one whose worktree is made from the dependency's result, on the
// user's own work or on work a confined agent wrote (the launch then keeps the worktree's configuration out
// and writes a line in the timeline); each in a project with no other confined agents' commits and in one
// with ten unaccepted ones elsewhere, which every start asks git about. The harness is an in-process
// stand-in that opens at once, so the figure is the engine's part.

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

/// What the started task depends on.
enum Dependency { none, usersWork, cagedWork };

void taskStart(benchmark::State& state) {
    const auto dependency = static_cast<Dependency>(state.range(0));
    const bool caged = dependency == cagedWork;
    const int elsewhere = static_cast<int>(state.range(1));
    fs::path dir = scratch("dependent");
    fs::path repo = dir / "repo";
    fs::create_directories(repo);
    git(repo, {"init", "-q", "-b", "main"});
    git(repo, {"-c", "user.name=Bench", "-c", "user.email=bench@example.com", "commit", "-q", "--allow-empty",
               "-m", "First"});
    std::string head = git(repo, {"rev-parse", "HEAD"});
    head.erase(head.find_last_not_of('\n') + 1);
    // Confined agents' commits on another line of history.
    std::vector<std::string> others;
    std::string parent = head;
    for (int i = 0; i < elsewhere; ++i) {
        parent = git(repo, {"-c", "user.name=Bench", "-c", "user.email=bench@example.com", "commit-tree",
                            "HEAD^{tree}", "-p", parent, "-m", "Other " + std::to_string(i)});
        parent.erase(parent.find_last_not_of('\n') + 1);
        others.push_back(parent);
    }

    fs::path data = dir / "data";
    Date now = Date::now();
    auto project = Project::make(UUID::random(), "repo", repo.string(), "make test", "", now);
    TaskRecord result = TaskRecord::make(UUID::random(), project.id, TaskKind::agent, "Caged", "Do it",
                                         AgentKind::opencode, "", AccessMode::supervised, now);
    result.state = TaskState::reviewReady;
    result.result = ResultInfo{head, head};
    {
        Store store(data);
        HostSettings settings = store.settings();
        settings.worktreeRoot = (dir / "worktrees").string();
        store.save(settings);
        store.save(project);
        store.save(result);
        if (caged) store.saveCagedWork(result.id, {AgentKind::opencode});
        if (caged) store.save(ConfinedCommit{project.id, head, {AgentKind::opencode}, false});
        for (const std::string& commit : others)
            store.save(ConfinedCommit{project.id, commit, {AgentKind::opencode}, false});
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
        if (dependency != none) request.dependsOn = {result.id};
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

BENCHMARK(taskStart)
    ->ArgNames({"on", "elsewhere"})
    ->ArgsProduct({{none, usersWork, cagedWork}, {0, 10}})
    ->Iterations(40)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
} // namespace fb::bench
