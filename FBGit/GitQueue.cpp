/*
 * Runs closures on one lasting worker thread, in order, and on one short-lived thread for each
 * lane that has work. A single mutex guards the queues, the stop flag and the record of lane
 * threads; it is released before a closure runs, so a slow closure does not hold up submitters.
 */
#include "FBGit/GitQueue.hpp"

#include <pthread.h>

namespace fb {

GitQueue::GitQueue() : worker_([this] { work(); }) {}

GitQueue::~GitQueue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    worker_.join();
    std::map<std::thread::id, std::thread> lanes;
    {
        std::lock_guard lock(mutex_);
        // Taken out under the lock but joined without it, since `drain` needs the lock to finish.
        lanes.swap(laneThreads_);
    }
    for (auto& [id, thread] : lanes)
        thread.join();
}

void GitQueue::submit(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void GitQueue::submitBeside(const std::string& lane, std::function<void()> job) {
    std::lock_guard lock(mutex_);
    // Threads whose lanes emptied have returned, or are about to without the lock.
    for (std::thread::id id : ended_) {
        laneThreads_.at(id).join();
        laneThreads_.erase(id);
    }
    ended_.clear();
    auto [found, fresh] = lanes_.try_emplace(lane);
    found->second.push_back(std::move(job));
    // A lane found in the map still has a thread that will see the new closure.
    if (fresh) {
        std::thread thread([this, lane] { drain(lane); });
        std::thread::id id = thread.get_id();
        laneThreads_.emplace(id, std::move(thread));
    }
}

void GitQueue::drain(std::string lane) {
    pthread_setname_np(pthread_self(), "fernbright.diff");
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard lock(mutex_);
            auto found = lanes_.find(lane);
            // Checked and erased under one lock, so a closure submitted now is either seen here or
            // starts a new thread.
            if (found->second.empty()) {
                lanes_.erase(found);
                ended_.push_back(std::this_thread::get_id());
                return;
            }
            job = std::move(found->second.front());
            found->second.pop_front();
        }
        job();
    }
}

std::size_t GitQueue::waiting() {
    std::lock_guard lock(mutex_);
    return jobs_.size();
}

void GitQueue::work() {
    pthread_setname_np(pthread_self(), "fernbright.git");
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            // Empty after the wait only when stopping, so queued jobs are finished first.
            if (jobs_.empty()) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
    }
}

} // namespace fb
