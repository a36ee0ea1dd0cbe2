#pragma once
// Running blocking work (a child process to its end, a termination with its grace) off an actor's
// strand: the work gets a thread of its own, and the awaiting coroutine resumes on its executor.

#include "FBCore/Completion.hpp"

#include <asio/awaitable.hpp>
#include <asio/execution_context.hpp>
#include <asio/this_coro.hpp>

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>

namespace fb {

/// The threads that run blocking work for the coroutines of one execution context. They belong to the
/// context, not to the coroutine frames that wait on them: a frame destroyed on such a thread (its
/// executor shut down as the thread delivered) joins nothing, and the context waits for every one of
/// them before it goes, so none delivers into a context that is gone.
class BlockingThreads final : public asio::execution_context::service {
public:
    using key_type = BlockingThreads;
    static asio::execution_context::id id;

    explicit BlockingThreads(asio::execution_context& context) : asio::execution_context::service(context) {}

    /// Runs `work` on a thread of its own; throws as `std::thread` does when none can be made.
    template <class Work> void start(Work work) {
        std::shared_ptr<Running> running = running_;
        enter(*running);
        try {
            std::thread([running, work = std::make_unique<Work>(std::move(work))]() mutable {
                Mark mark(running.get());
                (*work)();
                // What the work holds goes before the context may.
                work.reset();
                leave(*running);
            }).detach();
        } catch (...) {
            leave(*running);
            throw;
        }
    }

    /// Waits until every thread started so far has ended, but the calling one when it is one of them.
    void join();
    /// `join` for the context's threads, when it ever started any.
    static void joinAll(asio::execution_context& context);

private:
    struct Running {
        std::mutex mutex;
        std::condition_variable ended;
        std::size_t count = 0;
    };
    /// Marks the calling thread as one of `running`'s while it lives.
    struct Mark {
        explicit Mark(const Running* running);
        ~Mark();
    };

    void shutdown() override;
    static void enter(Running& running);
    static void leave(Running& running);

    // Shared with the threads: one that ends as the context goes still has what it signals.
    std::shared_ptr<Running> running_ = std::make_shared<Running>();
};

/// The result of `work` (which must not throw), computed on a thread of the executor's context.
template <class Work> asio::awaitable<std::invoke_result_t<Work>> runBlocking(Work work) {
    using Result = std::invoke_result_t<Work>;
    auto done = std::make_shared<Completion<Result>>();
    auto executor = co_await asio::this_coro::executor;
    asio::use_service<BlockingThreads>(asio::query(executor, asio::execution::context))
        .start([done, work = std::move(work)]() mutable { done->complete(work()); });
    co_return co_await done->wait();
}

} // namespace fb
