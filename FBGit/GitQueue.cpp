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
}

void GitQueue::submit(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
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
            if (jobs_.empty()) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
    }
}

} // namespace fb
