#include "FBGit/GitRunner.hpp"

#include "FBCore/TextBound.hpp"
#include "FBCore/Unicode.hpp"
#include "FBGit/GitChildren.hpp"
#include "FBGit/GitLocks.hpp"
#include "FBGit/GitOptions.hpp"
#include "FBGit/GitOutput.hpp"
#include "FBGit/GitRecords.hpp"
#include "FBGit/GitUsersWork.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>

namespace fb::Git {

namespace {

std::string stallMessage(const std::optional<std::string>& file) {
    std::string stopped =
        "stopped after " + std::to_string(static_cast<int>(stallLimit)) + " seconds without progress";
    if (file) return stopped + " while reading " + *file + ", which may be a pipe or socket";
    return stopped + " (a file it reads may be a pipe or socket)";
}
/// How much of what git and its programs (hooks, filters) print on standard error is kept: room for the
/// message a failure shows, never what a hook prints without end.
constexpr std::size_t errorsKept = 64 << 10;

constexpr std::string_view stoppedMessage = "stopped because the Host is stopping";
const std::string memoryMessage = "ran out of its memory bound of " + std::to_string(memoryBound >> 30) +
                                  " GiB (a file it reads may have no end, such as a link to a device)";

std::string processorMessage(double seconds) {
    std::ostringstream text;
    text << "used more than " << seconds << " seconds of processor time";
    return text.str();
}

std::string timedOutMessage(double timeout, const std::optional<std::string>& program) {
    std::ostringstream text;
    text << "timed out after " << timeout << " seconds";
    if (program) text << " while a program it started was still running: " << *program;
    return text.str();
}

/// Where git finds its configuration files, when the user says so: every git of the engine, in a task's
/// worktree too, reads the files the user's own git reads (filters such as git-lfs's are set there).
constexpr std::array<const char*, 3> configPlaces = {"GIT_CONFIG_SYSTEM", "GIT_CONFIG_GLOBAL",
                                                     "GIT_CONFIG_NOSYSTEM"};

Environment gitEnvironment(const Environment& extra, bool guarded, bool transports) {
    Environment environment;
    if (guarded) {
        // Only the caller's own Git variables and where the configuration files are.
        environment = Subprocess::baseEnvironment();
        std::erase_if(environment, [](const auto& entry) { return entry.first.starts_with("GIT_"); });
        for (const auto& [name, value] : extra)
            environment[name] = value;
    } else {
        environment = Subprocess::baseEnvironment(extra);
    }
    for (const char* name : configPlaces)
        if (const char* value = std::getenv(name)) environment[name] = value;
    // No transport, whatever a repository's own protocol settings allow: the engine fetches nothing, and
    // a repository an agent wrote (a submodule's promisor remote, an ext:: command) must not start one.
    // Where git reads only the user's own work, the user's settings decide, as for the user's git.
    if (!transports || guarded) environment["GIT_ALLOW_PROTOCOL"] = "none";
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

namespace {

/// `run`, with or without the transports the user's settings allow, and within a bound of processor time.
ProcessOutput runWith(const std::vector<std::string>& arguments, const GitPlace& place,
                      const Environment& extra, double timeout, const std::optional<Bytes>& input,
                      Subprocess::OutputBound bound, bool transports, ProcessorBound* processor) {
    // Git in a repository reads every worktree's Git folder (a task's worktree is checked on entering it).
    if (!place.guarded) checkWorktreeFolders(place.folder);
    SpawnRequest request;
    request.executable = binary();
    request.arguments = Options::leading();
    if (place.guarded)
        request.arguments.insert(request.arguments.end(), Options::guard().begin(), Options::guard().end());
    request.arguments.insert(request.arguments.end(), arguments.begin(), arguments.end());
    request.directory = place.folder;
    request.environment = gitEnvironment(extra, place.guarded, transports);
    // A hook's or filter's background helper does not outlive the git that started it.
    request.endsWhatItLeaves = true;
    auto watch = std::make_shared<ChildWatch>(place.folder, timeout,
                                              processor ? std::optional(processor->seconds) : std::nullopt);
    bool launched = false;
    request.onLaunch = [watch, &launched](pid_t pid) {
        launched = true;
        watch->launched(pid);
    };
    request.onExit = [watch](int) { watch->exited(); };
    // Out of time or memory, as against stalled, stopped or never started.
    auto noteUsed = [&](bool timedOut) {
        if (!processor) return;
        processor->used = watch->processorTime();
        ChildWatch::Ending ending = watch->ending();
        processor->ranOut =
            launched && ((timedOut && !watch->ended()) || ending == ChildWatch::Ending::outOfMemory ||
                         ending == ChildWatch::Ending::outOfProcessorTime);
    };
    // A git ended before its end (timed out, stalled, the service stops) leaves its index lock behind; only
    // a task's worktree is ours to clear, never the user's checkout.
    auto clearLock = [&] {
        if (place.guarded && watch->started() > 0) clearStaleLock(place.folder, watch->started());
    };
    auto endedMessage = [&] {
        switch (watch->ending()) {
        case ChildWatch::Ending::stalled:
            return stallMessage(watch->waitedOn());
        case ChildWatch::Ending::outOfMemory:
            return memoryMessage;
        case ChildWatch::Ending::outOfProcessorTime:
            return processorMessage(processor ? processor->seconds : 0);
        case ChildWatch::Ending::none:
        case ChildWatch::Ending::stopping:
            break;
        }
        return std::string(stoppedMessage);
    };
    bound.errorHead = std::min(bound.errorHead.value_or(errorsKept), errorsKept);
    ProcessOutput output;
    try {
        output = Subprocess::run(std::move(request), input, timeout, bound);
    } catch (const HostError& error) {
        noteUsed(true);
        clearLock();
        // Git that could not start says why; once it runs, the run fails only by outliving its time-out.
        if (!launched) throw failure(subCommandOf(arguments), error.description);
        throw failure(subCommandOf(arguments),
                      watch->ended() ? endedMessage() : timedOutMessage(timeout, watch->program()));
    }
    noteUsed(false);
    if (!watch->ended()) return output;
    clearLock();
    throw failure(subCommandOf(arguments), endedMessage());
}

std::string succeeded(const std::vector<std::string>& arguments, const ProcessOutput& output) {
    if (output.ok()) return {output.stdout.begin(), output.stdout.end()};
    throw failure(subCommandOf(arguments), output);
}

} // namespace

ProcessOutput run(const std::vector<std::string>& arguments, const GitPlace& place, const Environment& extra,
                  double timeout, const std::optional<Bytes>& input, Subprocess::OutputBound bound) {
    return runWith(arguments, place, extra, timeout, input, bound, false, nullptr);
}

ProcessOutput run(const std::vector<std::string>& arguments, const GitPlace& place, const Environment& extra,
                  double timeout, const std::optional<Bytes>& input, Subprocess::OutputBound bound,
                  ProcessorBound& processor) {
    return runWith(arguments, place, extra, timeout, input, bound, false, &processor);
}

std::string must(const std::vector<std::string>& arguments, const GitPlace& place, const Environment& extra) {
    return trim(decodeUTF8(mustExact(arguments, place, extra)));
}

std::string mustExact(const std::vector<std::string>& arguments, const GitPlace& place,
                      const Environment& extra) {
    return succeeded(arguments, run(arguments, place, extra));
}

std::string mustInUsersWork(const std::vector<std::string>& arguments, const std::string& folder) {
    return trim(decodeUTF8(succeeded(arguments, runWith(arguments, GitPlace(folder), {}, defaultTimeout,
                                                        std::nullopt, {}, true, nullptr))));
}

HostError failure(std::string_view subCommand, std::string_view message) {
    return HostError("git " + std::string(subCommand) + ": " + TextBound::head(message, messageLimit));
}

HostError failure(std::string_view subCommand, const ProcessOutput& output) {
    std::string message = output.errorText();
    if (message.empty()) message = trim(output.text());
    if (message.empty()) message = "ended with status " + std::to_string(output.status) + " and no message";
    return failure(subCommand, message);
}

std::vector<std::string> identity(const GitPlace& place) {
    const std::string fallbackName = "user.name=Fern Bright",
                      fallbackEmail = "user.email=fernbright@localhost";
    ProcessOutput output;
    try {
        output = run({"config", "-z", "--get-regexp", "^user\\.(name|email|useconfigonly)$"}, place);
    } catch (const GitFolderRefused&) {
        throw;
    } catch (const HostError&) {
        // No git to ask: commit under the fallback identity.
        return {"-c", fallbackName, "-c", fallbackEmail};
    }
    // Status 1 is none of them set; any other failure (settings git cannot read) is no answer.
    if (output.status != 0 && output.status != 1) throw failure("config", output);
    // The last of each is the one git takes; a setting without a value reads as true.
    std::map<std::string, std::optional<std::string>> found;
    for (const std::string& entry : pieces(output.text(), '\0')) {
        auto split = entry.find('\n');
        found[entry.substr(0, split)] =
            split == std::string::npos ? std::nullopt : std::optional(trim(entry.substr(split + 1)));
    }
    auto unset = [&](const std::string& key) {
        auto at = found.find(key);
        return at == found.end() || !at->second || at->second->empty();
    };
    auto onlyConfig = found.find("user.useconfigonly");
    bool configOnly = onlyConfig != found.end() &&
                      (!onlyConfig->second || std::set<std::string>{"true", "yes", "on", "1"}.contains(
                                                  unicode::lowercased(*onlyConfig->second)));
    // Without an e-mail the whole fallback, but for a name the user set; with one, a name only where git
    // may not guess one.
    std::vector<std::string> options;
    bool noEmail = unset("user.email");
    if (unset("user.name") && (noEmail || configOnly)) options.insert(options.end(), {"-c", fallbackName});
    if (noEmail) options.insert(options.end(), {"-c", fallbackEmail});
    return options;
}

void checkRef(std::string_view ref) {
    if (ref.starts_with("-")) throw HostError("Invalid ref");
}

} // namespace fb::Git
