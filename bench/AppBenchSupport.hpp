#pragma once
// What the benchmarks of the desktop app share: a scratch home for the app, a repository, a data
// directory holding demo tasks, and the programs built beside the benchmark.

#include "BenchSupport.hpp"

#include "FBCore/Subprocess.hpp"
#include "FBStore/Store.hpp"

#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace fb::bench {

/// Demo tasks of each app benchmark.
inline constexpr int appTaskCount = 10;

/// Points the app's home, data, settings and runtime folders into `root`, offscreen.
inline void scratchHome(const fs::path& root) {
    fs::create_directories(root / "home");
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "share").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

/// A git repository with one commit.
inline fs::path makeRepository(const fs::path& root) {
    fs::path repo = root / "repo";
    fs::create_directory(repo);
    std::ofstream(repo / "README") << "hello\n";
    for (std::vector<std::string> arguments :
         {std::vector<std::string>{"init", "-q", "-b", "main"},
          {"add", "-A"},
          {"-c", "user.name=Bench", "-c", "user.email=bench@example.com", "commit", "-q", "-m", "first"}})
        if (Subprocess::run("/usr/bin/git", arguments, repo.string(), std::nullopt, std::nullopt, 60)
                .status != 0)
            std::abort();
    return repo;
}

/// Runs git in `repo` as the benchmarks' author; a failure ends the benchmark.
inline void git(const fs::path& repo, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"-c", "user.name=Bench", "-c", "user.email=bench@example.com"});
    if (Subprocess::run("/usr/bin/git", arguments, repo.string(), std::nullopt, std::nullopt, 600).status !=
        0)
        std::abort();
}

inline std::string head(const fs::path& repo) {
    auto output =
        Subprocess::run("/usr/bin/git", {"rev-parse", "HEAD"}, repo.string(), std::nullopt, std::nullopt, 60);
    std::string text = output.text();
    return text.substr(0, text.find('\n'));
}

/// Commits four files of 300 MB of text on top of `repo`'s head; gives the commits before and after.
inline std::pair<std::string, std::string> commitLargeFiles(const fs::path& repo) {
    std::string base = head(repo);
    const std::string chunk = prose(1 << 20);
    for (int file = 0; file < 4; ++file) {
        std::ofstream out(repo / ("big" + std::to_string(file) + ".txt"), std::ios::binary);
        for (int megabyte = 0; megabyte < 300; ++megabyte)
            out << chunk;
    }
    // Stored without compression: the set-up is not what is measured.
    git(repo, {"-c", "core.compression=0", "add", "-A"});
    git(repo, {"commit", "-q", "-m", "big"});
    return {base, head(repo)};
}

/// Queues the demo tasks with the queue paused, then unpauses it in the store so the app's engine starts
/// them, as many at once as it allows. Each task touches `started/<n>` once it runs, then sleeps.
inline void seedSleepingTasks(const fs::path& data, const fs::path& repo, const fs::path& started) {
    {
        EngineFront engine(engineOptions(data));
        auto command = [&](CommandOp op) {
            auto reply =
                asio::co_spawn(engine.executor(),
                               engine.send(Request{Request::command{Command{UUID::random(), std::move(op)}}}),
                               asio::use_future)
                    .get();
            auto receipt = std::get<Response::receipt>(reply.value)._0;
            if (!receipt.ok) std::abort();
            return receipt.entity.value_or(UUID{});
        };
        command(CommandOp{CommandOp::setQueuePaused{true}});
        UUID project = command(CommandOp{CommandOp::addProject{repo.string()}});
        for (int n = 0; n < appTaskCount; ++n) {
            NewTask task;
            task.projectID = project;
            task.prompt = "@run touch '" + (started / std::to_string(n)).string() + "'\n@sleep 3600";
            task.agent = AgentKind::mock;
            task.access = AccessMode::supervised;
            command(CommandOp{CommandOp::createTask{task}});
        }
    }
    Store store(data);
    auto settings = store.settings();
    settings.queuePaused = false;
    settings.maxActive = HostSettings::maxActiveLimit;
    store.save(settings);
}

/// A program built into the benchmark's own folder.
inline fs::path programBeside(const std::string& name) {
    return fs::read_symlink("/proc/self/exe").parent_path() / name;
}

} // namespace fb::bench
