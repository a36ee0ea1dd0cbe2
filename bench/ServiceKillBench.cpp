// The real FernbrightHost killed (kill -9) while an agent works: a Claude Code stand-in whose command
// left a helper in the background. Measures the time from the kill to the end of the last process that
// carries the agent's environment (the stand-in, its command, the helper); nothing but the keeper ends
// them, since each would run for minutes.

#include "AppBenchSupport.hpp"

#include "FBCore/Spawn.hpp"
#include "FBIPC/IPCClient.hpp"
#include "FBIPC/IPCService.hpp"

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <thread>

namespace fb::bench {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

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

/// A Claude Code stand-in in `folder`: it answers the checks, then, at work, runs a command that leaves a
/// helper in the background (its pid in `pidFile`; with `detached`, in a session of its own, as a
/// harness's tool or watchdog may) and waits for its next line.
fs::path claudeStandIn(const fs::path& folder, const fs::path& pidFile, bool detached) {
    nlohmann::json steps = nlohmann::json::array({
        {{"expect", {{"type", "control_request"}, {"request", {{"subtype", "initialize"}}}}},
         {"capture", {{"init", "/request_id"}}}},
        {{"send",
          {{"type", "control_response"},
           {"response",
            {{"subtype", "success"}, {"request_id", "${init}"}, {"response", nlohmann::json::object()}}}}}},
        {{"expect", {{"type", "user"}}}},
        {{"run", std::string(detached ? "setsid " : "") + "sh -c 'echo $$ > " + pidFile.string() +
                     "; exec sleep 300' >/dev/null 2>&1 &"}},
        {{"sleep", 300000}},
    });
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

/// The service on a scratch data directory, with one project and the stand-in as its Claude Code.
class Service {
public:
    explicit Service(bool detached)
        : root(scratch("service-kill")), mark_(std::string(markName) + "=" + root.string()) {
        scratchHome(root);
        ::chmod(root.c_str(), 0700);
        repo = makeRepository(root);
        standIn = claudeStandIn(root / "claude", pidFile(), detached);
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

    /// Starts the service and sets it to work until the agent's helper runs: its pid.
    pid_t startAgentAtWork() {
        std::filesystem::remove(pidFile());
        SpawnRequest request;
        request.executable = programBeside("FernbrightHost").string();
        request.arguments = {"--variant", "kill", "--data", (root / "data").string()};
        request.output = SpawnRequest::Output::null;
        request.errors = SpawnRequest::Errors::null;
        host = std::make_unique<ChildProcess>(std::move(request));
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
        command(CommandOp{CommandOp::createTask{task}});
        pid_t helper = 0;
        await([&] { return std::ifstream(pidFile()) >> helper && helper > 1; }, "the agent's helper");
        // Its environment reads as empty while it starts its program.
        await(
            [&] {
                std::vector<pid_t> agent = agentProcesses(mark_);
                return std::find(agent.begin(), agent.end(), helper) != agent.end();
            },
            "the helper among the agent's processes");
        return helper;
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

private:
    fs::path pidFile() const { return root / "helper.pid"; }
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

    fs::path root;
    std::string mark_;
    fs::path repo, standIn;
    std::optional<UUID> project;
    std::unique_ptr<ChildProcess> host;
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
    std::thread thread;
    std::unique_ptr<XPCHost> client;
};

/// From the kill of the service to the end of its agent's last process.
void killedToLastAgentProcess(benchmark::State& state, bool detached) {
    Service service(detached);
    for (auto _ : state) {
        pid_t helper = service.startAgentAtWork();
        std::vector<pid_t> agent = service.kill();
        auto killed = Clock::now();
        if (std::find(agent.begin(), agent.end(), helper) == agent.end())
            fail("the helper " + std::to_string(helper) + " was not among the agent's processes");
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

} // namespace
} // namespace fb::bench
