// What the line-protocol sessions read from their agent: the first byte picks Claude Code (JSON lines) or
// R-Odez (records between 0x1E bytes), the rest is played by a stand-in agent after its start-up answer,
// and the session reads it as from the real program. Its events end with exactly one exit.

#include "FuzzSupport.hpp"

#include "FBAgents/ClaudeSession.hpp"
#include "FBAgents/GCodeSession.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using namespace fb;

const fs::path root = [] {
    auto folder = fs::temp_directory_path() / ("fb-fuzz-agents-" + std::to_string(::getpid()));
    fs::create_directories(folder / "work");
    return folder;
}();

/// A stand-in agent: its start-up answer, then the bytes of the file FB_FUZZ_LINES names.
std::string agent(const std::string& name, const std::string& script) {
    auto path = root / name;
    std::ofstream(path) << "#!/bin/sh\n" << script << "exec cat \"$FB_FUZZ_LINES\"\n";
    fs::permissions(path, fs::perms::owner_all);
    return path.string();
}

const std::string claude = agent("claude", "IFS= read -r initialize\n"
                                           "printf '%s\\n' '{\"type\":\"control_response\",\"response\":"
                                           "{\"subtype\":\"success\",\"request_id\":\"fern-bright-1\",\"response\":{}}}'\n");
const std::string gcode = agent("gcode", "printf '\\036%s\\036' '{\"type\":\"session-started\",\"sessionId\":\"s1\"}'\n");

template <class Session> asio::awaitable<void> play(AgentLaunch launch, std::vector<AgentEvent>& events) {
    auto session = co_await Session::start(std::move(launch));
    while (auto event = co_await session->events().next())
        events.push_back(std::move(*event));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    bool isClaude = data[0] % 2 == 0;
    auto lines = root / "lines";
    std::ofstream(lines, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));

    AgentLaunch launch;
    launch.kind = isClaude ? AgentKind::claude : AgentKind::gcode;
    launch.executable = isClaude ? claude : gcode;
    launch.directory = (root / "work").string();
    launch.environment = {{"PATH", "/usr/bin:/bin"}, {"FB_FUZZ_LINES", lines.string()}};
    launch.model = isClaude ? "claude-sonnet" : "anthropic:claude-sonnet";

    asio::io_context io;
    std::vector<AgentEvent> events;
    asio::co_spawn(io, isClaude ? play<ClaudeSession>(launch, events) : play<GCodeSession>(launch, events),
                   [&](std::exception_ptr failure) {
                       try {
                           if (failure) std::rethrow_exception(failure);
                       } catch (const std::exception& error) {
                           std::fprintf(stderr, "%s\n", error.what());
                           fuzz::require(false, "the stand-in agent starts");
                       }
                       io.stop(); // the sessions' own time-outs are not waited for
                   });
    io.run();

    fuzz::require(!events.empty() && std::holds_alternative<AgentEvent::exited>(events.back().value),
                  "the events end with the exit");
    for (std::size_t i = 0; i + 1 < events.size(); ++i)
        fuzz::require(!std::holds_alternative<AgentEvent::exited>(events[i].value), "and only there");
    return 0;
}
