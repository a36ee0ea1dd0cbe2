#pragma once
// Running blocking work (a child process to its end, a termination with its grace) off an actor's
// strand: the work gets a thread of its own, and the awaiting coroutine resumes on its executor.

#include "FBCore/Completion.hpp"

#include <asio/awaitable.hpp>
#include <asio/execution_context.hpp>
#include <asio/this_coro.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

namespace fb {

/// The threads that run blocking work for the coroutines of one execution context. They belong to the
/// context, not to the coroutine frames that wait on them: a frame destroyed on such a thread (its
/// executor shut down as the thread delivered) joins nothing, and the context waits for them before it
/// goes, so none delivers into a context that is gone. A work still running after the bound is left,
/// logged: it never delivers, and the frame that waits on it and what the work holds are kept for the
/// process's life, since destroying them would reach into the gone context.
class BlockingThreads final : public asio::execution_context::service {
public:
    using key_type = BlockingThreads;
    static asio::execution_context::id id;

    /// How long the context's end waits for its blocking work by default.
    static constexpr std::chrono::milliseconds defaultBound = std::chrono::seconds(10);

    explicit BlockingThreads(asio::execution_context& context, std::chrono::milliseconds bound = defaultBound)
        : asio::execution_context::service(context), bound_(bound) {}

    /// Runs `work` on a thread of its own, then the delivery it returns unless the work was left by then;
    /// throws as `std::thread` does when none can be made.
    template <class Work> void start(Work work) {
        std::shared_ptr<Running> running = running_;
        enter(*running);
        try {
            std::thread([running, work = std::make_unique<Work>(std::move(work))]() mutable {
                Mark mark(running.get());
                auto delivery = std::make_optional((*work)());
                if (!admit(*running)) {
                    keepForever(std::make_shared<std::pair<decltype(work), decltype(delivery)>>(
                        std::move(work), std::move(delivery)));
                    leave(*running, false);
                    return;
                }
                (*delivery)();
                // What the work holds goes before the context may.
                delivery.reset();
                work.reset();
                leave(*running, true);
            }).detach();
        } catch (...) {
            leave(*running, false);
            throw;
        }
    }

    /// Waits until every thread started so far has ended, but the calling one when it is one of them, and
    /// at most the bound: what still runs then is left.
    void join();
    /// `join` for the context's threads, when it ever started any.
    static void joinAll(asio::execution_context& context);

private:
    struct Running {
        std::mutex mutex;
        std::condition_variable ended;
        std::size_t count = 0;
        /// Those delivering now: they end soon, and before the context may.
        std::size_t delivering = 0;
        bool left = false;
    };
    /// Marks the calling thread as one of `running`'s while it lives.
    struct Mark {
        explicit Mark(const Running* running);
        ~Mark();
    };

    void shutdown() override;
    static void enter(Running& running);
    /// Whether a work that has ended may deliver; it then counts as delivering until it leaves.
    static bool admit(Running& running);
    static void leave(Running& running, bool delivered);
    static void keepForever(std::shared_ptr<void> held);

    std::chrono::milliseconds bound_;
    // Shared with the threads: one that ends as the context goes still has what it signals.
    std::shared_ptr<Running> running_ = std::make_shared<Running>();
};

namespace detail {

template <class Work> asio::awaitable<std::invoke_result_t<Work&>> runBlocking(Work work) {
    using Result = std::invoke_result_t<Work&>;
    auto done = std::make_shared<Completion<Result>>();
    auto executor = co_await asio::this_coro::executor;
    asio::use_service<BlockingThreads>(asio::query(executor, asio::execution::context))
        .start([done, work = std::move(work)]() mutable {
            return [done, value = work()]() mutable { done->complete(std::move(value)); };
        });
    co_return co_await done->wait();
}

} // namespace detail

/// A work as `runBlocking` takes it. g++ 12 destroys a temporary inside a co_await expression twice, which
/// releases what the temporary owns once too often: a work given as a temporary holds only what needs no
/// destructor (references, pointers, numbers); one that owns more is named first and given by its name.
template <class Work>
concept BlockingWork = std::is_lvalue_reference_v<Work> || std::is_trivially_destructible_v<Work>;

/// The result of `work` (which must not throw), computed on a thread of the executor's context; a named
/// work is copied.
template <class Work>
requires BlockingWork<Work>
auto runBlocking(Work&& work) {
    return detail::runBlocking(std::decay_t<Work>(std::forward<Work>(work)));
}

} // namespace fb
