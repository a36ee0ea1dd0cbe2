#pragma once
// One command line of the user's project (a check, a setup step) run through the login shell: its
// combined output goes to an optional 0600 log file and a bounded tail, with a time-out and cancel.

#include "Locked.hpp"
#include "Spawn.hpp"

#include <asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fb {

class ShellJob {
public:
    struct Outcome {
        std::int32_t status = 0; ///< the shell's exit code or ending signal; 127 when it could not start
        bool timedOut = false;
        bool cancelled = false;
        std::string tail; ///< the end of the output, or why the shell could not start
        bool operator==(const Outcome&) const = default;
    };

    /// Prepares the job; the log file (when given) is created empty with mode 0600 here.
    ShellJob(std::string command, std::string directory, Environment environment,
             const std::optional<std::string>& logPath, std::size_t tailLimit);
    /// Waits for the ending that `cancel` started.
    ~ShellJob();
    ShellJob(const ShellJob&) = delete;
    ShellJob& operator=(const ShellJob&) = delete;

    /// A program and its arguments.
    struct Program {
        std::string executable;
        std::vector<std::string> arguments;
    };
    /// Starts the shell through what `wrap` makes of its program (a sandbox launcher that runs it); before
    /// `run`.
    void wrapIn(const std::function<Program(Program)>& wrap);

    /// Runs the command once, to its end or until the time-out (seconds), followed on a thread of the
    /// awaiting executor's context; never throws. The job outlives the call.
    asio::awaitable<Outcome> run(double timeout);
    /// Marks the job cancelled and, while its shell runs, ends it and what it started (grace 2 seconds) on
    /// a thread of its own: the caller waits on no command.
    void cancel();
    /// The output's end so far.
    std::string tail() const;
    std::size_t tailLimit() const { return tailLimit_; }

private:
    struct State {
        std::string tail;
        std::string pendingBytes; ///< an incomplete UTF-8 sequence at the end of the last chunk
        bool cancelled = false;
        bool timedOut = false;
        pid_t running = 0;             ///< the shell's pid while it runs
        ChildProcess* child = nullptr; ///< the shell, once launched
        bool endPending = false;       ///< cancelled after the launch, before `child` was set
    };

    void append(std::string_view chunk);
    Outcome follow(double timeout);

    SpawnRequest request_;
    FileDescriptor log_;
    std::size_t tailLimit_;
    mutable Locked<State> state_;
    std::unique_ptr<ChildProcess> child_;
    std::thread ender_; ///< ends the shell on cancel; joined before the members above go
};

} // namespace fb
