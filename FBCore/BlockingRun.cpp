/*
 * Keeps count of the threads that run blocking work, so that a context can wait for them before it
 * goes. Each thread is counted in, asks to deliver once its work is done, and is counted out.
 * `join` waits up to the bound for the work, then without a bound for deliveries already admitted.
 */
#include "BlockingRun.hpp"

#include "HostLog.hpp"

#include <vector>

namespace fb {

namespace {

// The record the current thread works for, or null; `join` uses it to recognise its own thread.
thread_local const void* markedRunning = nullptr;
/// Whether the marked thread is delivering its work's result.
thread_local bool markedDelivering = false;

} // namespace

asio::execution_context::id BlockingThreads::id;

BlockingThreads::Mark::Mark(const Running* running) {
    markedRunning = running;
}

BlockingThreads::Mark::~Mark() {
    markedRunning = nullptr;
    markedDelivering = false;
}

void BlockingThreads::enter(Running& running) {
    std::lock_guard lock(running.mutex);
    ++running.count;
}

// Tests `left` and counts the delivery under one lock, so `join` either sees this delivery or has
// already barred it.
bool BlockingThreads::admit(Running& running) {
    std::lock_guard lock(running.mutex);
    if (running.left) return false;
    ++running.delivering;
    markedDelivering = true;
    return true;
}

void BlockingThreads::leave(Running& running, bool delivered) {
    std::lock_guard lock(running.mutex);
    if (delivered) --running.delivering;
    --running.count;
    running.ended.notify_all();
}

void BlockingThreads::keepForever(std::shared_ptr<void> held) {
    static std::mutex mutex;
    // Never destroyed, not even at the process's exit.
    static auto* kept = new std::vector<std::shared_ptr<void>>;
    std::lock_guard lock(mutex);
    kept->push_back(std::move(held));
}

void BlockingThreads::join() {
    bool self = markedRunning == running_.get();
    // A worker that calls `join` must not wait for itself: with three running, itself included, it
    // waits until the count is 1.
    std::size_t selfRunning = self ? 1 : 0;
    std::size_t selfDelivering = self && markedDelivering ? 1 : 0;
    std::unique_lock lock(running_->mutex);
    // Once work has been left, a later `join` skips the bounded wait.
    if (!running_->left &&
        !running_->ended.wait_for(lock, bound_, [&] { return running_->count <= selfRunning; })) {
        running_->left = true;
        std::size_t stuck = running_->count - selfRunning;
        hostLog(
            (stuck == 1 ? std::string("1 blocking run was") : std::to_string(stuck) + " blocking runs were") +
            " left running " + std::to_string(bound_.count()) +
            " ms into the end of the context it delivers to; it will not deliver");
    }
    running_->ended.wait(lock, [&] { return running_->delivering <= selfDelivering; });
}

void BlockingThreads::joinAll(asio::execution_context& context) {
    // Checked first because `use_service` would create the service.
    if (asio::has_service<BlockingThreads>(context)) asio::use_service<BlockingThreads>(context).join();
}

void BlockingThreads::shutdown() {
    join();
}

} // namespace fb
