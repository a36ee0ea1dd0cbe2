// Starting an ACP agent: its environment, its cage and gate, the child, and the handshake; DeepSeek
// Harness is tried again without its session record when it will not start with it.

#include "ACPSession.hpp"

#include "FBCore/Files.hpp"
#include "FBCore/HostError.hpp"
#include "FBCore/SafeFile.hpp"
#include "FBCore/TextBound.hpp"

#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include <pwd.h>
#include <unistd.h>

namespace fb {
namespace {

namespace fs = std::filesystem;

/// OpenCode's permission object for the access mode.
JSONValue permissions(AccessMode access) {
    std::string edit = access == AccessMode::supervised  ? "allow"
                       : access == AccessMode::askAlways ? "ask"
                                                         : "deny";
    std::string outside = access == AccessMode::readOnly ? "deny" : "ask";
    return JSONValue::makeObject({{"edit", edit},
                                  {"bash", "ask"},
                                  {"webfetch", "ask"},
                                  {"external_directory", outside},
                                  {"doom_loop", "ask"}});
}

/// The permission object of OpenCode's sub-agents: what the task's would ask for is refused. OpenCode
/// answers only its client's own sessions' requests and drops a child session's, which would leave the
/// sub-agent waiting for ever.
JSONValue refusing(const JSONValue& permission) {
    auto members = *permission.object();
    for (auto& [name, action] : members)
        if (action.string() == "ask") action = JSONValue("deny");
    return JSONValue(std::move(members));
}

std::string userHome() {
    if (const auto* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) return entry->pw_dir;
    const char* home = std::getenv("HOME");
    return home ? home : "/";
}

std::string variable(const std::map<std::string, std::string>& environment, const std::string& name) {
    auto found = environment.find(name);
    return found == environment.end() ? std::string() : found->second;
}

/// The names of the entries of `folder` (of its files alone with `filesOnly`), sorted; none when it cannot
/// be listed.
std::vector<std::string> entries(const std::string& folder, bool filesOnly) {
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::error_code kind;
        if (!filesOnly || it->is_regular_file(kind)) names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

/// The record folder as DeepSeek Harness's patch file names it, its quotes doubled.
std::string patchText(const std::string& folder) {
    std::string quoted;
    for (char c : folder)
        quoted += c == '\'' ? std::string("''") : std::string(1, c);
    return "- id: session-persistence-jsonl\n  config:\n    root: '" + quoted + "'\n    compression: none\n";
}

} // namespace

asio::awaitable<bool> ACPSession::Door::ask(std::string host, int port) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (int read = 0; read < 100; ++read) {
        if (auto to = session.current()) co_return co_await to->reach(std::move(host), port);
        timer.expires_after(std::chrono::milliseconds(20));
        asio::error_code ignored;
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
    co_return false;
}

void ACPSession::Door::lead(std::shared_ptr<ACPSession> to) {
    session.withLock([&](std::shared_ptr<ACPSession>& held) { held = std::move(to); });
}

std::map<std::string, std::string> ACPSession::environment(const AgentLaunch& launch) {
    auto result = launch.environment;
    if (launch.kind != AgentKind::opencode) return result;
    auto perm = permissions(launch.access);
    result["OPENCODE_PERMISSION"] = perm.encoded();
    JSONValue config = JSONValue::Object{};
    if (auto found = result.find("OPENCODE_CONFIG_CONTENT"); found != result.end()) {
        try {
            if (auto parsed = JSONValue::parse(found->second); parsed.object()) config = std::move(parsed);
        } catch (const std::exception&) {
        }
    }
    auto members = *config.object();
    JSONValue::Object agents;
    if (const auto* given = config["agent"].object()) agents = *given;
    std::vector<std::string> names = {"build"};
    if (launch.access == AccessMode::readOnly) names.push_back("plan");
    // OpenCode's own sub-agents, and those the user's configuration adds.
    std::vector<std::string> subAgents = {"general", "explore"};
    for (const auto& [name, entry] : agents)
        if (entry["mode"].string() == "subagent" && name != "general" && name != "explore")
            subAgents.push_back(name);
    auto give = [&](const std::string& name, const JSONValue& permission) {
        JSONValue::Object entry;
        if (auto found = agents.find(name); found != agents.end() && found->second.object())
            entry = *found->second.object();
        entry["permission"] = permission;
        agents[name] = std::move(entry);
    };
    for (const auto& name : names)
        give(name, perm);
    for (const auto& name : subAgents)
        give(name, refusing(perm));
    members["agent"] = std::move(agents);
    result["OPENCODE_CONFIG_CONTENT"] = JSONValue(std::move(members)).encoded();
    return result;
}

ACPSession::Confinement ACPSession::confine(AgentLaunch& launch, const Gate& gate, bool recorded) {
    auto& environment = launch.environment;
    std::string home = environment.count("HOME") ? environment["HOME"] : userHome();
    Confinement result{{"acp"}, Cage::forTask(launch, {gate.port()}), std::nullopt};
    auto& cage = result.cage;
    // The cage's own environment may name other folders than the ones the gate opened in.
    cage.gates = gate.folder();
    for (const auto& [name, value] : gate.environment())
        environment[name] = value;
    // The harness's folders of the user's are read outside the cage, by the user's own harness and the
    // service's probes: inside, the agent has its own in their place, and sees the user's settings and
    // sign-in there read-only.
    auto own = [&](std::string user, const std::string& name, std::vector<std::string> shown) {
        cage.own.push_back(
            {std::move(user), Cage::ownFolder(launch.home, launch.kind, name), std::move(shown)});
    };

    if (launch.kind == AgentKind::dsh) {
        environment["DSH_PERMISSION_MODE"] = "danger-full-access";
        std::string dshHome = variable(environment, "DSH_HOME");
        std::string folder = dshHome.starts_with('/') ? dshHome : home + "/.dsh";
        // Its settings and sign-in are the files at the top of its folder; the rest is what it keeps.
        own(folder, "home", entries(folder, true));
        if (recorded && !launch.home.empty()) {
            std::string base = launch.home + "/dsh";
            std::string folder = base + "/sessions";
            std::string patchFile = base + "/records.patch.yml";
            fs::create_directories(folder);
            SafeFile::replace(patchFile, patchText(folder), 0600);
            result.arguments.insert(result.arguments.end(), {"--patch", patchFile});
            cage.writable.push_back(folder);
            // The data directory it lies in is hidden inside; the agent reads the file where it is.
            cage.readable.push_back(patchFile);
            result.record.emplace(folder);
        }
    }

    if (launch.kind == AgentKind::opencode) {
        auto place = [&](const std::string& name, const std::string& suffix) {
            std::string value = variable(environment, name);
            return (value.starts_with('/') ? value : home + suffix) + "/opencode";
        };
        own(place("XDG_DATA_HOME", "/.local/share"), "data", {"auth.json", "mcp-auth.json"});
        own(place("XDG_STATE_HOME", "/.local/state"), "state", {});
        // Its settings, plugins, commands, agents and instructions, read-only beside what OpenCode writes
        // there as it starts, which is the session's alone. Its cache lies in the agent's own cache.
        auto config = place("XDG_CONFIG_HOME", "/.config");
        cage.own.push_back({config, "", entries(config, false)});
        auto port = Cage::freePort();
        if (!port) throw HostError("No free port on this Mac for OpenCode's own use.");
        cage.ports.push_back(*port);
        result.arguments.insert(result.arguments.end(),
                                {"--hostname", "127.0.0.1", "--port", std::to_string(*port)});
        environment["NO_PROXY"] = "127.0.0.1,localhost";
        environment["no_proxy"] = "127.0.0.1,localhost";
    }

    result.arguments.insert(result.arguments.end(), launch.extraArgs.begin(), launch.extraArgs.end());
    return result;
}

asio::awaitable<std::shared_ptr<ACPSession>> ACPSession::start(AgentLaunch launch,
                                                               std::shared_ptr<SessionClock> clock) {
    bool recorded = launch.kind == AgentKind::dsh && !launch.home.empty() && launch.resume.empty();
    if (!recorded) co_return co_await begin(std::move(launch), false, std::move(clock));
    std::string first;
    std::exception_ptr firstError;
    try {
        co_return co_await begin(launch, true, clock);
    } catch (const std::exception& error) {
        first = error.what();
        firstError = std::current_exception();
    }
    std::shared_ptr<ACPSession> session;
    try {
        session = co_await begin(std::move(launch), false, std::move(clock));
    } catch (const std::exception&) {
        std::rethrow_exception(firstError);
    }
    session->report(AgentEvent::notice{"DeepSeek Harness would not start with its session record kept where "
                                       "Fern Bright can read it, so what it "
                                       "writes is not counted and no output limit applies. (" +
                                       TextBound::head(first, 300) + ")"});
    co_return session;
}

asio::awaitable<std::shared_ptr<ACPSession>> ACPSession::begin(AgentLaunch launch, bool recorded,
                                                               std::shared_ptr<SessionClock> clock) {
    launch.environment = environment(launch);
    std::string name(fb::label(launch.kind));
    if (!Cage::isAvailable())
        throw HostError(name + " cannot be started: " + Cage::bubblewrap +
                        ", which Fern Bright confines it with, is missing on this Mac.");
    auto door = std::make_shared<Door>();
    // Named first: g++ 12 destroys a temporary inside a co_await expression twice.
    auto proxy = Gate::proxy(launch.environment);
    Gate::Verdict ask = [door](std::string host, int port) { return door->ask(std::move(host), port); };
    auto gate = co_await Gate::open(std::move(proxy), std::move(ask), launch.hosts);
    auto executor = co_await asio::this_coro::executor;
    std::shared_ptr<LineProcess> process;
    std::optional<HarnessRecord> record;
    std::vector<std::string> lasting;
    Cage cage;
    try {
        auto confinement = confine(launch, *gate, recorded);
        record = std::move(confinement.record);
        // What the agent writes in its scratch folders stays in the cage.
        auto scratch = Cage::scratch();
        lasting = confinement.cage.files;
        for (const auto& folder : confinement.cage.writable)
            if (std::find(scratch.begin(), scratch.end(), folder) == scratch.end()) lasting.push_back(folder);
        // The launcher is the child; the agent's own program is checked as the child would be.
        if (::access(launch.executable.c_str(), X_OK) != 0 || !fs::is_regular_file(launch.executable))
            throw HostError(launch.executable + " is not an executable file");
        auto command = confinement.cage.wrap(launch.executable, confinement.arguments);
        cage = std::move(confinement.cage);
        process = std::make_shared<LineProcess>(command.executable, command.arguments, launch.directory,
                                                launch.environment, '\n',
                                                lastPathComponent(launch.executable), executor, true);
    } catch (...) {
        gate->close();
        throw;
    }
    std::shared_ptr<ACPSession> session(new ACPSession(process, std::move(launch), gate, door,
                                                       std::move(record), std::move(lasting), std::move(cage),
                                                       std::move(clock), executor));
    asio::co_spawn(session->strand, session->pump(session), asio::detached);
    door->lead(session);
    std::string failure;
    try {
        co_await session->onStrand(session->handshake());
        co_return session;
    } catch (const std::exception& error) {
        failure = error.what();
    }
    bool running = process->isRunning();
    co_await endFailedStart(process);
    std::string sentence = name + " did not start: " + failure;
    if (auto line = lastLine(process->stderrTail()); !running && !line.empty()) sentence += " — " + line;
    throw HostError(sentence);
}

} // namespace fb
