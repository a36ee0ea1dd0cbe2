#include "ChildStart.hpp"

#include "HostLog.hpp"
#include "ProcessTree.hpp"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <set>
#include <string>
#include <sys/mman.h>
#include <sys/mount.h>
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

/// The descriptor limit below which a child closes what it inherited where close_range is missing.
int descriptorLimit() {
    rlimit descriptors{};
    return ::getrlimit(RLIMIT_NOFILE, &descriptors) == 0 && descriptors.rlim_cur < 65536
               ? static_cast<int>(descriptors.rlim_cur)
               : 65536;
}

/// A stack for a child that shares this process's memory until it execs; none where it cannot be made.
char* newStack() {
    void* stack =
        ::mmap(nullptr, childStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    return stack == MAP_FAILED ? nullptr : static_cast<char*>(stack);
}

ChildStarted cloneChild(const ChildStart& start) {
    Attempt attempt{&start, ::getpid(), descriptorLimit(), childFileMask.load(), 0};
    char* stack = newStack();
    if (!stack) return {-1, errno};
    // The parent waits until the child has exec'd or exited, as posix_spawn does.
    pid_t pid = ::clone(becomeChild, stack + childStack, CLONE_VM | CLONE_VFORK | SIGCHLD, &attempt);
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

/// What a namespace's init is given. It is a copy of this process made while other threads may hold its
/// locks, so everything is made before the clone and the init makes system calls only.
struct Init {
    Attempt* program = nullptr; ///< the program's start, in the init's copy of this memory
    char* programStack = nullptr;
    int reportRead = -1; ///< this process's end of the report, which the init closes first
    int report = -1;     ///< write end: why the start failed; closed once the program runs
    int status = -1;
    bool newSession = false;
    int parentDeathSignal = 0;
    bool mapsUser = false;
    bool mountsProc = false;
    char uidMap[48] = {}, gidMap[48] = {};
    /// `fernbright-init` and its arguments: the program's id (written in by the init) and `status`.
    const char* initProgram = nullptr;
    char initName[16] = "fernbright-init", programId[16] = {}, statusText[16] = {};
    char* initArguments[4] = {initName, programId, statusText, nullptr};
};

/// Why a start in a namespace failed, as its init reports it.
struct Failure {
    int error = 0;
    bool ofProgram = false; ///< the program could not start (its folder, its exec), not the namespace
};

bool writeFile(const char* path, const char* text) {
    int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    auto size = static_cast<ssize_t>(__builtin_strlen(text));
    bool written = ::write(fd, text, static_cast<std::size_t>(size)) == size;
    ::close(fd);
    return written;
}

[[noreturn]] void initFailed(const Init& init, bool ofProgram = false) {
    Failure failure{errno, ofProgram};
    [[maybe_unused]] auto told = ::write(init.report, &failure, sizeof failure);
    ::_exit(127);
}

/// `value`, not negative, in decimal (snprintf may take a lock another thread held at the clone).
void writeDecimal(int value, char* text) {
    char digits[12];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    while (count > 0)
        *text++ = digits[--count];
    *text = '\0';
}

/// The first process of the child's namespace. Every signal stays blocked (as on the thread that started
/// it) and is taken in turn once the program runs.
__attribute__((no_sanitize("address", "undefined"))) int becomeInit(void* argument) {
    Init& init = *static_cast<Init*>(argument);
    // Then this process alone reads the report, and the init's end of it errs once this process is gone.
    ::close(init.reportRead);
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    for (int number = 1; number < NSIG; ++number)
        ::sigaction(number, &standard, nullptr);
    if (init.parentDeathSignal != 0) {
        if (::prctl(PR_SET_PDEATHSIG, init.parentDeathSignal) != 0) initFailed(init);
        // This process ended before the signal was set (its parent is outside the namespace, so no id
        // tells): nothing reads the report any more.
        pollfd report{init.report, 0, 0};
        if (::poll(&report, 1, 0) > 0 && (report.revents & POLLERR)) {
            errno = ESRCH;
            initFailed(init);
        }
    }
    if (init.mapsUser &&
        (!writeFile("/proc/self/setgroups", "deny") || !writeFile("/proc/self/uid_map", init.uidMap) ||
         !writeFile("/proc/self/gid_map", init.gidMap)))
        initFailed(init);
    // A slave of this process's mounts first: the /proc mounted here stays here, while what is mounted or
    // unmounted outside later still reaches the child.
    if (init.mountsProc && (::mount(nullptr, "/", nullptr, MS_REC | MS_SLAVE, nullptr) != 0 ||
                            ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0))
        initFailed(init);
    if (init.newSession && ::setsid() < 0) initFailed(init);
    pid_t program =
        ::clone(becomeChild, init.programStack + childStack, CLONE_VM | CLONE_VFORK | SIGCHLD, init.program);
    if (program < 0) initFailed(init);
    if (init.program->error != 0) {
        errno = init.program->error;
        initFailed(init, true);
    }
    // Only the program holds the child's descriptors, so they close when it and what it left close them.
    if (init.status < 0) {
        ::close_range(0, ~0U, 0);
    } else {
        ::close_range(0, static_cast<unsigned>(init.status - 1), 0);
        ::close_range(static_cast<unsigned>(init.status + 1), ~0U, 0);
    }
    [[maybe_unused]] auto away = ::chdir("/");
    // The exec leaves this copy of this process's memory behind and keeps the id, the children, the
    // signals blocked and pending, the parent-death signal and the status descriptor. Where it cannot run,
    // this copy stays the init.
    if (init.initProgram) {
        if (init.status >= 0) ::fcntl(init.status, F_SETFD, 0);
        writeDecimal(program, init.programId);
        char* const noEnvironment[] = {nullptr};
        ::execve(init.initProgram, init.initArguments, noEnvironment);
    }
    waitAsInit(program, init.status);
}

/// Whether the kernel refused to make the namespaces, for want of rights or of room (rather than failing
/// this one start).
bool refused(int error) {
    return error == EPERM || error == EINVAL || error == ENOSPC || error == EUSERS || error == EACCES;
}

/// Once refused, namespaces (or those with a /proc of their own) are not asked for again.
std::atomic<bool> namespacesRefused{false};
std::atomic<bool> procRefused{false};

/// `fernbright-init` beside this program, as the other programs are found.
const char* initProgram() {
    static const std::string path = [] {
        std::error_code error;
        auto self = std::filesystem::read_symlink("/proc/self/exe", error);
        return ((error ? std::filesystem::path("/usr/bin") : self.parent_path()) / "fernbright-init")
            .string();
    }();
    return path.c_str();
}

/// A start in a namespace of its own: the child, or why it did not start and whether that was in setting
/// up the namespace rather than in starting the program.
struct NamespaceStart {
    ChildStarted child;
    bool setUpFailed = false;
};

NamespaceStart cloneInNamespace(const ChildStart& start) {
    ChildStart programStart = start;
    programStart.newSession = false;
    programStart.parentDeathSignal = 0;
    programStart.cgroup = -1;
    Attempt program{&programStart, 0, descriptorLimit(), childFileMask.load(), 0};
    Init init;
    init.program = &program;
    init.status = start.status;
    init.newSession = start.newSession;
    // The namespace ends whole with its init.
    init.parentDeathSignal = start.parentDeathSignal != 0 ? SIGKILL : 0;
    init.mountsProc = start.ownProc;
    init.initProgram = initProgram();
    std::snprintf(init.statusText, sizeof init.statusText, "%d", start.status);
    int flags = CLONE_NEWPID | (start.ownProc ? CLONE_NEWNS : 0) | SIGCHLD;
    // Root makes a process-id namespace alone; another user makes it in a user namespace of its own, where
    // it keeps its ids and no more rights outside.
    if (::geteuid() != 0) {
        flags |= CLONE_NEWUSER;
        init.mapsUser = true;
        std::snprintf(init.uidMap, sizeof init.uidMap, "%u %u 1\n", ::geteuid(), ::geteuid());
        std::snprintf(init.gidMap, sizeof init.gidMap, "%u %u 1\n", ::getegid(), ::getegid());
    }
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return {{-1, errno}};
    init.reportRead = report[0];
    init.report = report[1];
    char* initStack = newStack();
    init.programStack = newStack();
    if (!initStack || !init.programStack) {
        int error = errno;
        for (char* stack : {initStack, init.programStack})
            if (stack) ::munmap(stack, childStack);
        ::close(report[0]);
        ::close(report[1]);
        return {{-1, error}};
    }
    // Without CLONE_VM: the init gets a copy of this memory, and this thread goes on at once.
    pid_t pid = ::clone(becomeInit, initStack + childStack, flags, &init);
    int cloneError = errno;
    ::munmap(initStack, childStack);
    ::munmap(init.programStack, childStack);
    ::close(report[1]);
    if (pid < 0) {
        ::close(report[0]);
        return {{-1, cloneError}, true};
    }
    // Nothing comes once the program runs: the init closes its end.
    Failure failure;
    ssize_t count = 0;
    while ((count = ::read(report[0], &failure, sizeof failure)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    if (count > 0) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        bool whole = count == sizeof failure && failure.error != 0;
        return {{-1, whole ? failure.error : EIO}, !(whole && failure.ofProgram)};
    }
    return {{pid, 0, true}};
}

/// The child in a namespace of its own where asked and where the kernel makes one; elsewhere as it is.
ChildStarted startOne(const ChildStart& start) {
    std::atomic<bool>& refusal = start.ownProc ? procRefused : namespacesRefused;
    if (start.ownNamespace && !namespacesRefused.load() && !refusal.load()) {
        auto [child, setUpFailed] = cloneInNamespace(start);
        // Only the kernel's refusal of the namespace starts the child without one: a program that cannot
        // start fails here as it would there.
        if (!setUpFailed || !refused(child.error)) return child;
        if (!refusal.exchange(true))
            hostLog(
                std::string(start.ownProc
                                ? "Children that need a /proc of their own are started without namespaces: "
                                : "Children are started without namespaces of their own: ") +
                std::strerror(child.error));
    }
    ChildStart plain = start;
    plain.status = -1;
    return cloneChild(plain);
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
        if (::getpid() != owner) return startOne(start);
        std::packaged_task<ChildStarted()> task([&start] {
            ChildStarted child = startOne(start);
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
        pthread_setname_np(pthread_self(), "fernbright.fork");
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
