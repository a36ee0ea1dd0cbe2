/*
 * Locates an agent's program, runs it briefly to learn its version, and then asks it about sign-in
 * and models, folding every failure into an AgentStatus instead of throwing. The configured path
 * or the search supplies the program, and each question goes through one helper that starts a
 * child process and waits for it. Those children share a locked record of their process ids and a
 * round number. A status call reads the round once at its start and passes it to every run, so a
 * stop that raises the number keeps the call from starting anything more.
 */
#include "AgentDiscovery.hpp"

#include "NumericOrder.hpp"
#include "TextLines.hpp"

#include "FBCore/Files.hpp"
#include "FBCore/JSONValue.hpp"
#include "FBCore/Locked.hpp"
#include "FBCore/ProcessTree.hpp"
#include "FBCore/Subprocess.hpp"
#include "FBCore/Unicode.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <set>

namespace fb::Agents {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view notSignedIn =
    "Not signed in. Run the sign-in command from Settings \u203A Agents in Terminal.";

// A missing or unreadable folder gives an empty list, and an error partway keeps the names read so
// far, because the error code overloads are used. The order is whatever the file system returns,
// so callers sort.
std::vector<std::string> listing(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        names.push_back(it->path().filename().string());
    return names;
}

/// The checks that run now, and the round of status calls they belong to: a stop begins a new round,
/// and a call of an earlier round starts no more checks.
struct Checks {
    std::uint64_t round = 0;
    std::set<pid_t> running;
};

Locked<Checks>& checks() {
    static Locked<Checks> shared{Checks{}};
    return shared;
}

std::uint64_t currentRound() {
    return checks().withLock([](const Checks& now) { return now.round; });
}

/// One short run of the program: its output, or none when it did not start, was stopped or did not end
/// in time (then `timedOut`).
struct Probe {
    std::optional<ProcessOutput> output;
    bool timedOut = false;
};

Probe probe(const DiscoverySetup& setup, std::uint64_t round, const std::string& path,
            std::vector<std::string> arguments, double timeout, const Environment& extra = {}) {
    // A call from an ended round gets no output and no timeout, so status does not try again.
    if (currentRound() != round) return {};
    SpawnRequest request;
    request.executable = path;
    request.arguments = std::move(arguments);
    request.environment = setup.environment(extra);
    // Never the service's own working folder, which may be one an agent writes: a harness reads its
    // project's settings and plugins from where it runs.
    request.directory = "/";
    // The pid is known only once the child is launched, so the two callbacks share this cell:
    // onLaunch fills it and onExit reads it.
    auto launched = std::make_shared<pid_t>(0);
    request.onLaunch = [launched, round](pid_t pid) {
        *launched = pid;
        // Comparing the round and recording the pid happen under one lock. endProbes therefore
        // either finds this pid in the set or has already raised the round, and no child slips
        // between the two.
        bool stopped = checks().withLock([&](Checks& now) {
            if (now.round == round) now.running.insert(pid);
            return now.round != round;
        });
        if (stopped) ::kill(pid, SIGKILL); // the stop came while it was being launched
    };
    // An ended child must leave the set, since the system may give its pid to another process that
    // endProbes would then signal. Erasing a pid that endProbes already took out does nothing.
    request.onExit = [launched](int) {
        checks().withLock([&](Checks& now) { now.running.erase(*launched); });
    };
    try {
        return {Subprocess::run(std::move(request), std::nullopt, timeout), false};
    } catch (const TimedOut&) {
        // Only this result carries timedOut, which is what makes status run the version check
        // again.
        return {std::nullopt, true};
    } catch (const std::exception&) {
        return {};
    }
}

/// The path in single quotes for the shell, each inner quote closed, escaped and reopened.
std::string shellQuoted(const std::string& path) {
    // For example, /a/it's becomes '/a/it'\''s', which the shell reads back as the one word
    // /a/it's.
    std::string quoted = "'";
    for (char c : path)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// A path that cannot be resolved, for instance because it no longer exists, comes back unchanged.
std::string resolved(const std::string& path) {
    std::error_code error;
    auto canonical = fs::canonical(path, error);
    return error ? path : canonical.string();
}

// The first hit wins: the `which` lookup, then the folders under home, the system folders and last
// the application bundles. An unset `which` is skipped, as calling an empty std::function throws.
std::optional<std::string> find(AgentKind kind, const std::string& name, const DiscoverySetup& setup) {
    if (setup.which)
        if (auto found = setup.which(name)) return found;
    std::vector<std::string> candidates;
    for (auto folder : {"/.local/bin", "/.claude/local", "/.opencode/bin", "/.npm-global/bin", "/.bun/bin"})
        candidates.push_back(setup.home + folder + "/" + name);
    for (const auto& folder : setup.systemFolders)
        candidates.push_back(folder + "/" + name);
    for (auto& path : bundled(kind, setup.home))
        candidates.push_back(std::move(path));
    for (const auto& path : candidates)
        if (isExecutableFile(path)) return path;
    return std::nullopt;
}

} // namespace

DiscoverySetup DiscoverySetup::standard() {
    DiscoverySetup setup;
    // An empty HOME counts as unset, and the user database is asked instead.
    if (const char* home = std::getenv("HOME"); home && *home)
        setup.home = home;
    else if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir)
        setup.home = entry->pw_dir;
    setup.which = [](const std::string& name) { return Subprocess::which(name); };
    setup.environment = [](const Environment& extra) { return Subprocess::baseEnvironment(extra); };
    return setup;
}

std::vector<std::string> bundled(AgentKind kind, const std::string& home) {
    auto inApplications = [&](std::string_view suffix) {
        return std::vector<std::string>{"/Applications" + std::string(suffix),
                                        home + "/Applications" + std::string(suffix)};
    };
    switch (kind) {
    case AgentKind::codex:
        return inApplications("/ChatGPT.app/Contents/Resources/codex-cli/bin/codex");
    case AgentKind::gcode:
        return inApplications("/R-Odez.app/Contents/Resources/gcode-runtime/bin/gcode");
    case AgentKind::dsh:
        return inApplications("/DeepSeek Harness.app/Contents/Resources/runtime/cli/bin/dsh");
    case AgentKind::claude: {
        std::string root = home + "/Library/Application Support/Claude/claude-code";
        auto versions = listing(root);
        // Descending, so that find tries the highest version first. Names that compare equal keep
        // the order in which they were listed.
        std::stable_sort(versions.begin(), versions.end(),
                         [](const auto& a, const auto& b) { return numericCompare(a, b) > 0; });
        std::vector<std::string> paths;
        for (const auto& version : versions) {
            auto entries = listing(root + "/" + version);
            // Directory order is unspecified; sorting makes the same candidate win each time.
            std::sort(entries.begin(), entries.end());
            for (const auto& entry : entries)
                paths.push_back(root + "/" + version + "/" + entry + "/claude.app/Contents/MacOS/claude");
        }
        return paths;
    }
    case AgentKind::opencode:
    case AgentKind::mock:
        break;
    }
    return {};
}

namespace {

std::optional<std::string> signedOut(AgentKind kind, const std::string& path, const DiscoverySetup& setup,
                                     std::uint64_t round) {
    if (kind == AgentKind::codex) {
        auto output = probe(setup, round, path, {"login", "status"}, setup.signInTimeout).output;
        // A successful exit means nobody needs to sign in, and a run without output proves
        // nothing. Only a failed exit whose text, from either stream and in any letter case, says
        // "not logged in" gives the notice.
        if (!output || output->ok()) return std::nullopt;
        auto text = unicode::lowercased(output->text() + output->errorText());
        if (text.find("not logged in") == std::string::npos) return std::nullopt;
        return std::string(notSignedIn);
    }
    if (kind == AgentKind::claude) {
        auto output = probe(setup, round, path, {"auth", "status"}, setup.signInTimeout).output;
        if (!output) return std::nullopt;
        JSONValue json;
        try {
            json = JSONValue::parse(std::string_view(reinterpret_cast<const char*>(output->stdout.data()),
                                                     output->stdout.size()));
        } catch (const std::exception&) {
            return std::nullopt;
        }
        // Both values must match: loggedIn false with authMethod "none" gives the notice, while
        // any other method gives none. The exit code plays no part here.
        if (json["loggedIn"].boolean() == false && json["authMethod"].string() == "none")
            return std::string(notSignedIn);
    }
    return std::nullopt;
}

std::optional<std::vector<std::string>> listed(AgentKind kind, const std::string& path,
                                               const AgentConfig& config, const DiscoverySetup& setup,
                                               std::uint64_t round) {
    if (kind != AgentKind::opencode) return std::nullopt;
    // The agent's own variables are passed on here, unlike in the version and sign-in runs.
    auto output = probe(setup, round, path, {"models"}, setup.modelsTimeout, config.environment).output;
    if (!output || !output->ok()) return std::nullopt;
    std::vector<std::string> models;
    for (const auto& line : textLines(output->text())) {
        auto name = trimSpacesAndTabs(line);
        // Keeps "acme/model-1" but drops a heading such as "Models from acme/x", which contains
        // spaces. Trimming comes first so that indentation does not disqualify a name.
        if (name.find('/') != std::string_view::npos && name.find(' ') == std::string_view::npos)
            models.emplace_back(name);
    }
    if (models.empty()) return std::nullopt;
    return models;
}

} // namespace

// Called on its own, the check joins the round current at that moment, so a later endProbes ends
// it too.
std::optional<std::string> signedOut(AgentKind kind, const std::string& path, const DiscoverySetup& setup) {
    return signedOut(kind, path, setup, currentRound());
}

std::optional<std::vector<std::string>> listed(AgentKind kind, const std::string& path,
                                               const AgentConfig& config, const DiscoverySetup& setup) {
    return listed(kind, path, config, setup, currentRound());
}

std::string tookTooLong(std::string_view name) {
    return std::string(name) + " --version took too long to answer.";
}

void endProbes() {
    // The new round and the emptied set take effect together. The processes are ended after the
    // lock is released, because each child's onExit needs the same lock.
    std::set<pid_t> running = checks().withLock([](Checks& now) {
        ++now.round;
        return std::exchange(now.running, {});
    });
    for (pid_t pid : running)
        ProcessTree::terminate(pid, 1);
}

AgentStatus status(AgentKind kind, const AgentConfig& config, const DiscoverySetup& setup) {
    std::uint64_t round = currentRound();
    AgentStatus result;
    result.kind = kind;
    auto name = executableName(kind);
    if (!name) {
        result.version = "built in";
        return result;
    }
    std::string path;
    if (!config.path.empty()) {
        // Only the leading ~ is replaced: with home /Users/me, ~/bin/x becomes /Users/me/bin/x. A
        // configured path that is not executable ends the call with a problem; the search is not
        // tried in its place.
        path = config.path.starts_with("~") ? setup.home + config.path.substr(1) : config.path;
        if (!isExecutableFile(path)) {
            result.path = path;
            result.problem = "No executable at the configured path.";
            return result;
        }
    } else if (auto found = find(kind, std::string(*name), setup)) {
        path = *found;
    } else {
        result.problem = std::string(*name) + " was not found. Install it, or set its path in Settings.";
        return result;
    }

    // With the default setup, two timeouts take 15 + 30 = 45 seconds, or 40 + 80 = 120 for dsh.
    auto timeout = kind == AgentKind::dsh ? setup.slowVersionTimeout : setup.versionTimeout;
    Probe version = probe(setup, round, path, {"--version"}, timeout);
    // A busy machine may answer late: once more, with twice the time.
    if (version.timedOut) version = probe(setup, round, path, {"--version"}, 2 * timeout);
    if (!version.output || !version.output->ok()) {
        result.path = resolved(path);
        result.problem =
            version.timedOut ? tookTooLong(*name) : std::string(*name) + " --version did not run.";
        return result;
    }
    auto lines = textLines(version.output->text());
    // Only the first line is kept. A successful run that prints nothing still counts as found,
    // with an empty version.
    result.version = lines.empty() ? std::string() : std::string(trimSpacesAndTabs(lines.front()));
    result.path = path;

    // The sign-in run uses neither the extra arguments nor the variables, and either could change
    // how the agent signs in, so its answer is sought only when both are empty.
    if (config.extraArgs.empty() && config.environment.empty()) {
        if (auto notice = signedOut(kind, path, setup, round)) {
            result.notice = notice;
            // Only codex and claude can produce a notice, so two commands cover every case.
            result.signIn = shellQuoted(path) + (kind == AgentKind::codex ? " login" : " auth login");
        }
    }
    result.models = listed(kind, path, config, setup, round);
    return result;
}

} // namespace fb::Agents
