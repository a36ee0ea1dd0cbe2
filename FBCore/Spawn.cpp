#include "Spawn.hpp"

#include "ChildCgroup.hpp"
#include "ChildDescriptors.hpp"
#include "ChildEnd.hpp"
#include "ChildKeeper.hpp"
#include "ChildStart.hpp"
#include "HostError.hpp"
#include "ProcessTree.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

extern char** environ;

namespace fb {

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        reset();
        fd_ = other.release();
    }
    return *this;
}

void FileDescriptor::reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

int FileDescriptor::release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

ssize_t writeWithoutSigpipe(int fd, const void* data, std::size_t size) {
    sigset_t pipeSignal, previous, pending;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    sigpending(&pending);
    bool wasPending = sigismember(&pending, SIGPIPE) == 1;
    ssize_t written = ::write(fd, data, size);
    int error = errno;
    if (written < 0 && error == EPIPE && !wasPending) {
        // Consume the SIGPIPE this write raised while it is still blocked.
        timespec zero{};
        while (sigtimedwait(&pipeSignal, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = error;
    return written;
}

namespace {

[[noreturn]] void launchFailed(const std::string& path, int error) {
    throw HostError(path + ": " + std::generic_category().message(error));
}

struct Pipe {
    FileDescriptor read, write;
};

/// A descriptor for a child's standard ones (ChildDescriptors), or the launch fails.
FileDescriptor forChild(int fd, const std::string& executable) {
    FileDescriptor given(fd);
    if (!given) launchFailed(executable, errno);
    return given;
}

Pipe makePipe(const std::string& executable) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) launchFailed(executable, errno);
    FileDescriptor write(fds[1]); // closed when the read end fails
    Pipe pipe;
    pipe.read = forChild(aboveStandard(fds[0]), executable);
    pipe.write = forChild(aboveStandard(write.release()), executable);
    return pipe;
}

using Clock = std::chrono::steady_clock;

Clock::time_point after(double seconds) {
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

/// A poll timeout that ends at `deadline`.
int millisecondsUntil(Clock::time_point deadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 1'000'000));
}

/// Whether the child `pid`, held unreaped, exits within `grace` seconds: a descriptor of it becomes readable
/// when it exits; where none is given (a kernel without them, a filter that refuses them), its state is read.
bool exitsWithin(pid_t pid, double grace) {
    // Called directly: the C library's header declares it without C linkage.
    FileDescriptor process(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (process) {
        auto deadline = after(grace);
        pollfd exit{process.get(), POLLIN, 0};
        int ready = 0;
        while ((ready = ::poll(&exit, 1, millisecondsUntil(deadline))) < 0 && errno == EINTR) {
        }
        if (ready >= 0) return ready > 0;
    }
    return ProcessTree::waitUntil(
        [pid] {
            auto init = ProcessTree::info(pid);
            return !init || init->state == 'Z';
        },
        grace);
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> list;
    list.reserve(texts.size() + 1);
    for (auto& text : texts)
        list.push_back(text.data());
    list.push_back(nullptr);
    return list;
}

} // namespace

struct ChildProcess::State {
    std::mutex mutex;
    std::condition_variable exited;
    std::condition_variable released;
    bool reaped = false;
    int ending = 0; ///< `end` calls under way: the child is left unreaped, so its pid and group stay its own
    std::optional<int> status;
    FileDescriptor event;
    std::function<void(int)> onExit;
};

ChildProcess::ChildProcess(SpawnRequest request) : state_(std::make_shared<State>()) {
    const std::string& executable = request.executable;
    state_->event = FileDescriptor(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!state_->event) launchFailed(executable, errno);
    state_->onExit = std::move(request.onExit);

    FileDescriptor null;
    auto nullDevice = [&] {
        if (!null) null = forChild(openNull(), executable);
        return null.get();
    };
    ChildStart start;
    Pipe in, out, err;
    if (request.input == SpawnRequest::Input::pipe) {
        in = makePipe(executable);
        start.input = in.read.get();
    } else {
        start.input = nullDevice();
    }
    if (request.output == SpawnRequest::Output::pipe) {
        out = makePipe(executable);
        start.output = out.write.get();
    } else {
        start.output = nullDevice();
    }
    switch (request.errors) {
    case SpawnRequest::Errors::pipe:
        err = makePipe(executable);
        start.errors = err.write.get();
        break;
    case SpawnRequest::Errors::withOutput:
        start.errors = start.output;
        break;
    case SpawnRequest::Errors::null:
        start.errors = nullDevice();
        break;
    }
    if (request.directory) start.directory = request.directory->c_str();
    start.newSession = request.newSession;
    bool tied = !request.outlivesThisProcess;
    if (tied) mark_ = std::string(ChildKeeper::variable) + "=" + ChildKeeper::newMark();
    leadsGroup_ = tied && request.newSession;
    // The keeper ends a session leader's group with a grace, so the leader is only asked to end first (the
    // init of a namespace is killed, which ends its namespace whole).
    if (tied) start.parentDeathSignal = leadsGroup_ && ChildKeeper::watching() ? SIGTERM : SIGKILL;

    std::vector<std::string> argumentTexts{executable};
    argumentTexts.insert(argumentTexts.end(), request.arguments.begin(), request.arguments.end());
    auto argv = pointers(argumentTexts);
    if (tied) tmux_ = request.tmux ? std::move(request.tmux) : TmuxFolder::make();
    // What the child is given in place of this process's own: its mark, and its tmux (the user's, named by
    // TMUX within a tmux session, is not its own).
    auto replaced = [&](std::string_view name) {
        return tied &&
               (name == ChildKeeper::variable || (tmux_ && (name == TmuxFolder::variable || name == "TMUX")));
    };
    std::vector<std::string> environmentTexts;
    if (request.environment) {
        for (const auto& [name, value] : *request.environment)
            if (!replaced(name)) environmentTexts.push_back(name + "=" + value);
    } else {
        for (char** variable = environ; *variable; ++variable) {
            std::string_view entry(*variable);
            if (!replaced(entry.substr(0, entry.find('=')))) environmentTexts.emplace_back(entry);
        }
    }
    if (tied) environmentTexts.push_back(mark_);
    if (tmux_) environmentTexts.push_back(std::string(TmuxFolder::variable) + "=" + tmux_->path());
    auto envp = pointers(environmentTexts);
    start.path = executable.c_str();
    start.argv = argv.data();
    start.envp = envp.data();

    // What the child starts stays in a cgroup of its own, where the user's may hold one; else, where asked,
    // in a namespace of its own.
    FileDescriptor cgroup(tied ? ChildCgroup::make(mark_) : -1);
    start.cgroup = cgroup.get();
    start.ownNamespace = tied && request.ownNamespace && !cgroup;
    start.ownProc = request.ownProc;
    Pipe programStatus;
    if (start.ownNamespace && request.leavesRunning) {
        programStatus = makePipe(executable);
        start.status = programStatus.write.get();
    }
    // What the child leaves running starts after this: only that is looked at when it is ended.
    epoch_ = ProcessTree::epoch();
    ChildStarted started = startChild(start);
    if (started.pid < 0) {
        ChildCgroup::remove(mark_);
        std::error_code ignored;
        bool missingDirectory =
            request.directory && !std::filesystem::is_directory(*request.directory, ignored);
        launchFailed(missingDirectory ? *request.directory : executable, started.error);
    }
    pid_ = started.pid;
    inNamespace_ = started.ownNamespace;
    // Its namespace holds its group, and ends with this process.
    if (inNamespace_) leadsGroup_ = false;
    programStatus.write.reset();
    if (!inNamespace_) programStatus.read.reset();

    input = std::move(in.write);
    output = std::move(out.read);
    errors = std::move(err.read);
    in.read.reset();
    out.write.reset();
    err.write.reset();

    if (leadsGroup_) ChildKeeper::keep(pid_);
    if (request.onLaunch) request.onLaunch(pid_);
    waiter_ = std::thread(
        [pid = pid_, state = state_, leadsGroup = leadsGroup_, statusOf = std::move(programStatus.read)] {
            pthread_setname_np(pthread_self(), "fernbright.wait");
            auto exited = [&state](int status) {
                if (state->onExit) state->onExit(status);
                {
                    std::lock_guard guard(state->mutex);
                    state->status = status;
                }
                std::uint64_t one = 1;
                [[maybe_unused]] auto written = ::write(state->event.get(), &one, sizeof one);
                state->exited.notify_all();
            };
            // An init that stays after the program tells its status first; none when it was killed.
            bool told = false;
            if (statusOf) {
                int raw = 0;
                ssize_t count = 0;
                while ((count = ::read(statusOf.get(), &raw, sizeof raw)) < 0 && errno == EINTR) {
                }
                told = count == sizeof raw;
                if (told) exited(terminationStatus(raw));
            }
            // Wait without reaping first, so the pid stays this child's until `reaped` is set under the lock.
            siginfo_t info{};
            while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
            }
            int raw = 0;
            {
                std::unique_lock lock(state->mutex);
                state->released.wait(lock, [&] { return state->ending == 0; });
                raw = reapChild(pid);
                state->reaped = true;
            }
            // Ended while this process runs: its group id may soon name another group.
            if (leadsGroup) ChildKeeper::release(pid);
            if (!told) exited(terminationStatus(raw));
        });
}

ChildProcess::~ChildProcess() {
    if (!waiter_.joinable()) return;
    if (waiter_.get_id() == std::this_thread::get_id()) {
        // Dropped by its own exit handler: the waiter is finishing and holds the shared state.
        waiter_.detach();
        return;
    }
    {
        std::lock_guard guard(state_->mutex);
        if (!state_->reaped) ::kill(pid_, SIGKILL);
    }
    waiter_.join();
    ChildCgroup::remove(mark_);
}

void ChildProcess::end(double grace) {
    if (inNamespace_) return endNamespace(grace);
    bool held = false;
    {
        std::lock_guard guard(state_->mutex);
        held = !state_->reaped;
        if (held) ++state_->ending;
    }
    ChildEnd::terminateMarked(held ? pid_ : 0, leadsGroup_, mark_, grace, epoch_);
    if (!held) return;
    {
        std::lock_guard guard(state_->mutex);
        --state_->ending;
    }
    state_->released.notify_all();
}

void ChildProcess::endNamespace(double grace) {
    {
        std::lock_guard guard(state_->mutex);
        // Once the init is reaped, the kernel has ended everything in its namespace.
        if (state_->reaped) return;
        ++state_->ending;
    }
    // Held unreaped meanwhile, its id names it.
    ::kill(pid_, namespaceEndSignal());
    if (!exitsWithin(pid_, grace)) ::kill(pid_, SIGKILL);
    {
        std::lock_guard guard(state_->mutex);
        --state_->ending;
    }
    state_->released.notify_all();
}

bool ChildProcess::signal(int number) {
    std::lock_guard guard(state_->mutex);
    return !state_->reaped && ::kill(pid_, number) == 0;
}

bool ChildProcess::isRunning() const {
    return !status().has_value();
}

std::optional<int> ChildProcess::status() const {
    std::lock_guard guard(state_->mutex);
    return state_->status;
}

int ChildProcess::wait() {
    std::unique_lock lock(state_->mutex);
    state_->exited.wait(lock, [&] { return state_->status.has_value(); });
    return *state_->status;
}

int ChildProcess::exitEvent() const {
    return state_->event.get();
}

int followToEnd(ChildProcess& child, const FollowOptions& options) {
    auto read = [&](FileDescriptor& fd, bool fromErrors) {
        std::array<char, 65536> buffer;
        ssize_t count = ::read(fd.get(), buffer.data(), buffer.size());
        if (count > 0)
            options.onOutput(std::string_view(buffer.data(), static_cast<std::size_t>(count)), fromErrors);
        else if (count == 0 || (errno != EINTR && errno != EAGAIN))
            fd.reset();
    };

    std::string_view input = options.input;
    if (child.input) ::fcntl(child.input.get(), F_SETFL, O_NONBLOCK);
    if (input.empty()) child.input.reset();
    auto deadline = after(options.timeout);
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

        if (fds[out].revents) read(child.output, false);
        if (fds[err].revents) read(child.errors, true);
        if (fds[in].revents) {
            ssize_t n = writeWithoutSigpipe(child.input.get(), input.data(), input.size());
            if (n > 0) input.remove_prefix(static_cast<std::size_t>(n));
            if ((n < 0 && errno != EAGAIN && errno != EINTR) || input.empty()) child.input.reset();
        }
        if (fds[exited].revents) {
            drainUntil = Clock::now() + std::chrono::seconds(2);
            child.input.reset();
        } else if (!drainUntil && !timedOut && Clock::now() >= deadline) {
            timedOut = true;
            options.onTimeout();
        }
    }
    return child.wait();
}

} // namespace fb
