/*
 * Runs a child process to its end while collecting what it writes, and works out the PATH and
 * environment for children. One `run` overload fills a SpawnRequest and hands it to the other,
 * which launches a ChildProcess and lets `followToEnd` drive it through callbacks that store
 * chunks and end the child on time-out. `loginPath` uses `run` itself to ask the login shell, then
 * keeps the answer for the life of the process, and both `baseEnvironment` and `which` build on
 * it.
 */
#include "Subprocess.hpp"

#include "Files.hpp"
#include "HostError.hpp"
#include "ProcessTree.hpp"
#include "Unicode.hpp"

#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fb {

namespace {

// A view without a copy: the bytes must outlive it and must not be resized while it is in use.
std::string_view asText(const Bytes& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

/// The passwd entry of this user: its shell and home folder.
struct Account {
    std::string shell, home;
};

// The entry's strings point into the local buffer, so they are copied into the result before it
// goes. A failed lookup or a missing entry gives two empty strings, which callers have to expect.
Account account() {
    passwd entry{}, *found = nullptr;
    std::array<char, 16384> buffer{};
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return {};
    return {found->pw_shell ? found->pw_shell : "", found->pw_dir ? found->pw_dir : ""};
}

} // namespace

std::string decodeUTF8(std::string_view bytes) {
    std::string text;
    icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), static_cast<std::int32_t>(bytes.size())))
        .toUTF8String(text);
    return text;
}

std::string ProcessOutput::text() const {
    return decodeUTF8(asText(stdout));
}

std::string ProcessOutput::errorText() const {
    return std::string(unicode::trimmed(decodeUTF8(asText(stderr)), unicode::isBlankOrNewline));
}

namespace Subprocess {

ProcessOutput run(const std::string& executable, const std::vector<std::string>& arguments,
                  const std::optional<std::string>& directory, const std::optional<Environment>& environment,
                  const std::optional<Bytes>& input, double timeout, OutputBound bound) {
    SpawnRequest request;
    request.executable = executable;
    request.arguments = arguments;
    request.directory = directory;
    request.environment = environment;
    return run(std::move(request), input, timeout, bound);
}

ProcessOutput run(SpawnRequest request, const std::optional<Bytes>& input, double timeout,
                  OutputBound bound) {
    request.input = input ? SpawnRequest::Input::pipe : SpawnRequest::Input::null;
    // The name and the flag are taken here because the request is moved into the child below.
    std::string name = std::filesystem::path(request.executable).filename().string();
    const bool endsWhatItLeaves = request.endsWhatItLeaves;
    ChildProcess child(std::move(request));

    ProcessOutput result;
    bool timedOut = false;
    FollowOptions follow;
    if (input) follow.input = asText(*input);
    follow.timeout = timeout;
    // Only notes the time-out and ends the child; `followToEnd` still returns normally, and the
    // exception is thrown after it, outside the callback.
    follow.onTimeout = [&] {
        timedOut = true;
        child.end(1.0);
    };
    follow.onOutput = [&](std::string_view chunk, bool fromErrors) {
        auto& into = fromErrors ? result.stderr : result.stdout;
        // The inner `min` keeps the unsigned subtraction from wrapping once the buffer is full.
        // With a head of 10 and 8 bytes held, a chunk of 5 adds 2; later chunks add 0.
        if (fromErrors && bound.errorHead) {
            into.insert(into.end(), chunk.begin(),
                        chunk.begin() + std::min(chunk.size(),
                                                 *bound.errorHead - std::min(*bound.errorHead, into.size())));
            return;
        }
        switch (bound.keep) {
        case OutputBound::Keep::all:
            into.insert(into.end(), chunk.begin(), chunk.end());
            break;
        case OutputBound::Keep::head:
            into.insert(into.end(), chunk.begin(),
                        chunk.begin() +
                            std::min(chunk.size(), bound.bytes - std::min(bound.bytes, into.size())));
            // Nothing more of it is wanted: the child meets a closed pipe instead of being read on.
            if (!fromErrors && into.size() >= bound.bytes) child.output.reset();
            break;
        case OutputBound::Keep::tail:
            into.insert(into.end(), chunk.begin(), chunk.end());
            // Trimmed once it holds twice the bound, so each byte is moved a bounded number of times.
            if (into.size() > 2 * bound.bytes) into.erase(into.begin(), into.end() - bound.bytes);
            break;
        }
    };
    result.status = followToEnd(child, follow);
    if (timedOut) throw TimedOut(name + " timed out");
    // The child is reaped: only what carries its mark is left to end.
    if (endsWhatItLeaves) child.end(1.0);
    // While reading, a tail may grow to twice the bound, so the surplus goes here: with a bound of
    // 100 and 150 bytes held, the first 50 are dropped.
    if (bound.keep == OutputBound::Keep::tail) {
        for (Bytes* kept : {&result.stdout, &result.stderr})
            if (kept->size() > bound.bytes) kept->erase(kept->begin(), kept->end() - bound.bytes);
    }
    return result;
}

std::string loginShell(const std::optional<std::string>& shellVariable) {
    if (shellVariable && shellVariable->starts_with("/")) return *shellVariable;
    std::string shell = account().shell;
    return shell.starts_with("/") ? shell : "/bin/sh";
}

// The environment is left unset so that the shell inherits this process's own. `baseEnvironment`
// would call `loginPath`, whose static is still being initialised while this runs. Profile scripts
// may print first, hence the last line: "hello\n/a/bin" gives "/a/bin:" and the tool folders.
std::string probeLoginPath(const std::string& shell, double timeout) {
    ProcessOutput output;
    try {
        output =
            run(shell, {"-lc", R"(printf '%s' "$PATH")"}, std::nullopt, std::nullopt, std::nullopt, timeout);
    } catch (const std::exception&) {
        return std::string(toolFolders);
    }
    if (!output.ok()) return std::string(toolFolders);
    std::string text = output.text();
    auto lines = unicode::split(text, [](char32_t c) { return c == U'\n'; });
    std::string last = lines.empty() ? std::string() : std::string(lines.back());
    if (last.find('/') == std::string::npos) return std::string(toolFolders);
    return last + ":" + std::string(toolFolders);
}

// The first call blocks while the shell runs, and concurrent first callers wait for the same
// result. A fallback is kept too, so a failed probe is not repeated.
const std::string& loginPath() {
    static const std::string path = probeLoginPath(loginShell(variable("SHELL")), 8);
    return path;
}

Environment baseEnvironment(const Environment& extra) {
    static constexpr const char* passedThrough[] = {
        "HOME",           "USER",       "LOGNAME",           "SHELL",           "TMPDIR",
        "SSH_AUTH_SOCK",  "CODEX_HOME", "CLAUDE_CONFIG_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
        "XDG_CACHE_HOME", "LC_ALL",     "LC_CTYPE"};
    Environment environment;
    environment["PATH"] = loginPath();
    environment["LANG"] = variable("LANG").value_or("en_US.UTF-8");
    for (const char* name : passedThrough)
        if (auto value = variable(name)) environment[name] = *value;
    // Comes after the pass-through loop, so the account's folder is used only when HOME is unset;
    // a HOME that is set but empty stays.
    if (!environment.contains("HOME")) environment["HOME"] = account().home;
    environment["TERM"] = "dumb";
    // Last, so a caller's value replaces any set above, PATH and TERM included.
    for (const auto& [name, value] : extra)
        environment[name] = value;
    return environment;
}

// Folders are tried in PATH order, so the shell's own come before the appended tool folders. A
// PATH given as `extra` to `baseEnvironment` has no effect here.
std::optional<std::string> which(const std::string& name) {
    for (auto folder : unicode::split(loginPath(), [](char32_t c) { return c == U':'; })) {
        std::string candidate = std::string(folder) + "/" + name;
        if (isExecutableFile(candidate)) return candidate;
    }
    return std::nullopt;
}

} // namespace Subprocess
} // namespace fb
