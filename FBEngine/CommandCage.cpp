/*
 * Builds the sandbox and network gate for a project command and reports what the gate refused.
 * open() collects the allowed hosts, opens the gate and merges the agents' cages into one; job()
 * then wraps a shell job in that cage, and close() adds the refusals to the job's outcome and log.
 * The gate's verdict and the cage object share the locked list of refusals, which is how lines
 * noted during the run reach close(). Call close() after the job has ended, since it edits the
 * finished outcome and shuts the gate.
 */
#include "FBEngine/CommandCage.hpp"

#include "FBEngine/AddMissing.hpp"

#include "FBAgents/ACPSession.hpp"
#include "FBAgents/Cage.hpp"
#include "FBAgents/Gate.hpp"
#include "FBCore/HostError.hpp"
#include "FBCore/SafeFile.hpp"
#include "FBCore/Subprocess.hpp"
#include "FBCore/TextBound.hpp"
#include "FBCore/Unicode.hpp"

#include <algorithm>
#include <optional>

namespace fb {
namespace {

using Refused = Locked<std::vector<std::string>>;

/// The verdict of a command's gate: the hosts of the agents' lists pass, every other is refused and noted.
asio::awaitable<bool> judge(std::shared_ptr<const std::vector<std::string>> allowed,
                            std::shared_ptr<Refused> refused, std::string host, int port) {
    // Lowercasing comes before both the match and the note, so "Example.com" and "example.com" on
    // one port count as one host.
    std::string name = unicode::lowercased(host);
    if (AgentConfig::covers(*allowed, name)) co_return true;
    std::string line = CommandCage::refusal(name, port);
    refused->withLock([&](std::vector<std::string>& lines) {
        // The port is part of the line, so a repeated request is noted once, but the same host on
        // ports 80 and 443 gives two lines.
        if (std::find(lines.begin(), lines.end(), line) == lines.end()) lines.push_back(std::move(line));
    });
    co_return false;
}

/// Adds to the command's log: never through a link, and never waiting on what is not a regular file.
void appendToLog(const std::string& path, const std::string& text) {
    // Held in an optional so that the file opened inside the try can be used after it. A
    // FileRefused skips the log text quietly; other exceptions reach the caller.
    std::optional<SafeFile> log;
    try {
        log = SafeFile::openToAppend(path);
    } catch (const FileRefused&) {
        return;
    }
    writeAll(log->descriptor(), text);
}

} // namespace

std::string CommandCage::refusal(const std::string& host, int port) {
    return "Fern Bright's network gate refused " + host + ":" + std::to_string(port) +
           ": the agents whose work this command runs on may not reach it, and no one is there to ask.";
}

asio::awaitable<std::shared_ptr<CommandCage>> CommandCage::open(Setup setup) {
    std::string names;
    for (const auto& [kind, config] : setup.agents)
        names += (names.empty() ? "" : " and ") + std::string(label(kind));
    // An empty list is turned away together with a missing sandbox; the call to front() further
    // down relies on at least one agent.
    if (setup.agents.empty() || !Cage::isAvailable())
        throw HostError(
            "This command runs on work of " + names +
            ", so Fern Bright runs it only in its sandbox, and bubblewrap cannot make one on this "
            "machine.");

    // Two lists are built: `allowed` takes the hosts of each agent kind plus those from the
    // settings, while `named` holds just the settings' hosts and goes to the gate separately.
    // Entries that AgentConfig::host cannot turn into a host are skipped.
    auto allowed = std::make_shared<std::vector<std::string>>();
    std::vector<std::string> named;
    for (const auto& [kind, config] : setup.agents) {
        addMissing(*allowed, hosts(kind));
        for (const std::string& entry : config.hosts)
            if (std::optional<std::string> host = AgentConfig::host(entry)) addMissing(named, {*host});
    }
    addMissing(*allowed, named);

    std::shared_ptr<CommandCage> made(new CommandCage());
    made->refused = std::make_shared<Refused>();
    // The verdict shares the two lists and not `made` itself, because capturing that would have
    // the gate's own callback own the object that owns the gate.
    Gate::Verdict verdict = [allowed, refused = made->refused](std::string host, int port) {
        return judge(allowed, refused, std::move(host), port);
    };
    const AgentConfig& first = setup.agents.front().second;
    // The first agent's environment alone decides the onward proxy, even when several agents' work
    // is involved.
    auto onward = Gate::proxy(Subprocess::baseEnvironment(first.environment));
    made->gate = co_await Gate::open(std::move(onward), std::move(verdict), named);
    // The gate is open from here on, so a failure while the cage is laid out closes it at once
    // before the exception goes on.
    try {
        // Each agent's own cage, as its session had it; together they make the command's.
        for (const auto& [kind, config] : setup.agents) {
            AgentLaunch launch;
            launch.kind = kind;
            launch.environment = Subprocess::baseEnvironment(config.environment);
            launch.directory = setup.directory;
            launch.access = AccessMode::supervised;
            launch.home = setup.home;
            launch.dataDirectory = setup.dataDirectory;
            launch.branch = setup.branch;
            Cage cage = ACPSession::confine(launch, *made->gate, false).cage;
            // The first agent's cage becomes the base and later ones are folded into it. With two
            // agents, the first pass moves its cage in and the second pass adds its paths to that.
            if (!made->cage) {
                made->cage = std::make_unique<Cage>(std::move(cage));
                continue;
            }
            addMissing(made->cage->writable, cage.writable);
            addMissing(made->cage->files, cage.files);
            addMissing(made->cage->hidden, cage.hidden);
            addMissing(made->cage->readable, cage.readable);
            // Entries are matched by `user`, and the earlier agent's entry wins when two agents
            // bring the same one.
            for (Cage::Own& own : cage.own)
                if (std::none_of(made->cage->own.begin(), made->cage->own.end(),
                                 [&](const Cage::Own& held) { return held.user == own.user; }))
                    made->cage->own.push_back(std::move(own));
        }
    } catch (...) {
        made->gate->close();
        throw;
    }
    // Only the gate: no harness listens inside.
    made->cage->ports = {made->gate->port()};
    made->variables = made->gate->environment();
    co_return made;
}

CommandCage::~CommandCage() {
    if (gate) gate->close();
}

std::shared_ptr<ShellJob> CommandCage::job(const std::shared_ptr<CommandCage>& cage, std::string command,
                                           std::string directory, const std::optional<std::string>& logPath,
                                           std::size_t tailLimit) {
    // The cage's variables are written last, so they replace base values of the same name.
    Environment environment = Subprocess::baseEnvironment();
    if (cage)
        for (const auto& [name, value] : cage->variables)
            environment[name] = value;
    auto made = std::make_shared<ShellJob>(std::move(command), std::move(directory), std::move(environment),
                                           logPath, tailLimit);
    // The cage takes the job's shell program and arguments and gives back the program to start in
    // their place.
    if (cage)
        made->wrapIn([&cage](ShellJob::Program shell) {
            Cage::Command wrapped = cage->cage->wrap(shell.executable, shell.arguments);
            return ShellJob::Program{std::move(wrapped.executable), std::move(wrapped.arguments)};
        });
    return made;
}

void CommandCage::close(ShellJob::Outcome& outcome, const std::optional<std::string>& logPath,
                        std::size_t tailLimit) {
    if (gate) gate->close();
    // With the pointer cleared, the destructor does not close the gate a second time.
    gate.reset();
    std::vector<std::string> lines = refused->withLock([](std::vector<std::string>& held) { return held; });
    if (lines.empty()) return;
    std::string text;
    for (const std::string& line : lines)
        text += "\n" + line;
    // The refusals are joined on before the cut and stand at the end, so older output gives way
    // first. The log below gets their full text, whatever the limit.
    outcome.tail = TextBound::tail(outcome.tail + text, tailLimit);
    if (logPath) appendToLog(*logPath, text + "\n");
}

} // namespace fb
