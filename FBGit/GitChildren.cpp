#include "FBGit/GitChildren.hpp"

#include "FBCore/ChildLedger.hpp"
#include "FBCore/ProcessTree.hpp"

#include <pthread.h>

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
