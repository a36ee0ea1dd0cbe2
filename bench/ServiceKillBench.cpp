// The real FernbrightHost and a Claude Code stand-in (an agent harness) at work. Measures the time from
// the kill (kill -9) of the service to the end of the last process that carries the agent's environment
// (the stand-in, its command, a helper it left in the background); and from the Stop of the task, the end of
// its turn, or the kill of the service to the last process of what the stand-in's command left forking: a
// fork bomb under a pids limit of 400, or four chains whose links each start the next in a session of their
// own and exit. Each on the machine's default road (no cgroup of the service's own) and on a delegated
// cgroup v2 folder (as systemd runs a user service). Nothing but the service's ending ends them, since each
// would run for minutes.

#include "AppBenchSupport.hpp"

#include "FBCore/Spawn.hpp"
#include "FBIPC/IPCClient.hpp"
#include "FBIPC/IPCService.hpp"
#include "tests/ClaudeStandIn.hpp"
#include "tests/TestCgroups.hpp"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <string_view>
#include <thread>

namespace fb::bench {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using test::PidsLimit;
using test::ServiceCgroup;

/// What every process of the agent carries in its environment.
constexpr const char* markName = "FB_BENCH_AGENT_MARK";

/// The processes of this process's agents now.
std::vector<pid_t> agentProcesses(const std::string& mark) {
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream file(entry.path() / "environ", std::ios::binary);
        for (std::string variable; std::getline(file, variable, '\0');)
            if (variable == mark) {
                found.push_back(std::stoi(name));
                break;
            }
    }
    return found;
}

/// The processes whose command line holds `text`.
std::vector<pid_t> running(const std::string& text) {
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // Read with read(2): one that exits meanwhile reads as empty.
        int fd = ::open((entry.path() / "cmdline").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        char buffer[4096];
        ssize_t count = ::read(fd, buffer, sizeof buffer);
        ::close(fd);
        if (count > 0 &&
            std::string_view(buffer, static_cast<std::size_t>(count)).find(text) != std::string_view::npos)
            found.push_back(std::stoi(name));
    }
    return found;
}

/// A Claude Code stand-in's turn: it answers the start, runs `command` as a harness's tool does, then
/// `then` (more steps).
nlohmann::json turn(const std::string& command, const nlohmann::json& then) {
    nlohmann::json steps = test::claudeOpensItsTurnRunning(command);
    for (const auto& step : then)
        steps.push_back(step);
    return steps;
}

/// A command that leaves a helper in the background (with `detached`, in a session of its own, as a
/// harness's tool or watchdog may); it tells it started in `startedFile`.
std::string leavesHelper(const fs::path& startedFile, bool detached) {
    return std::string(detached ? "setsid " : "") + "sh -c ': > " + startedFile.string() +
           "; exec sleep 300' >/dev/null 2>&1 &";
}

/// A Claude Code stand-in in `folder` that plays `steps` at work, after it answered the checks.
fs::path claudeStandIn(const fs::path& folder, const nlohmann::json& steps) {
    fs::create_directories(folder);
    std::ofstream(folder / "scenario.json") << nlohmann::json{{"steps", steps}}.dump();
    fs::path script = folder / "claude";
    std::ofstream(script) << "#!/bin/sh\n"
                             "case \"$1\" in --version) echo '2.1.0 (Claude Code)'; exit 0;; auth) echo "
                             "'{\"loggedIn\":true,\"authMethod\":\"claude.ai\"}'; exit 0;; esac\n"
                          << "FAKE_AGENT_SCENARIO='" << (folder / "scenario.json").string()
                          << "' FAKE_AGENT_RECORD='" << folder.string() << "' exec '"
                          << programBeside("fake-agent").string() << "' \"$@\"\n";
    ::chmod(script.c_str(), 0755);
    return script;
}

/// Ends the benchmark, saying why.
[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "ServiceKillBench: %s\n", why.c_str());
    std::abort();
}

/// Polls `done` until it holds; a set-up that never gets there ends the benchmark.
template <class Done> void await(Done done, const char* what, Clock::duration limit = 120s) {
    for (auto until = Clock::now() + limit; !done(); std::this_thread::sleep_for(20ms))
        if (Clock::now() > until) fail(std::string("waited in vain for ") + what);
}

/// The service on a scratch data directory, with one project and the stand-in as its Claude Code playing
/// `steps`, on the default road or, with `ownCgroup`, in a cgroup v2 folder of its own.
class Service {
public:
    Service(const std::function<nlohmann::json(const fs::path& root)>& steps, bool ownCgroup)
        : root(scratch("service-kill")), mark_(std::string(markName) + "=" + root.string()) {
        scratchHome(root);
        ::chmod(root.c_str(), 0700);
        repo = makeRepository(root);
        standIn = claudeStandIn(root / "claude", steps(root));
        if (ownCgroup) {
            cgroup.emplace();
            if (cgroup->path.empty()) fail("no cgroup v2 folder with cgroup.kill can be made here");
        }
        thread = std::thread([this] { io.run(); });
    }
    ~Service() {
        if (host) {
            ::kill(host->pid(), SIGKILL);
            host->wait();
        }
        work.reset();
        io.stop();
        thread.join();
    }

    /// Starts the service and sets the stand-in to work on a task until `ready` holds: the task.
    template <class Ready> UUID startAgentAtWork(Ready ready) {
        SpawnRequest request;
        request.executable = programBeside("FernbrightHost").string();
        request.arguments = {"--variant", "kill", "--data", (root / "data").string()};
        request.output = SpawnRequest::Output::null;
        request.errors = SpawnRequest::Errors::null;
        auto launch = [&] { host = std::make_unique<ChildProcess>(std::move(request)); };
        if (cgroup)
            cgroup->within(launch);
        else
            launch();
        client = std::make_unique<XPCHost>(io.get_executor(), LocalService("kill"));
        // The socket appears before the engine is up; the first answered sync says it is.
        await(
            [&] {
                try {
                    sync();
                    return true;
                } catch (const std::exception&) {
                    return false;
                }
            },
            "the service's first answer");
        if (!project) {
            HostSettings settings = sync().settings;
            AgentConfig& claude = settings.agents["claude"];
            claude.path = standIn.string();
            claude.environment[markName] = root.string();
            command(CommandOp{CommandOp::updateSettings{settings}});
            project = command(CommandOp{CommandOp::addProject{repo.string()}});
        }
        await(
            [&] {
                for (const AgentStatus& status : sync().host.agents)
                    if (status.kind == AgentKind::claude) return !status.problem && status.path;
                return false;
            },
            "the stand-in to be usable");
        NewTask task;
        task.projectID = *project;
        task.prompt = "Work on it.";
        task.agent = AgentKind::claude;
        task.access = AccessMode::supervised;
        UUID made = command(CommandOp{CommandOp::createTask{task}});
        await(ready, "the agent at work");
        return made;
    }

    /// Stops the task.
    void stop(const UUID& task) { command(CommandOp{CommandOp::stop{task}}); }

    /// Ends the service in order (SIGTERM), where it still runs.
    void terminate() {
        if (!host) return;
        ::kill(host->pid(), SIGTERM);
        host->wait();
        host.reset();
        client.reset();
    }

    /// Kills the service; the processes of its agent then.
    std::vector<pid_t> kill() {
        std::vector<pid_t> agent = agentProcesses(mark_);
        ::kill(host->pid(), SIGKILL);
        host->wait();
        host.reset();
        client.reset();
        return agent;
    }

    /// What the agent's processes carry in their environment.
    const std::string& mark() const { return mark_; }

    fs::path root;

private:
    Response send(Request request) {
        return asio::co_spawn(io, client->send(std::move(request)), asio::use_future).get();
    }
    SyncReply sync() { return std::get<Response::sync>(send(Request{Request::sync{SyncCursor{}}}).value)._0; }
    UUID command(CommandOp op) {
        Receipt receipt = std::get<Response::receipt>(
                              send(Request{Request::command{Command{UUID::random(), std::move(op)}}}).value)
                              ._0;
        if (!receipt.ok) fail("a command was refused: " + receipt.message);
        return receipt.entity.value_or(UUID{});
    }

    std::string mark_;
    fs::path repo, standIn;
    std::optional<ServiceCgroup> cgroup;
    std::optional<UUID> project;
    std::unique_ptr<ChildProcess> host;
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
    std::thread thread;
    std::unique_ptr<XPCHost> client;
};

/// From the kill of the service to the end of its agent's last process.
void killedToLastAgentProcess(benchmark::State& state, bool detached) {
    Service service(
        [detached](const fs::path& root) {
            return turn(leavesHelper(root / "helper.started", detached), {{{"sleep", 300000}}});
        },
        false);
    for (auto _ : state) {
        fs::remove(service.root / "helper.started");
        service.startAgentAtWork([&] {
            // Its environment reads as empty while it starts its program.
            if (!fs::exists(service.root / "helper.started")) return false;
            std::vector<pid_t> agent = agentProcesses(service.mark()),
                               helpers = running(std::string("sleep") + '\0' + "300");
            return std::find_first_of(agent.begin(), agent.end(), helpers.begin(), helpers.end()) !=
                   agent.end();
        });
        std::vector<pid_t> agent = service.kill();
        auto killed = Clock::now();
        while (!agentProcesses(service.mark()).empty())
            std::this_thread::sleep_for(1ms);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - killed).count());
        state.counters["agentProcesses"] = static_cast<double>(agent.size());
    }
}

BENCHMARK_CAPTURE(killedToLastAgentProcess, inGroup, false)
    ->Name("ends/service-killed-to-last-agent-process/helper-in-group")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(killedToLastAgentProcess, detached, true)
    ->Name("ends/service-killed-to-last-agent-process/helper-detached")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

/// What the agent's command leaves forking: a fork bomb under a pids limit, or four chains.
enum class Forker { bomb, chains };

/// How the agent's run ends: Stop (the stand-in confirms it), the end of its turn (right after the forking
/// began), or kill -9 of the service.
enum class Ending { stop, turnEnds, serviceKilled };

/// How long the forking is watched at most once its run ended; what outlives that counts as this long.
constexpr auto watch = 150s;

/// From the end of the agent's run to the end of the last process of what its command left forking.
void forkingToLastProcess(benchmark::State& state, Forker forker, Ending ending, bool ownCgroup) {
    if (ownCgroup && ServiceCgroup().path.empty()) {
        state.SkipWithError("no cgroup v2 folder with cgroup.kill can be made here");
        return;
    }
    for (auto _ : state) {
        std::optional<PidsLimit> limit;
        if (forker == Forker::bomb) limit.emplace(400);
        if (limit && limit->path.empty()) {
            state.SkipWithError("no pids limit can be made here (a writable v1 pids cgroup)");
            break;
        }
        fs::path script, began;
        auto steps = [&](const fs::path& root) {
            script = root / (forker == Forker::bomb ? "bomb.sh" : "chain.sh");
            began = root / "began";
            std::string forking;
            if (forker == Forker::bomb) {
                std::ofstream(script)
                    << "echo $$ > '" << (limit->path / "cgroup.procs").string() << "' || exit 1\n: > '"
                    << began.string() << "'\nb() { while :; do b & b & wait; done; }\nb\n";
                forking = "sh '" + script.string() + "' >/dev/null 2>&1 & ";
            } else {
                std::ofstream(script) << "[ \"$1\" -lt 20000 ] || exit 0\n: > '" << began.string()
                                      << "'\nsetsid sh '" << script.string() << "' $(($1 + 1)) &\n";
                for (int chain = 0; chain < 4; ++chain)
                    forking += "sh '" + script.string() + "' 0 >/dev/null 2>&1 & ";
            }
            forking += "until [ -e '" + began.string() + "' ]; do sleep 0.01; done";
            nlohmann::json then;
            if (ending == Ending::stop) {
                then = {{{"expect", {{"type", "control_request"}, {"request", {{"subtype", "interrupt"}}}}},
                         {"capture", {{"stop", "/request_id"}}}},
                        {{"send",
                          {{"type", "control_response"},
                           {"response", {{"subtype", "success"}, {"request_id", "${stop}"}}}}}},
                        {{"send",
                          {{"type", "result"}, {"subtype", "error_during_execution"}, {"is_error", true}}}}};
            } else if (ending == Ending::turnEnds) {
                then = {{{"send", {{"type", "result"}, {"subtype", "success"}, {"result", "Done."}}}}};
            } else {
                then = {{{"sleep", 300000}}};
            }
            return turn(forking, then);
        };
        Service service(steps, ownCgroup);
        UUID task = service.startAgentAtWork([&] { return fs::exists(began); });
        std::string name = script.string();
        // Ended by Stop or the kill, the bomb has forked for two seconds first.
        if (forker == Forker::bomb && ending != Ending::turnEnds) std::this_thread::sleep_for(2s);
        auto ended = Clock::now();
        if (ending == Ending::stop) service.stop(task);
        if (ending == Ending::serviceKilled) service.kill();
        std::size_t most = 0;
        for (std::vector<pid_t> left; !(left = running(name)).empty() && Clock::now() - ended < watch;) {
            most = std::max(most, left.size());
            std::this_thread::sleep_for(1ms);
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - ended).count());
        state.counters["mostLeft"] = static_cast<double>(most);
        for (int round = 0; round < 100 && !running(name).empty(); ++round)
            for (pid_t pid : running(name))
                ::kill(pid, SIGKILL);
        service.terminate();
    }
}

#define FORKING_ROW(forker, ending, road, ownCgroup)                                                         \
    BENCHMARK_CAPTURE(forkingToLastProcess, forker##_##ending##_##road, Forker::forker, Ending::ending,      \
                      ownCgroup)                                                                             \
        ->Name("ends/agent-" #ending "-to-last-process/" #forker "/" #road)                                  \
        ->UseManualTime()                                                                                    \
        ->Unit(benchmark::kMillisecond)                                                                      \
        ->Iterations(1)

FORKING_ROW(bomb, stop, default, false);
FORKING_ROW(bomb, turnEnds, default, false);
FORKING_ROW(bomb, serviceKilled, default, false);
FORKING_ROW(chains, stop, default, false);
FORKING_ROW(chains, turnEnds, default, false);
FORKING_ROW(chains, serviceKilled, default, false);
FORKING_ROW(bomb, stop, cgroup, true);
FORKING_ROW(bomb, turnEnds, cgroup, true);
FORKING_ROW(bomb, serviceKilled, cgroup, true);
FORKING_ROW(chains, stop, cgroup, true);
FORKING_ROW(chains, turnEnds, cgroup, true);
FORKING_ROW(chains, serviceKilled, cgroup, true);

} // namespace
} // namespace fb::bench
