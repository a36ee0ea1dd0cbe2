#pragma once
// A stand-in agent program for the stream targets: a shell script that gives its start-up answers, then
// the bytes of the file FB_FUZZ_LINES names. A session plays it as the real program, and its events must
// end with exactly one exit.

#include "FuzzSupport.hpp"

#include "FBAgents/AgentEvent.hpp"
#include "FBAgents/AgentLaunch.hpp"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fb::fuzz {

inline const std::filesystem::path& standInFolder() {
    static const auto folder = [] {
        auto path = std::filesystem::temp_directory_path() / ("fb-fuzz-agents-" + std::to_string(::getpid()));
        std::filesystem::create_directories(path / "work");
        return path;
    }();
    return folder;
}

/// The stand-in named `name`: the script's start-up part, then the lines.
inline std::string standIn(const std::string& name, const std::string& startUp) {
    auto path = standInFolder() / name;
    std::ofstream(path) << "#!/bin/sh\n" << startUp << "exec cat \"$FB_FUZZ_LINES\"\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path.string();
}

/// A launch of the stand-in at `executable` that will read `lines` after its start-up.
inline AgentLaunch standInLaunch(AgentKind kind, const std::string& executable, std::string_view lines) {
    auto file = standInFolder() / "lines";
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(lines.data(), static_cast<std::streamsize>(lines.size()));
    AgentLaunch launch;
    launch.kind = kind;
    launch.executable = executable;
    launch.directory = (standInFolder() / "work").string();
    launch.environment = {{"PATH", "/usr/bin:/bin"}, {"FB_FUZZ_LINES", file.string()}};
    return launch;
}

/// Starts the session and reads its events to the end; the sessions' own time-outs are not waited for.
template <class Session> void playStandIn(AgentLaunch launch) {
    asio::io_context io;
    std::vector<AgentEvent> events;
    auto play = [](AgentLaunch launch, std::vector<AgentEvent>& events) -> asio::awaitable<void> {
        auto session = co_await Session::start(std::move(launch));
        while (auto event = co_await session->events().next())
            events.push_back(std::move(*event));
    };
    asio::co_spawn(io, play(std::move(launch), events), [&](std::exception_ptr failure) {
        try {
            if (failure) std::rethrow_exception(failure);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "%s\n", error.what());
            require(false, "the stand-in agent starts");
        }
        io.stop();
    });
    io.run();

    require(!events.empty() && std::holds_alternative<AgentEvent::exited>(events.back().value),
            "the events end with the exit");
    for (std::size_t i = 0; i + 1 < events.size(); ++i)
        require(!std::holds_alternative<AgentEvent::exited>(events[i].value), "and only there");
}

} // namespace fb::fuzz
