#include "BlockingRun.hpp"

namespace fb {

namespace {

thread_local const void* markedRunning = nullptr;

} // namespace

asio::execution_context::id BlockingThreads::id;

BlockingThreads::Mark::Mark(const Running* running) {
    markedRunning = running;
}

BlockingThreads::Mark::~Mark() {
    markedRunning = nullptr;
}

void BlockingThreads::enter(Running& running) {
    std::lock_guard lock(running.mutex);
    ++running.count;
}

void BlockingThreads::leave(Running& running) {
    std::lock_guard lock(running.mutex);
    --running.count;
    running.ended.notify_all();
}

void BlockingThreads::join() {
    std::size_t self = markedRunning == running_.get() ? 1 : 0;
    std::unique_lock lock(running_->mutex);
    running_->ended.wait(lock, [&] { return running_->count <= self; });
}

void BlockingThreads::joinAll(asio::execution_context& context) {
    if (asio::has_service<BlockingThreads>(context)) asio::use_service<BlockingThreads>(context).join();
}

void BlockingThreads::shutdown() {
    join();
}

} // namespace fb
