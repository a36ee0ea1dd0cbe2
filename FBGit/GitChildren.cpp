#include "FBGit/GitChildren.hpp"

#include "FBCore/ChildLedger.hpp"
#include "FBCore/ProcessTree.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>

#include <array>
#include <climits>
#include <filesystem>

#include <chrono>
#include <fstream>
#include <set>

namespace fb::Git {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto samplePeriod = std::chrono::milliseconds(250);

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

Progress progressOf(pid_t pid) {
    Progress progress;
    auto tree = ProcessTree::descendants(pid);
    tree.push_back(pid);
    for (pid_t member : tree) {
        auto info = ProcessTree::info(member);
        if (!info) continue;
        progress.work += info->cpuTicks + bytesMoved(member);
        if (info->state != 'S') progress.asleep = false;
    }
    return progress;
}

std::optional<std::string> linkOf(const std::string& path) {
    std::error_code error;
    std::filesystem::path target = std::filesystem::read_symlink(path, error);
    if (error) return std::nullopt;
    return target.string();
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

ChildWatch::ChildWatch(std::string folder) : folder_(std::move(folder)) {}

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

bool ChildWatch::stalled() {
    std::lock_guard lock(mutex_);
    return stalled_;
}

bool ChildWatch::ended() {
    std::lock_guard lock(mutex_);
    return ended_;
}

std::optional<std::string> ChildWatch::waitedOn() {
    std::lock_guard lock(mutex_);
    return waitedOn_;
}

std::int64_t ChildWatch::started() {
    std::lock_guard lock(mutex_);
    return started_;
}

void ChildWatch::watch() {
    pthread_setname_np(pthread_self(), "fernbright.gitw");
    Progress last;
    auto lastChange = Clock::now();
    const auto limit = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(stallLimit));
    std::unique_lock lock(mutex_);
    while (!done_.wait_for(lock, samplePeriod, [this] { return exited_; })) {
        Progress now = progressOf(pid_);
        if (!now.asleep || now != last) {
            last = now;
            lastChange = Clock::now();
            continue;
        }
        if (Clock::now() - lastChange < limit) continue;
        stalled_ = ended_ = true;
        pid_t pid = pid_;
        waitedOn_ = treeWaitsOn(pid);
        lock.unlock();
        ProcessTree::terminate(pid, 1);
        return;
    }
}

void endRunning() {
    std::lock_guard lock(runningMutex);
    for (ChildWatch* watch : running) {
        pid_t pid = 0;
        {
            std::lock_guard own(watch->mutex_);
            if (watch->exited_) continue;
            watch->ended_ = true;
            pid = watch->pid_;
        }
        ProcessTree::terminate(pid, 1);
    }
}

} // namespace fb::Git
