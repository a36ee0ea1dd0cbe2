#include "FBGit/GitRunner.hpp"

#include "FBCore/TextBound.hpp"
#include "FBGit/GitChildren.hpp"
#include "FBGit/GitLocks.hpp"
#include "FBGit/GitOutput.hpp"

#include <unistd.h>

namespace fb::Git {

namespace {

const std::vector<std::string> leadingOptions = {"-c", "core.quotepath=false", "-c", "commit.gpgsign=false"};
// In a task's worktree the agent could have planted hooks or a monitor command; neither may run, and
// nothing there may reach a remote or start the program of a transport.
const std::vector<std::string> guardOptions = {
    "-c", "core.fsmonitor=false",  "-c", "core.hooksPath=/dev/null",
    "-c", "core.sshCommand=false", "-c", "protocol.allow=never"};

const std::string stalledMessage = "stopped after " + std::to_string(static_cast<int>(stallLimit)) +
                                   " seconds without progress (a file it reads may be a pipe or socket)";
constexpr std::string_view stoppedMessage = "stopped because the Host is stopping";

Environment gitEnvironment(const Environment& extra, bool guarded) {
    Environment environment;
    if (guarded) {
        // Only the caller's own Git variables; none from this process, no system-wide settings.
        environment = Subprocess::baseEnvironment();
        std::erase_if(environment, [](const auto& entry) { return entry.first.starts_with("GIT_"); });
        for (const auto& [name, value] : extra)
            environment[name] = value;
        environment["GIT_CONFIG_NOSYSTEM"] = "1";
    } else {
        environment = Subprocess::baseEnvironment(extra);
    }
    environment["GIT_TERMINAL_PROMPT"] = "0";
    environment["GIT_OPTIONAL_LOCKS"] = "0";
    environment["LC_ALL"] = "C";
    return environment;
}

/// The sub-command: the first argument that is not a "-c" option or its value.
std::string_view subCommandOf(const std::vector<std::string>& arguments) {
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == "-c") {
            ++i;
            continue;
        }
        return arguments[i];
    }
    return {};
}

} // namespace

const std::string& binary() {
    static const std::string path = [] {
        std::string fixed = "/usr/bin/git";
        if (access(fixed.c_str(), X_OK) == 0) return fixed;
        return Subprocess::which("git").value_or(fixed);
    }();
    return path;
}

ProcessOutput run(const std::vector<std::string>& arguments, const GitPlace& place, const Environment& extra,
                  double timeout, const std::optional<Bytes>& input, Subprocess::OutputBound bound) {
    SpawnRequest request;
    request.executable = binary();
    request.arguments = leadingOptions;
    if (place.guarded)
        request.arguments.insert(request.arguments.end(), guardOptions.begin(), guardOptions.end());
    request.arguments.insert(request.arguments.end(), arguments.begin(), arguments.end());
    request.directory = place.folder;
    request.environment = gitEnvironment(extra, place.guarded);
    auto watch = std::make_shared<ChildWatch>(place.folder);
    request.onLaunch = [watch](pid_t pid) { watch->launched(pid); };
    request.onExit = [watch](int) { watch->exited(); };
    // A git ended before its end (timed out, stalled, the service stops) leaves its index lock behind.
    auto clearLock = [&] {
        if (watch->started() > 0) clearStaleLock(place.folder, watch->started());
    };
    ProcessOutput output;
    try {
        output = Subprocess::run(std::move(request), input, timeout, bound);
    } catch (const HostError&) {
        clearLock();
        throw;
    }
    if (!watch->ended()) return output;
    clearLock();
    throw failure(subCommandOf(arguments),
                  watch->stalled() ? std::string_view(stalledMessage) : stoppedMessage);
}

std::string must(const std::vector<std::string>& arguments, const GitPlace& place, const Environment& extra) {
    return trim(mustExact(arguments, place, extra));
}

std::string mustExact(const std::vector<std::string>& arguments, const GitPlace& place,
                      const Environment& extra) {
    ProcessOutput output = run(arguments, place, extra);
    if (output.ok()) return output.text();
    throw failure(subCommandOf(arguments), output);
}

HostError failure(std::string_view subCommand, std::string_view message) {
    return HostError("git " + std::string(subCommand) + ": " + TextBound::head(message, messageLimit));
}

HostError failure(std::string_view subCommand, const ProcessOutput& output) {
    std::string message = output.errorText();
    return failure(subCommand, message.empty() ? trim(output.text()) : message);
}

std::vector<std::string> identity(const GitPlace& place) {
    try {
        if (!trim(run({"config", "user.email"}, place).text()).empty()) return {};
    } catch (const std::exception&) {
        // No git to ask: commit under the fallback identity.
    }
    return {"-c", "user.name=Fern Bright", "-c", "user.email=fernbright@localhost"};
}

void checkRef(std::string_view ref) {
    if (ref.starts_with("-")) throw HostError("Invalid ref");
}

} // namespace fb::Git
