#include "FBGit/GitChildren.hpp"

#include "FBCore/ChildLedger.hpp"
#include "FBCore/ProcessTree.hpp"
#include "FBCore/Subprocess.hpp"
#include "FBGit/GitOutput.hpp"
#include "FBGit/GitRunner.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <filesystem>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>

namespace fb::Git {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto samplePeriod = std::chrono::milliseconds(250);
/// Faster than any process fills fresh memory (each new page is a fault): the memory of a git is looked at
/// again before it could have passed its bound at this rate.
constexpr double fillRate = 8.0 * (std::uint64_t(1) << 30);
constexpr auto shortestLook = std::chrono::milliseconds(2);

std::mutex runningMutex;
std::set<ChildWatch*> running;

/// What a process tree has done so far (processor ticks and bytes read and written), and whether all of
/// it sleeps. A tree that runs, or waits on the disk, is making progress.
struct Progress {
    std::uint64_t work = 0;
    bool asleep = true;
    bool operator==(const Progress&) const = default;
};

std::uint64_t bytesMoved(pid_t pid) {
    // The kernel's own file: no one can plant it and reading it never waits.
    std::ifstream file("/proc/" + std::to_string(pid) + "/io");
    std::uint64_t total = 0;
    std::string name;
    std::uint64_t value = 0;
    while (file >> name >> value)
        if (name == "rchar:" || name == "wchar:") total += value;
    return total;
}

std::optional<std::string> linkOf(const std::string& path) {
    std::error_code error;
    std::filesystem::path target = std::filesystem::read_symlink(path, error);
    if (error) return std::nullopt;
    return target.string();
}

/// How long a git that holds `held` bytes takes at least to pass its memory bound.
Clock::duration untilFull(std::uint64_t held) {
    std::chrono::duration<double> rest(double(memoryBound - std::min(held, memoryBound)) / fillRate);
    return std::max<Clock::duration>(shortestLook, std::chrono::duration_cast<Clock::duration>(rest));
}

/// How long gits that may use `left` seconds of processor time take at least to use it: a git's diff
/// uses one processor.
Clock::duration untilSpent(double left) {
    // The kernel counts it in ticks of 10 ms.
    return std::max<Clock::duration>(
        std::chrono::milliseconds(10),
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(std::max(0.0, left))));
}

/// The processor time a process has used so far, in seconds; 0 when gone.
double processorSeconds(pid_t pid) {
    static const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
    auto info = ProcessTree::info(pid);
    return info ? static_cast<double>(info->cpuTicks) / ticks : 0;
}

/// The memory a process holds of its own (resident, but not the files it maps), in bytes; 0 when gone.
std::uint64_t heldMemory(pid_t pid) {
    std::istringstream file(ProcessTree::procFile(pid, "statm", 256).value_or(""));
    std::uint64_t size = 0, resident = 0, shared = 0;
    if (!(file >> size >> resident >> shared) || shared > resident) return 0;
    static const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    return (resident - shared) * page;
}

/// Git itself: its program, or one of its exec path (what it runs of its own, such as its sub-commands).
bool isGit(pid_t pid) {
    static const auto own = [] {
        std::error_code error;
        std::filesystem::path program = std::filesystem::canonical(binary(), error);
        std::filesystem::path folder;
        try {
            ProcessOutput output =
                Subprocess::run(binary(), {"--exec-path"}, std::nullopt, Subprocess::baseEnvironment(),
                                std::nullopt, defaultTimeout);
            if (output.ok()) folder = std::filesystem::canonical(trim(output.text()), error);
        } catch (const std::exception&) {
            // No exec path to ask for: only git's program is git.
        }
        return std::pair{program, folder};
    }();
    auto executable = linkOf("/proc/" + std::to_string(pid) + "/exe");
    if (!executable) return false;
    std::filesystem::path path(*executable);
    return path == own.first || (!own.second.empty() && path.parent_path() == own.second);
}

/// How a program is named: the file it runs (a script's own path rather than its interpreter's).
std::optional<std::string> programOf(pid_t pid) {
    std::string comm = ProcessTree::procFile(pid, "comm", 64).value_or("");
    if (auto end = comm.find('\n'); end != std::string::npos) comm.resize(end);
    // The first words name the program; a long command line is read no further.
    std::istringstream commandLine(ProcessTree::procFile(pid, "cmdline", 4096).value_or(""));
    std::vector<std::string> words;
    for (std::string word; std::getline(commandLine, word, '\0');)
        words.push_back(word);
    for (const std::string& word : words)
        if (!comm.empty() && std::filesystem::path(word).filename().string().starts_with(comm)) return word;
    if (!words.empty() && !words.front().empty()) return words.front();
    if (!comm.empty()) return comm;
    return std::nullopt;
}

/// What a look at a git's process tree finds.
struct Tree {
    Progress progress;
    std::vector<pid_t> gits; ///< the git itself and the gits it runs
    /// A program a git of the tree runs (a hook, a filter), while one does.
    std::optional<std::string> program;
};

Tree treeOf(pid_t pid) {
    Tree tree;
    auto members = ProcessTree::descendants(pid);
    members.push_back(pid);
    std::set<pid_t> gits = {pid};
    for (pid_t member : members)
        if (member != pid && isGit(member)) gits.insert(member);
    for (pid_t member : members) {
        auto info = ProcessTree::info(member);
        if (!info) continue;
        tree.progress.work += info->cpuTicks + bytesMoved(member);
        if (info->state != 'S') tree.progress.asleep = false;
        if (!tree.program && !gits.contains(member) && gits.contains(info->parent))
            tree.program = programOf(member);
    }
    tree.gits.assign(gits.begin(), gits.end());
    return tree;
}

/// The text at `address` in the process's memory, up to its NUL.
std::optional<std::string> textAt(pid_t pid, std::uint64_t address) {
    std::ifstream memory("/proc/" + std::to_string(pid) + "/mem", std::ios::binary);
    std::string text(PATH_MAX, '\0');
    memory.seekg(static_cast<std::streamoff>(address));
    // Never past the page it starts on, which is mapped, unless the text goes on into the next.
    std::size_t page = 4096 - address % 4096;
    memory.read(text.data(), static_cast<std::streamsize>(page));
    if (!memory) return std::nullopt;
    text.resize(page);
    if (text.find('\0') == std::string::npos) {
        std::string rest(PATH_MAX, '\0');
        memory.read(rest.data(), static_cast<std::streamsize>(rest.size()));
        text += rest.substr(0, static_cast<std::size_t>(memory.gcount()));
    }
    std::size_t end = text.find('\0');
    if (end == std::string::npos || end == 0) return std::nullopt;
    return text.substr(0, end);
}

/// The file a sleeping process waits on: the path it is opening, or the file it is reading, as the system
/// call it sleeps in says (the kernel's own files: nothing there can be planted or wait).
std::optional<std::string> fileWaitedOn(pid_t pid) {
    std::string proc = "/proc/" + std::to_string(pid);
    std::ifstream call(proc + "/syscall");
    long number = -1;
    std::array<std::uint64_t, 6> argument{};
    call >> number >> std::hex;
    for (auto& value : argument)
        call >> value;
    if (!call) return std::nullopt;
    std::optional<std::string> file;
    std::uint64_t directory = static_cast<std::uint64_t>(AT_FDCWD);
    if (number == SYS_openat) {
        directory = argument[0];
        file = textAt(pid, argument[1]);
#ifdef SYS_open
    } else if (number == SYS_open) {
        file = textAt(pid, argument[0]);
#endif
    } else if (number == SYS_read || number == SYS_readv || number == SYS_pread64) {
        // A named file's path; an unnamed pipe or socket reads "pipe:[…]" or "socket:[…]".
        file = linkOf(proc + "/fd/" + std::to_string(argument[0]));
        if (file && !file->starts_with("/")) return std::nullopt;
    }
    if (!file) return std::nullopt;
    if (!file->starts_with("/")) {
        auto folder = static_cast<int>(directory) == AT_FDCWD
                          ? linkOf(proc + "/cwd")
                          : linkOf(proc + "/fd/" + std::to_string(static_cast<int>(directory)));
        if (!folder || !folder->starts_with("/")) return std::nullopt;
        file = (std::filesystem::path(*folder) / *file).lexically_normal().string();
    }
    return file;
}

std::optional<std::string> treeWaitsOn(pid_t pid) {
    auto tree = ProcessTree::descendants(pid);
    tree.insert(tree.begin(), pid);
    for (pid_t member : tree)
        if (auto file = fileWaitedOn(member)) return file;
    return std::nullopt;
}

} // namespace

ChildWatch::ChildWatch(std::string folder, double timeout, std::optional<double> processorLimit)
    : folder_(std::move(folder)), timeout_(timeout), processorLimit_(processorLimit) {}

ChildWatch::~ChildWatch() {
    {
        std::lock_guard lock(mutex_);
        exited_ = true;
    }
    done_.notify_all();
    if (watcher_.joinable()) watcher_.join();
    std::lock_guard lock(runningMutex);
    running.erase(this);
}

void ChildWatch::launched(pid_t pid) {
    {
        std::lock_guard lock(mutex_);
        pid_ = pid;
        started_ = ChildLedger::started(pid).value_or(0);
        launchedAt_ = Clock::now();
    }
    {
        std::lock_guard lock(runningMutex);
        running.insert(this);
    }
    ChildLedger::shared().record(pid, "git", folder_);
    watcher_ = std::thread([this] { watch(); });
}

void ChildWatch::exited() {
    pid_t pid = 0;
    {
        std::lock_guard lock(mutex_);
        exited_ = true;
        pid = pid_;
    }
    done_.notify_all();
    ChildLedger::shared().forget(pid);
}

double ChildWatch::processorTime() {
    std::lock_guard lock(mutex_);
    return processorTime_;
}

ChildWatch::Ending ChildWatch::ending() {
    std::lock_guard lock(mutex_);
    return ending_;
}

bool ChildWatch::ended() {
    return ending() != Ending::none;
}

std::optional<std::string> ChildWatch::waitedOn() {
    std::lock_guard lock(mutex_);
    return waitedOn_;
}

std::optional<std::string> ChildWatch::program() {
    std::lock_guard lock(mutex_);
    return program_;
}

std::int64_t ChildWatch::started() {
    std::lock_guard lock(mutex_);
    return started_;
}

void ChildWatch::watch() {
    pthread_setname_np(pthread_self(), "fernbright.gitw");
    const auto limit = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(stallLimit));
    pid_t pid = 0;
    Clock::time_point timesOut;
    {
        std::lock_guard lock(mutex_);
        pid = pid_;
        timesOut = launchedAt_ +
                   std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout_));
    }
    Progress last;
    auto lastChange = Clock::now();
    auto nextLook = lastChange + samplePeriod;
    std::vector<pid_t> gits = {pid};
    std::uint64_t held = 0;
    double processor = 0;
    // The lock guards only the fields: /proc is read without it, so asking the watch never waits on a look.
    for (;;) {
        // The memory as often as it could reach the bound, the processor time as soon as the gits could
        // have used what is left of theirs, the tree at the sample period.
        auto wake = std::min(nextLook, Clock::now() + untilFull(held));
        if (processorLimit_) wake = std::min(wake, Clock::now() + untilSpent(*processorLimit_ - processor));
        {
            std::unique_lock lock(mutex_);
            if (done_.wait_until(lock, wake, [this] { return exited_; })) return;
        }
        held = 0;
        for (pid_t git : gits)
            held = std::max(held, heldMemory(git));
        if (held > memoryBound) return end(Ending::outOfMemory);
        if (processorLimit_) {
            processor = 0;
            for (pid_t git : gits)
                processor += processorSeconds(git);
            {
                std::lock_guard lock(mutex_);
                processorTime_ = std::max(processorTime_, processor);
            }
            if (processor > *processorLimit_) return end(Ending::outOfProcessorTime);
        }
        if (Clock::now() < nextLook) continue;

        nextLook = Clock::now() + samplePeriod;
        Tree tree = treeOf(pid);
        gits = std::move(tree.gits);
        // What runs when the run times out is what it was waiting on: looks after that see it ending.
        if (Clock::now() < timesOut) {
            std::lock_guard lock(mutex_);
            program_ = tree.program;
        }
        if (tree.program || !tree.progress.asleep || tree.progress != last) {
            last = tree.progress;
            lastChange = Clock::now();
            continue;
        }
        if (Clock::now() - lastChange < limit) continue;
        auto file = treeWaitsOn(pid);
        {
            std::lock_guard lock(mutex_);
            waitedOn_ = std::move(file);
        }
        return end(Ending::stalled);
    }
}

void ChildWatch::end(Ending why) {
    pid_t pid = 0;
    {
        std::lock_guard lock(mutex_);
        if (ending_ == Ending::none) ending_ = why;
        pid = pid_;
    }
    ProcessTree::terminate(pid, 1);
}

void endRunning() {
    std::vector<pid_t> pids;
    {
        std::lock_guard lock(runningMutex);
        for (ChildWatch* watch : running) {
            std::lock_guard own(watch->mutex_);
            if (watch->exited_) continue;
            watch->ending_ = ChildWatch::Ending::stopping;
            pids.push_back(watch->pid_);
        }
    }
    // Ended without a lock held: each takes up to its grace.
    for (pid_t pid : pids)
        ProcessTree::terminate(pid, 1);
}

} // namespace fb::Git
