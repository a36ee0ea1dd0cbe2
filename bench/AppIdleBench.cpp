// The app's cost while it only watches: `FernbrightMac --embedded` offscreen, on a scratch data directory
// and home, with 10 demo tasks that sleep (as many working at once as the engine allows, the rest
// queued). Reports the share of one core the app and its children used over 30 s and their resident size.

#include "AppBenchSupport.hpp"

#include "FBCore/Spawn.hpp"

#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

namespace fb::bench {
namespace {

using namespace std::chrono_literals;

constexpr auto window = 30s;

/// `pid` and every live process below it.
std::vector<pid_t> family(pid_t pid) {
    std::vector<pid_t> found{pid};
    std::map<pid_t, std::vector<pid_t>> children;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        std::istringstream rest(line.substr(line.rfind(')') + 2));
        char state;
        pid_t parent;
        if (rest >> state >> parent) children[parent].push_back(std::stoi(name));
    }
    for (std::size_t i = 0; i < found.size(); ++i)
        for (pid_t child : children[found[i]])
            found.push_back(child);
    return found;
}

/// User plus system time of `pid`, in clock ticks.
long cpuTicks(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return 0;
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    // Fields 3–13 come before utime (14) and stime (15).
    for (int n = 3; n <= 13; ++n)
        rest >> field;
    rest >> utime >> stime;
    return utime + stime;
}

/// VmRSS of `pid`, in bytes.
double resident(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) * 1024;
    return 0;
}

long familyTicks(pid_t pid) {
    long sum = 0;
    for (pid_t member : family(pid))
        sum += cpuTicks(member);
    return sum;
}

double familyResident(pid_t pid) {
    double sum = 0;
    for (pid_t member : family(pid))
        sum += resident(member);
    return sum;
}

void idleApp(benchmark::State& state) {
    fs::path root = scratch("app-idle"), data = root / "data", started = root / "started";
    fs::create_directories(started);
    scratchHome(root);
    seedSleepingTasks(data, makeRepository(root), started);

    SpawnRequest request;
    request.executable = programBeside("FernbrightMac").string();
    request.arguments = {"--embedded", "--data", data.string(), "--variant", "bench", "--quiet"};
    request.output = SpawnRequest::Output::null;
    request.errors = SpawnRequest::Errors::null;
    ChildProcess app(std::move(request));

    auto working = [&] { return std::distance(fs::directory_iterator(started), fs::directory_iterator{}); };
    auto deadline = std::chrono::steady_clock::now() + 120s;
    while (working() < HostSettings::maxActiveLimit && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(200ms);
    if (working() < HostSettings::maxActiveLimit) state.SkipWithError("the tasks never ran");
    // Let the window settle after its first syncs.
    std::this_thread::sleep_for(3s);

    double share = 0, bytes = 0;
    for (auto _ : state) {
        long before = familyTicks(app.pid());
        auto begin = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(window);
        long after = familyTicks(app.pid());
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        share = double(after - before) / double(::sysconf(_SC_CLK_TCK)) / seconds;
        bytes = familyResident(app.pid());
        state.SetIterationTime(seconds);
    }
    state.counters["working"] = double(working());
    state.counters["corePercent"] = share * 100;
    state.counters["residentBytes"] = bytes;

    ::kill(app.pid(), SIGTERM);
    auto stop = std::chrono::steady_clock::now() + 60s;
    while (app.isRunning() && std::chrono::steady_clock::now() < stop)
        std::this_thread::sleep_for(100ms);
}

BENCHMARK(idleApp)->Name("idle/app")->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace
} // namespace fb::bench
