#include "ShellJob.hpp"

#include "BlockingRun.hpp"
#include "ChildLedger.hpp"
#include "SafeFile.hpp"
#include "Subprocess.hpp"
#include "TextBound.hpp"

#include <unicode/utf8.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fb {

namespace {

constexpr double terminationGrace = 2;

/// Creates the log anew (never through a link or into an old file), readable by the owner alone.
FileDescriptor createLog(const std::string& path) {
    ::unlink(path.c_str());
    FileDescriptor log(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (log) ::fchmod(log.get(), 0600);
    return log;
}

/// How many bytes at the end of `bytes` start a UTF-8 sequence that the next chunk completes.
std::size_t incompleteEnd(std::string_view bytes) {
    for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
        auto byte = static_cast<std::uint8_t>(bytes[bytes.size() - back]);
        if (U8_IS_TRAIL(byte)) continue;
        return U8_IS_LEAD(byte) && static_cast<std::size_t>(U8_COUNT_TRAIL_BYTES(byte)) >= back ? back : 0;
    }
    return 0;
}

} // namespace

ShellJob::ShellJob(std::string command, std::string directory, Environment environment,
                   const std::optional<std::string>& logPath, std::size_t tailLimit)
    : tailLimit_(tailLimit) {
    auto shell = environment.find("SHELL");
    request_.executable =
        Subprocess::loginShell(shell == environment.end() ? std::nullopt : std::optional(shell->second));
    request_.arguments = {"-lc", std::move(command)};
    request_.directory = std::move(directory);
    request_.environment = std::move(environment);
    request_.errors = SpawnRequest::Errors::withOutput;
    // Leading a session of its own, the command takes what it started along when this process ends.
    request_.newSession = true;
    // With a /proc of its own, where tools that read their own id there ($$, ps, psutil) find themselves.
    request_.ownNamespace = true;
    request_.ownProc = true;
    if (logPath) log_ = createLog(*logPath);
}

ShellJob::~ShellJob() {
    if (ender_.joinable()) ender_.join();
}

void ShellJob::wrapIn(const std::function<Program(Program)>& wrap) {
    Program wrapped = wrap(Program{request_.executable, request_.arguments});
    request_.executable = std::move(wrapped.executable);
    request_.arguments = std::move(wrapped.arguments);
    // The cage runs it in a process-id namespace of its own, whose tools read their own ids in /proc.
    request_.ownNamespace = false;
    request_.ownProc = false;
}

asio::awaitable<ShellJob::Outcome> ShellJob::run(double timeout) {
    request_.onLaunch = [this](pid_t pid) {
        state_.withLock([&](State& state) { state.running = pid; });
        ChildLedger::shared().record(pid, "check");
    };
    request_.onExit = [this](int) {
        pid_t pid = state_.withLock([](State& state) { return std::exchange(state.running, 0); });
        ChildLedger::shared().forget(pid);
    };
    try {
        child_ = std::make_unique<ChildProcess>(std::move(request_));
    } catch (const std::exception& error) {
        log_.reset();
        co_return Outcome{127, false, false, std::string("Could not start: ") + error.what()};
    }
    state_.withLock([&](State& state) { state.child = child_.get(); });
    Outcome outcome = co_await runBlocking([this, timeout] { return follow(timeout); });
    co_return outcome;
}

ShellJob::Outcome ShellJob::follow(double timeout) {
    FollowOptions options;
    options.timeout = timeout;
    options.onTimeout = [this] {
        state_.withLock([](State& state) { state.timedOut = true; });
        child_->end(terminationGrace);
    };
    // Cancelled between the launch and here.
    if (state_.withLock([](const State& state) { return state.endPending; })) child_->end(terminationGrace);
    options.onOutput = [this](std::string_view chunk, bool) {
        // A log that cannot be written is no reason to stop reading the command.
        if (log_) writeAll(log_.get(), chunk);
        append(chunk);
    };
    int status = followToEnd(*child_, options);
    // What the command left running, in the background or detached, ends with it.
    child_->end(terminationGrace);
    log_.reset();
    return state_.withLock([&](const State& state) {
        return Outcome{status, state.timedOut, state.cancelled, state.tail};
    });
}

void ShellJob::append(std::string_view chunk) {
    state_.withLock([&](State& state) {
        std::string bytes = std::exchange(state.pendingBytes, {}) + std::string(chunk);
        std::size_t held = incompleteEnd(bytes);
        state.pendingBytes = bytes.substr(bytes.size() - held);
        bytes.resize(bytes.size() - held);
        state.tail = TextBound::tail(state.tail + decodeUTF8(bytes), tailLimit_);
    });
}

void ShellJob::cancel() {
    ChildProcess* child = state_.withLock([](State& state) {
        state.cancelled = true;
        state.endPending = !state.child && state.running != 0;
        // Once the shell has ended, its reader ends what it left.
        return state.running != 0 ? state.child : nullptr;
    });
    if (child && !ender_.joinable()) ender_ = std::thread([child] { child->end(terminationGrace); });
}

std::string ShellJob::tail() const {
    return state_.withLock([](const State& state) { return state.tail; });
}

} // namespace fb
