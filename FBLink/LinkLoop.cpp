/*
 * Runs an io_context on a thread of its own, and can leave a stopped loop in the care of another
 * execution context.
 */
#include "LinkLoop.hpp"

#include <pthread.h>

#include <mutex>
#include <vector>

namespace fb {

// The work guard exists before the thread starts; without it run() would return at once for lack
// of work.
LinkLoop::LinkLoop()
    : work(asio::make_work_guard(context)), thread([this] {
          ::pthread_setname_np(::pthread_self(), "fb-link");
          context.run();
      }) {}

LinkLoop::~LinkLoop() {
    halt();
}

void LinkLoop::halt() {
    work.reset();
    context.stop();
    // Outlive halts the loop and its destructor halts it again, so a thread already joined is
    // skipped.
    if (thread.joinable()) thread.join();
}

namespace {

/// Holds stopped loops in another execution context: its services go after all its handlers.
class LoopKeeper final : public asio::execution_context::service {
public:
    static inline asio::execution_context::id id;

    explicit LoopKeeper(asio::execution_context& context) : service(context) {}

    void keep(std::unique_ptr<LinkLoop> loop) {
        std::lock_guard guard(lock);
        loops.push_back(std::move(loop));
    }

private:
    // Nothing is freed here, because other services may still hold handlers; the loops go with
    // this service's destructor.
    void shutdown() override {}

    std::mutex lock;
    std::vector<std::unique_ptr<LinkLoop>> loops;
};

} // namespace

void LinkLoop::outlive(std::unique_ptr<LinkLoop> loop, asio::execution_context& other) {
    loop->halt();
    asio::use_service<LoopKeeper>(other).keep(std::move(loop));
}

} // namespace fb
