#include "Subprocess.hpp"

#include "HostError.hpp"
#include "ProcessTree.hpp"
#include "Unicode.hpp"

#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fb {

namespace {

using Clock = std::chrono::steady_clock;

/// How long output still open after the child's exit is read (a descendant may hold the pipes).
constexpr auto drainAfterExit = std::chrono::seconds(2);

std::string_view asText(const Bytes& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

int millisecondsUntil(Clock::time_point deadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 1'000'000));
}

std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

/// The passwd entry of this user: its shell and home folder.
struct Account {
    std::string shell, home;
};

Account account() {
    passwd entry{}, *found = nullptr;
    std::array<char, 16384> buffer{};
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return {};
    return {found->pw_shell ? found->pw_shell : "", found->pw_dir ? found->pw_dir : ""};
}

/// The non-empty pieces of `text` between separators.
std::vector<std::string> pieces(std::string_view text, char separator) {
    std::vector<std::string> result;
    for (std::size_t start = 0; start <= text.size();) {
        auto end = std::min(text.find(separator, start), text.size());
        if (end > start) result.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return result;
}

bool isExecutableFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

/// Reads what is available into `into`; closes `fd` at end of file or on an error.
void readAvailable(FileDescriptor& fd, Bytes& into) {
    std::array<std::uint8_t, 65536> buffer;
    ssize_t count = ::read(fd.get(), buffer.data(), buffer.size());
    if (count > 0)
        into.insert(into.end(), buffer.begin(), buffer.begin() + count);
    else if (count == 0 || (errno != EINTR && errno != EAGAIN))
        fd.reset();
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
                  const std::optional<Bytes>& input, double timeout) {
    SpawnRequest request;
    request.executable = executable;
    request.arguments = arguments;
    request.directory = directory;
    request.environment = environment;
    request.input = input ? SpawnRequest::Input::pipe : SpawnRequest::Input::null;
    ChildProcess child(std::move(request));

    ProcessOutput result;
    std::size_t written = 0;
    if (child.input) ::fcntl(child.input.get(), F_SETFL, O_NONBLOCK);
    if (input && input->empty()) child.input.reset();

    auto deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout));
    std::optional<Clock::time_point> drainUntil;
    bool timedOut = false;
    while (child.output || child.errors || !drainUntil) {
        if (drainUntil && Clock::now() >= *drainUntil) break;
        enum { out, err, in, exited };
        std::array<pollfd, 4> fds{{{child.output ? child.output.get() : -1, POLLIN, 0},
                                   {child.errors ? child.errors.get() : -1, POLLIN, 0},
                                   {child.input ? child.input.get() : -1, POLLOUT, 0},
                                   {drainUntil ? -1 : child.exitEvent(), POLLIN, 0}}};
        int wait = drainUntil ? millisecondsUntil(*drainUntil) : timedOut ? -1 : millisecondsUntil(deadline);
        if (::poll(fds.data(), fds.size(), wait) < 0 && errno != EINTR) break;

        if (fds[out].revents) readAvailable(child.output, result.stdout);
        if (fds[err].revents) readAvailable(child.errors, result.stderr);
        if (fds[in].revents) {
            ssize_t n =
                writeWithoutSigpipe(child.input.get(), input->data() + written, input->size() - written);
            if (n > 0) written += static_cast<std::size_t>(n);
            if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == input->size()) child.input.reset();
        }
        if (fds[exited].revents) {
            drainUntil = Clock::now() + drainAfterExit;
            child.input.reset();
        } else if (!drainUntil && !timedOut && Clock::now() >= deadline) {
            timedOut = true;
            ProcessTree::terminate(child.pid(), 1.0);
        }
    }
    result.status = child.wait();
    if (timedOut) throw HostError(std::filesystem::path(executable).filename().string() + " timed out");
    return result;
}

std::string loginShell(const std::optional<std::string>& shellVariable) {
    if (shellVariable && shellVariable->starts_with("/")) return *shellVariable;
    std::string shell = account().shell;
    return shell.starts_with("/") ? shell : "/bin/sh";
}

std::string probeLoginPath(const std::string& shell, double timeout) {
    ProcessOutput output;
    try {
        output =
            run(shell, {"-lc", R"(printf '%s' "$PATH")"}, std::nullopt, std::nullopt, std::nullopt, timeout);
    } catch (const std::exception&) {
        return std::string(toolFolders);
    }
    if (!output.ok()) return std::string(toolFolders);
    auto lines = pieces(output.text(), '\n');
    std::string last = lines.empty() ? std::string() : lines.back();
    if (last.find('/') == std::string::npos) return std::string(toolFolders);
    return last + ":" + std::string(toolFolders);
}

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
    if (!environment.contains("HOME")) environment["HOME"] = account().home;
    environment["TERM"] = "dumb";
    for (const auto& [name, value] : extra)
        environment[name] = value;
    return environment;
}

std::optional<std::string> which(const std::string& name) {
    for (const auto& folder : pieces(loginPath(), ':')) {
        std::string candidate = folder + "/" + name;
        if (isExecutableFile(candidate)) return candidate;
    }
    return std::nullopt;
}

} // namespace Subprocess
} // namespace fb
