#include "ChildStart.hpp"

#include "ProcessTree.hpp"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <set>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fb {

namespace {

/// The stack the child runs on until it execs.
constexpr std::size_t childStack = 256 * 1024;

/// The mask children get; -1: this process's own.
std::atomic<int> childFileMask{-1};

struct Attempt {
    const ChildStart* start = nullptr;
    pid_t parent = 0;
    int descriptorLimit = 0;
    int fileMask = -1;
    int error = 0; ///< written by the child, which shares this memory until it execs
};

[[noreturn]] void failed(Attempt& attempt) {
    attempt.error = errno;
    ::_exit(127);
}

/// The child, between the clone and the exec: system calls only. It shares the parent's memory, so it
/// is not instrumented.
__attribute__((no_sanitize("address", "undefined"))) int becomeChild(void* argument) {
    Attempt& attempt = *static_cast<Attempt*>(argument);
    const ChildStart& start = *attempt.start;
    // A handler of this process must never run here; signals stay blocked until the exec.
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    for (int number = 1; number < NSIG; ++number)
        ::sigaction(number, &standard, nullptr);
    if (start.newSession && ::setsid() < 0) failed(attempt);
    // Where it cannot join, its marks alone find what it starts.
    if (start.cgroup >= 0) [[maybe_unused]]
        auto joined = ::write(start.cgroup, "0", 1);
    if (start.parentDeathSignal != 0) {
        if (::prctl(PR_SET_PDEATHSIG, start.parentDeathSignal) != 0) failed(attempt);
        // This process ended before the signal was set: nothing would ever end the child.
        if (::getppid() != attempt.parent) {
            errno = ESRCH;
            failed(attempt);
        }
    }
    if (::dup2(start.input, STDIN_FILENO) < 0 || ::dup2(start.output, STDOUT_FILENO) < 0 ||
        ::dup2(start.errors, STDERR_FILENO) < 0)
        failed(attempt);
    if (start.directory && ::chdir(start.directory) != 0) failed(attempt);
    if (attempt.fileMask >= 0) ::umask(static_cast<mode_t>(attempt.fileMask));
    if (::close_range(STDERR_FILENO + 1, ~0U, 0) != 0)
        for (int fd = STDERR_FILENO + 1; fd < attempt.descriptorLimit; ++fd)
            ::close(fd);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(start.path, start.argv, start.envp);
    failed(attempt);
}

ChildStarted cloneChild(const ChildStart& start) {
    Attempt attempt{&start, ::getpid(), 0, childFileMask.load(), 0};
    rlimit descriptors{};
    attempt.descriptorLimit = ::getrlimit(RLIMIT_NOFILE, &descriptors) == 0 && descriptors.rlim_cur < 65536
                                  ? static_cast<int>(descriptors.rlim_cur)
                                  : 65536;
    void* stack =
        ::mmap(nullptr, childStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) return {-1, errno};
    // The parent waits until the child has exec'd or exited, as posix_spawn does.
    pid_t pid = ::clone(becomeChild, static_cast<char*>(stack) + childStack, CLONE_VM | CLONE_VFORK | SIGCHLD,
                        &attempt);
    int cloneError = errno;
    ::munmap(stack, childStack);
    if (pid < 0) return {-1, cloneError};
    if (attempt.error != 0) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return {-1, attempt.error};
    }
    return {pid, 0};
}

/// The children `startChild` started and nobody reaped yet: what else this process reaps is adopted.
struct Started {
    std::mutex mutex;
    std::set<pid_t> pids;
};

Started& started() {
    static auto* shared = new Started;
    return *shared;
}

/// The one thread that starts children. It is never stopped, so that it outlives every child it starts.
class Starter {
public:
    static Starter& shared() {
        static Starter* starter = new Starter;
        return *starter;
    }

    ChildStarted start(const ChildStart& start) {
        // A forked copy of this process has only the thread that forked, which outlives its children.
        if (::getpid() != owner) return cloneChild(start);
        std::packaged_task<ChildStarted()> task([&start] {
            ChildStarted child = cloneChild(start);
            std::lock_guard guard(started().mutex);
            if (child.pid > 0) started().pids.insert(child.pid);
            return child;
        });
        auto started = task.get_future();
        {
            std::lock_guard guard(mutex);
            waiting.push_back(std::move(task));
        }
        wake.notify_one();
        return started.get();
    }

private:
    Starter() {
        std::thread([this] { serve(); }).detach();
    }

    void serve() {
        pthread_setname_np(pthread_self(), "fernbright.spawn");
        // Blocked here for good, so no signal reaches a child before it has reset its handlers.
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, nullptr);
        for (;;) {
            std::packaged_task<ChildStarted()> task;
            bool reap = false;
            {
                std::unique_lock lock(mutex);
                // Adopted orphans that exited are reaped every second, and before each start.
                auto ready = [this] { return !waiting.empty(); };
                if (adopting)
                    wake.wait_for(lock, std::chrono::seconds(1), ready);
                else
                    wake.wait(lock, ready);
                reap = adopting;
                if (!waiting.empty()) {
                    task = std::move(waiting.front());
                    waiting.pop_front();
                }
            }
            if (reap) reapAdopted();
            if (task.valid()) task();
        }
    }

    /// Reaps the children that exited and that this process adopted rather than started.
    static void reapAdopted() {
        std::lock_guard guard(started().mutex);
        for (pid_t child : ProcessTree::children(::getpid())) {
            if (started().pids.contains(child)) continue;
            auto process = ProcessTree::info(child);
            if (process && process->state == 'Z') ::waitpid(child, nullptr, WNOHANG);
        }
    }

public:
    void adopt() {
        {
            std::lock_guard guard(mutex);
            adopting = true;
        }
        wake.notify_one();
    }

private:
    const pid_t owner = ::getpid();
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::packaged_task<ChildStarted()>> waiting;
    bool adopting = false;
};

} // namespace

void setChildFileMask(mode_t mask) {
    childFileMask.store(static_cast<int>(mask & 0777));
}

ChildStarted startChild(const ChildStart& start) {
    return Starter::shared().start(start);
}

int reapChild(pid_t pid) {
    int raw = 0;
    std::lock_guard guard(started().mutex);
    while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
    started().pids.erase(pid);
    return raw;
}

void adoptOrphans() {
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0) Starter::shared().adopt();
}

bool adoptsOrphans() {
    int adopts = 0;
    return ::prctl(PR_GET_CHILD_SUBREAPER, &adopts) == 0 && adopts != 0;
}

std::vector<pid_t> adoptedChildren() {
    std::vector<pid_t> adopted;
    if (!adoptsOrphans()) return adopted;
    auto children = ProcessTree::children(::getpid());
    std::lock_guard guard(started().mutex);
    for (pid_t child : children)
        if (!started().pids.contains(child)) adopted.push_back(child);
    return adopted;
}

} // namespace fb
