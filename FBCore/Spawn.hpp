#pragma once
// Starting child processes. One path for every child: close-on-exec pipes, no other descriptor
// inherited, default signal dispositions and an empty signal mask in the child, optionally a new
// session, and one waiter thread per child that reaps exactly that pid. Every child ends with this
// process, however it ends: the kernel signals it (its parent-death signal: SIGKILL, SIGTERM for a
// session leader), and the keeper (ChildKeeper) ends the groups of session leaders and whatever carries
// a child's mark. Every child that ends with this process is held whole by the kernel where it can: in a
// cgroup of its own (ChildCgroup) where this process's user may make one, else, where it asks for one
// (`ownNamespace`), in a process-id namespace of its own (ChildStart), which ends whole when its first
// process ends, as it does when this process ends. Elsewhere each child's mark lets its owner end what it
// started wherever it went (`end`). Each marked child has a tmux of its own (TmuxFolder), so a tmux server it
// starts ends with it too.

#include "ProcessTree.hpp"
#include "TmuxFolder.hpp"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace fb {

using Environment = std::map<std::string, std::string>;

/// An owned file descriptor, closed on destruction (a failed close is ignored).
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset();
    int release();

private:
    int fd_ = -1;
};

/// write(2) that never raises SIGPIPE: a reader that is gone gives -1 with errno EPIPE.
ssize_t writeWithoutSigpipe(int fd, const void* data, std::size_t size);

struct SpawnRequest {
    enum class Input { null, pipe };
    enum class Output { pipe, null };
    enum class Errors { pipe, withOutput, null };

    std::string executable;                 ///< a path; never searched on PATH
    std::vector<std::string> arguments;     ///< after argv[0], which is the executable
    std::optional<std::string> directory;   ///< none: this process's current directory
    std::optional<Environment> environment; ///< none: this process's environment
    Input input = Input::null;
    Output output = Output::pipe;
    Errors errors = Errors::pipe; ///< withOutput: standard error goes where standard output goes
    bool newSession = false;
    /// Only the keeper: the child neither carries a mark nor ends with this process.
    bool outlivesThisProcess = false;
    /// For `Subprocess::run`: what the child left running (a hook's background helper) ends when it does.
    bool endsWhatItLeaves = false;
    /// What the child starts is held in a process-id namespace of its own where no cgroup of its own holds
    /// it and the kernel makes one (an agent, a check, a demo agent's command): it ends whole, with the child
    /// or at `end`, and with this process.
    bool ownNamespace = false;
    /// With `ownNamespace`: the child sees its namespace's own /proc, in a mount namespace of its own, so
    /// that what it reads of itself there ($$, ps) is itself and a sandbox it starts (bubblewrap) works in
    /// it. Where the kernel refuses that, the child is started without namespaces.
    bool ownProc = false;
    /// What the child leaves running in its namespace outlives it until `end` (a demo agent's commands).
    bool leavesRunning = false;
    /// The tmux of a child that carries a mark, for children that end together (one owner's commands);
    /// none: one of the child's own.
    std::shared_ptr<const TmuxFolder> tmux;
    /// Runs on the calling thread right after the launch, before the child can be reaped.
    std::function<void(pid_t)> onLaunch;
    /// Runs on the waiter thread once the child has exited (as `wait` tells), before `wait()` returns
    /// anywhere.
    std::function<void(int status)> onExit;
};

/// One running (or finished) child. Not movable: its waiter refers to it.
class ChildProcess {
public:
    /// Launches the child; a launch failure throws HostError "<executable>: <system message>", or
    /// "<directory>: …" when the working directory is missing.
    explicit ChildProcess(SpawnRequest request);
    /// A child still running when its owner goes is killed (SIGKILL), so no waiter outlives its owner.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool isRunning() const;
    /// Blocks until the child has exited; its exit code, or the number of the signal that ended it. With
    /// `leavesRunning` in a namespace, once the program has exited, while its init stays unreaped.
    int wait();
    /// The termination status once the child has exited (as `wait` tells).
    std::optional<int> status() const;
    /// An eventfd that becomes readable once the child has exited (as `wait` tells; for poll loops).
    int exitEvent() const;
    /// The child's mark in its environment, which everything it starts inherits: "NAME=value".
    const std::string& mark() const { return mark_; }
    /// Sends the signal to the child alone while it is not reaped (its id is its own until then); false
    /// once it is. In a namespace the init gets it, and passes it on while the program runs.
    bool signal(int number);
    /// Ends the child and what it started, wherever it went (its namespace, or its tree, its group when it
    /// leads one and every process carrying its mark): SIGTERM, then SIGKILL to what is left after `grace`
    /// seconds. Also once the child itself has ended: what it left running is ended. Blocks for up to the
    /// grace.
    void end(double grace);

    FileDescriptor input;  ///< write end of standard input, when piped
    FileDescriptor output; ///< read end of standard output, when piped
    FileDescriptor errors; ///< read end of standard error, when piped on its own

private:
    struct State;
    /// `end` in a namespace of its own: the init is asked to end all, and killed with all after the grace.
    void endNamespace(double grace);

    pid_t pid_ = -1;
    bool leadsGroup_ = false;
    bool inNamespace_ = false; ///< `pid_` is the init of a namespace of its own
    std::string mark_;
    ProcessTree::Epoch epoch_;
    std::shared_ptr<const TmuxFolder> tmux_; ///< kept until the child is gone
    std::shared_ptr<State> state_;
    std::thread waiter_;
};

/// How `followToEnd` serves a running child.
struct FollowOptions {
    std::string_view input;          ///< written to the child's input pipe, which is then closed
    double timeout = 0;              ///< seconds until `onTimeout`
    std::function<void()> onTimeout; ///< runs once when the child outlives `timeout` (may block)
    std::function<void(std::string_view chunk, bool fromErrors)> onOutput;
};

/// Feeds the input and reads the output pipes until the child has exited and they reached end of
/// file; output a descendant keeps open is read for at most 2 seconds after the exit. Returns the
/// termination status.
int followToEnd(ChildProcess& child, const FollowOptions& options);

} // namespace fb
