// The app's launch: `FernbrightMac --embedded` offscreen (as AppLaunchProbe, the app with a watch on its
// paints) on a fresh data directory holding 10 demo tasks that start working as the engine starts.
// Measures from the launch to the main window's first paint, and to its first paint that lists the 10
// tasks; each repetition (bench/run.sh asks for 10) seeds its own folders, and its launch ends with
// SIGTERM.

#include "AppBenchSupport.hpp"

#include "FBCore/Spawn.hpp"

#include <csignal>
#include <sstream>

namespace fb::bench {
namespace {

using namespace std::chrono_literals;

struct Launch {
    double window = 0, tasks = 0;
    bool complete = false;
};

/// Starts the app on the data directory, reads its two moments, then stops it and waits for its end.
Launch launch(const fs::path& data) {
    SpawnRequest request;
    request.executable = programBeside("AppLaunchProbe").string();
    request.arguments = {"--embedded", "--data", data.string(), "--variant", "launch", "--quiet"};
    request.errors = SpawnRequest::Errors::null;
    const auto start = std::chrono::steady_clock::now();
    ChildProcess app(std::move(request));
    Launch result;
    std::string pending;
    FollowOptions follow;
    follow.timeout = 120;
    follow.onTimeout = [&] { ::kill(app.pid(), SIGKILL); };
    follow.onOutput = [&](std::string_view chunk, bool) {
        pending += chunk;
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            std::istringstream line(pending.substr(0, end));
            pending.erase(0, end + 1);
            std::string what;
            long long at = 0;
            line >> what >> at;
            const auto since =
                std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(at)) - start;
            const double seconds = std::chrono::duration<double>(since).count();
            if (what == "window") result.window = seconds;
            if (what == "tasks") {
                result.tasks = seconds;
                result.complete = true;
                ::kill(app.pid(), SIGTERM);
            }
        }
    };
    followToEnd(app, follow);
    return result;
}

void launchApp(benchmark::State& state) {
    const fs::path root = scratch("app-launch");
    fs::create_directories(root / "started");
    scratchHome(root);
    seedSleepingTasks(root / "data", makeRepository(root), root / "started");
    ::setenv("FB_PROBE_ROWS", std::to_string(appTaskCount).c_str(), 1);
    settle();
    Launch result;
    for (auto _ : state) {
        result = launch(root / "data");
        if (!result.complete) {
            state.SkipWithError("the window never listed the tasks");
            break;
        }
        state.SetIterationTime(result.window);
    }
    state.counters["tasksShown"] = result.tasks;
}

BENCHMARK(launchApp)->Name("launch/app")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
} // namespace fb::bench
